// The editor's domain navigation, its categories (shared with the accessible-domains page) and
// the effect classes as the field rows show them.
import type { ConfigurationDomainCode, ConfigurationEffect } from './configuration-types';

export interface DomainGroup {
  id: 'business-operations' | 'capital-growth' | 'security-content' | 'system-governance';
  label: string;
  initiallyExpanded: boolean;
  domains: Array<{ code: ConfigurationDomainCode; label: string }>;
}

export const domainGroups: DomainGroup[] = [
  {
    id: 'business-operations',
    label: '业务运营',
    initiallyExpanded: true,
    domains: [
      { code: 'CATALOG', label: '商品目录' },
      { code: 'ORDER_FULFILLMENT', label: '订单履约' },
      { code: 'SERVICE_PROVIDER_REVIEW', label: '打手与评价' },
    ],
  },
  {
    id: 'capital-growth',
    label: '资金增长',
    initiallyExpanded: false,
    domains: [
      { code: 'PAYMENT_SETTLEMENT', label: '支付与结算' },
      { code: 'REFERRAL_MARKETING', label: '推荐与营销' },
    ],
  },
  {
    id: 'security-content',
    label: '安全内容',
    initiallyExpanded: false,
    domains: [
      { code: 'SECURITY_ACCOUNT', label: '账号安全' },
      { code: 'FILE_NOTIFICATION', label: '文件通知' },
      { code: 'COMMUNICATION_SUPPORT', label: '通讯客服' },
      { code: 'CONTENT_RISK', label: '内容风控' },
    ],
  },
  {
    id: 'system-governance',
    label: '系统治理',
    initiallyExpanded: false,
    domains: [
      { code: 'OPERATIONS_GOVERNANCE', label: '运维治理' },
      { code: 'INFRASTRUCTURE', label: '基础设施' },
    ],
  },
];

export const navigationOrder: ConfigurationDomainCode[] = domainGroups.flatMap((g) =>
  g.domains.map((d) => d.code),
);

export function groupOf(code: ConfigurationDomainCode): DomainGroup {
  return domainGroups.find((group) => group.domains.some((d) => d.code === code))!;
}

export function navigationLabel(code: ConfigurationDomainCode): string {
  return groupOf(code).domains.find((d) => d.code === code)!.label;
}

/** The domain of `?activeDomain=`, else CATALOG; an unreadable one gives way to the first readable. */
export function selectedDomain(
  requested: string | null,
  permissionsReady: boolean,
  canRead: (code: ConfigurationDomainCode) => boolean,
): ConfigurationDomainCode {
  const start = navigationOrder.find((code) => code === requested) ?? 'CATALOG';
  if (!permissionsReady || canRead(start)) return start;
  return navigationOrder.find(canRead) ?? start;
}

export const effectClasses: Record<ConfigurationEffect, { label: string; description: string }> = {
  RUNTIME: { label: '运行时生效', description: '后端业务模块会读取此字段。' },
  FIXED: { label: '固定约束', description: '当前版本不可修改，用于展示后端强制业务规则。' },
  CONFIG_ONLY: { label: '仅保存配置', description: '更新会保存和审计，但当前不会触发对应外部服务。' },
  READINESS_ONLY: { label: '就绪检查', description: '只影响配置中心就绪状态，不会完成真实环境配置。' },
  CONTROL_ONLY: { label: '控制项', description: '供后台管理流程读取，不直接参与自动运行逻辑。' },
};
