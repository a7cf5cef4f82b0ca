// The models of the three read-only configuration-centre pages: accessible domains, change
// history and dependency readiness.
import type { ConfigurationDomainRecord, DependencyStatus, ReadinessReport } from './configuration-api';
import { domainGroups, navigationOrder, type DomainGroup } from './configuration-navigation';
import { configurationPermissionCode } from './configuration-permissions';
import { configurationDomainCodes, type ConfigurationDomainCode } from './configuration-types';

// ---- accessible domains ----

export type PermissionFilter = 'all' | 'manage' | 'read';

export interface AccessibleDomain extends ConfigurationDomainRecord {
  manageable: boolean;
  category: DomainGroup;
  keyCount: number;
}

export function accessibleDomains(
  items: ConfigurationDomainRecord[],
  has: (code: string) => boolean,
): AccessibleDomain[] {
  return [...items]
    .sort((a, b) => navigationOrder.indexOf(a.domainCode) - navigationOrder.indexOf(b.domainCode))
    .map((item) => ({
      ...item,
      manageable: has(configurationPermissionCode(item.domainCode, 'manage')),
      category:
        domainGroups.find((g) => g.domains.some((d) => d.code === item.domainCode)) ?? domainGroups[0]!,
      keyCount: Object.keys(item.settings ?? {}).length,
    }));
}

export function accessFigures(items: AccessibleDomain[]) {
  const manageable = items.filter((item) => item.manageable).length;
  return {
    coverage: `${items.length} / 11`,
    coveragePercent: Math.round((items.length / 11) * 100),
    manageable,
    readOnly: items.length - manageable,
    keys: items.reduce((sum, item) => sum + item.keyCount, 0),
  };
}

export interface AccessFilters {
  category: DomainGroup['id'] | 'all';
  search: string;
  permission: PermissionFilter;
}

export const noAccessFilters: AccessFilters = { category: 'all', search: '', permission: 'all' };

export function filterAccessible(items: AccessibleDomain[], filters: AccessFilters): AccessibleDomain[] {
  const needle = filters.search.trim().toLowerCase();
  return items.filter(
    (item) =>
      (filters.category === 'all' || item.category.id === filters.category) &&
      (filters.permission === 'all' || (filters.permission === 'manage') === item.manageable) &&
      (needle === '' ||
        [item.name, item.domainCode, item.description].some((text) => text.toLowerCase().includes(needle))),
  );
}

// ---- change history ----

export const historyPageSizes = [10, 20, 50, 100] as const;

export function readableDomains(
  canRead: (code: ConfigurationDomainCode) => boolean,
): ConfigurationDomainCode[] {
  return configurationDomainCodes.filter(canRead);
}

/** A chosen or applied domain the operator can no longer read counts as none. */
export function effectiveDomain(
  domain: ConfigurationDomainCode | null,
  readable: ConfigurationDomainCode[],
): ConfigurationDomainCode | null {
  return domain !== null && readable.includes(domain) ? domain : null;
}

/** The page to move to when the reply has fewer pages than the current one, else null. */
export function clampedPage(page: number, totalPages: number): number | null {
  return totalPages > 0 && page > totalPages ? totalPages : null;
}

// ---- dependency readiness ----

export interface Dependency {
  key: string;
  label: string;
  description: string;
}

export interface DependencyGroup {
  id: 'infrastructure' | 'network' | 'external';
  title: string;
  description: string;
  dependencies: Dependency[];
}

export const dependencyCatalogue: DependencyGroup[] = [
  {
    id: 'infrastructure',
    title: '运行基础依赖',
    description: '直接参与配置中心及文件业务运行的核心底座服务',
    dependencies: [
      { key: 'database', label: '数据库', description: '保存配置版本、历史快照与审计数据' },
      { key: 'redis', label: 'Redis 缓存', description: '分布式缓存、状态协同与临时锁' },
      { key: 'objectStorage', label: '对象存储 (OSS)', description: '保存素材库及业务上传文件' },
      { key: 'clamav', label: 'ClamAV 防毒', description: '对上传文件执行异步病毒查杀扫描' },
    ],
  },
  {
    id: 'network',
    title: '网络与部署环境',
    description: '由云基础设施或生产网关环境维系的安全与访问屏障',
    dependencies: [
      { key: 'cors', label: '跨域策略 (CORS)', description: '限制管控端及客户端可访问来源 Origin' },
      { key: 'firewall', label: '安全防火墙', description: '生产服务端口与白名单安全策略' },
      { key: 'officialDomain', label: '正式生产域名', description: '业务对外服务正式域名解析配置' },
      { key: 'https', label: 'HTTPS 传输加密', description: '全链路 SSL/TLS 安全通信配置' },
      { key: 'dns', label: 'DNS 状态', description: '权威域名解析状态与寻址验证' },
    ],
  },
  {
    id: 'external',
    title: '外部扩展接线',
    description: '第三方公有云能力接线与业务开关（按需开启）',
    dependencies: [
      { key: 'sms', label: '短信服务通道', description: '验证码下发、安全通知与预警短信' },
      { key: 'tencentModeration', label: '腾讯内容安全', description: '文本、图片与多媒体内容合规机审' },
      { key: 'tencentCaptcha', label: '人机验证码', description: '高风险操作与登录防刷行为验证' },
      { key: 'tencentPush', label: '系统消息推送', description: '移动端与系统级实时消息通知通道' },
    ],
  },
];

export const DEPENDENCY_TOTAL = 13;

export type StatusFilter = 'all' | 'not-ready' | 'ready' | 'managed';

export interface ReportedDependency extends Dependency {
  status: DependencyStatus;
  configured: boolean | undefined;
}

/** The catalogue's entries the report holds; a missing one is shown nowhere. */
export function reportedGroups(report: ReadinessReport) {
  return dependencyCatalogue.map((group) => ({
    ...group,
    entries: group.dependencies.flatMap((dep): ReportedDependency[] => {
      const entry = report.dependencies[dep.key];
      return entry ? [{ ...dep, status: entry.status, configured: entry.configured }] : [];
    }),
  }));
}

const isManaged = (s: DependencyStatus) => s === 'ENVIRONMENT_MANAGED' || s === 'CONFIG_ONLY';

export function readinessCounts(report: ReadinessReport) {
  const entries = reportedGroups(report).flatMap((group) => group.entries);
  const notReady = entries.filter((e) => e.status === 'NOT_READY').length;
  const groups = reportedGroups(report);
  return {
    total: DEPENDENCY_TOTAL,
    ready: entries.filter((e) => e.status === 'READY').length,
    notReady,
    managed: entries.filter((e) => isManaged(e.status)).length,
    health: Math.round(((DEPENDENCY_TOTAL - notReady) / DEPENDENCY_TOTAL) * 100),
    infrastructureReady: groups[0]!.entries.filter((e) => e.status === 'READY').length,
    networkDeclared: groups[1]!.entries.filter((e) => e.configured !== false).length,
  };
}

export function filterDependencies(report: ReadinessReport, filter: StatusFilter) {
  const keep = (e: ReportedDependency) =>
    filter === 'all' ||
    (filter === 'not-ready' && e.status === 'NOT_READY') ||
    (filter === 'ready' && e.status === 'READY') ||
    (filter === 'managed' && isManaged(e.status));
  return reportedGroups(report)
    .map((group) => ({ ...group, entries: group.entries.filter(keep) }))
    .filter((group) => group.entries.length > 0);
}

export const statusLines: Record<DependencyStatus, (configured: boolean | undefined) => string> = {
  READY: () => '检测正常，保障业务运转。',
  NOT_READY: () => '核心依赖异常，阻塞业务流程！',
  OPTIONAL: () => '非强制项，未配置不影响主体。',
  ENVIRONMENT_MANAGED: (configured) =>
    configured === true ? '部署环境已声明生效。' : '部署环境变量未声明。',
  CONFIG_ONLY: () => '仅保存参数，未激活真实通信。',
  DISABLED: () => '配置域策略中已停用。',
};

const historyTimeFormat = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
  timeZone: 'Asia/Shanghai',
});

export function formatHistoryTime(value: string | null | undefined): string {
  if (!value) return '—';
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? '—' : historyTimeFormat.format(date);
}
