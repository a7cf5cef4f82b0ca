// The encryption-policy list, filtered, counted and paged on the page over the whole list.

export interface ApiEncryptionPolicy {
  operationId: string;
  summary: string;
  method: string;
  path: string;
  module: string;
  surface: 'admin' | 'app';
  clientSurface: string | null;
  mode: string;
  encryptionRequired: boolean;
  locked: boolean;
  lockReason?: string;
  version: number;
  updatedAtBusiness?: string | null;
  updatedByNameSnapshot?: string | null;
  lastChangeReason?: string | null;
}

export type SurfaceFilter = 'ALL' | 'ADMIN' | 'OWNER' | 'SERVICE_PROVIDER' | 'LEGACY';
export type StateFilter =
  'ALL' | 'REQUIRED' | 'OPTIONAL_ON' | 'OPTIONAL_OFF' | 'SYSTEM_LOCKED' | 'SIGNED_EXTERNAL';

export interface PolicyFilter {
  search: string;
  surface: SurfaceFilter;
  module: string;
  state: StateFilter;
}

export const emptyPolicyFilter: PolicyFilter = { search: '', surface: 'ALL', module: 'ALL', state: 'ALL' };
export const POLICY_PAGE_SIZES = [20, 50, 100] as const;

/** Every app surface that is neither owner nor provider is shown as "兼容端". */
export function surfaceLabel(policy: Pick<ApiEncryptionPolicy, 'surface' | 'clientSurface'>): string {
  if (policy.surface === 'admin') return 'Admin';
  if (policy.clientSurface === 'OWNER') return '老板端';
  if (policy.clientSurface === 'SERVICE_PROVIDER') return '服务商端';
  return '兼容端';
}

function matchesSurface(policy: ApiEncryptionPolicy, surface: SurfaceFilter): boolean {
  if (surface === 'ALL') return true;
  if (surface === 'ADMIN') return policy.surface === 'admin';
  // "LEGACY" keeps only LEGACY, although every other app surface is labelled alike.
  return policy.surface === 'app' && policy.clientSurface === surface;
}

function matchesState(policy: ApiEncryptionPolicy, state: StateFilter): boolean {
  switch (state) {
    case 'ALL':
      return true;
    case 'REQUIRED':
      return policy.encryptionRequired;
    case 'OPTIONAL_ON':
      return policy.mode === 'OPTIONAL' && policy.encryptionRequired;
    case 'OPTIONAL_OFF':
      return policy.mode === 'OPTIONAL' && !policy.encryptionRequired;
    case 'SYSTEM_LOCKED':
      return policy.mode === 'REQUIRED_LOCKED';
    case 'SIGNED_EXTERNAL':
      return policy.mode === 'SIGNED_EXTERNAL';
  }
}

export function filterPolicies(
  policies: readonly ApiEncryptionPolicy[],
  filter: PolicyFilter,
): ApiEncryptionPolicy[] {
  const needle = filter.search.trim().toLowerCase();
  return policies.filter(
    (policy) =>
      matchesSurface(policy, filter.surface) &&
      matchesState(policy, filter.state) &&
      (filter.module === 'ALL' || policy.module === filter.module) &&
      (needle === '' ||
        [policy.summary, policy.operationId, policy.path, policy.module].some((text) =>
          text.toLowerCase().includes(needle),
        )),
  );
}

export function moduleChoices(policies: readonly ApiEncryptionPolicy[]): string[] {
  const collator = new Intl.Collator('zh-CN');
  return [...new Set(policies.map((p) => p.module))].sort(collator.compare);
}

export function policyCounters(policies: readonly ApiEncryptionPolicy[]) {
  return {
    total: policies.length,
    required: policies.filter((p) => p.encryptionRequired).length,
    optionalOn: policies.filter((p) => p.mode === 'OPTIONAL' && p.encryptionRequired).length,
    locked: policies.filter((p) => p.mode === 'REQUIRED_LOCKED').length,
    external: policies.filter((p) => p.mode === 'SIGNED_EXTERNAL').length,
  };
}

export function pagePolicies<T>(items: readonly T[], page: number, pageSize: number) {
  const pageCount = Math.max(1, Math.ceil(items.length / pageSize));
  const shown = Math.min(page, pageCount);
  return { page: shown, pageCount, items: items.slice((shown - 1) * pageSize, shown * pageSize) };
}

export function policyStateLabel(policy: ApiEncryptionPolicy, modeLabel: string): string {
  if (policy.mode === 'SIGNED_EXTERNAL' || policy.mode === 'REQUIRED_LOCKED') return modeLabel;
  return `${modeLabel}${policy.encryptionRequired ? ' · 已开启' : ' · 未开启'}`;
}

/** "YYYY/MM/DD HH:mm", or "系统默认" when missing or invalid. */
export function policyChangeTime(value: string | null | undefined): string {
  if (!value) return '系统默认';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '系统默认';
  const parts = new Intl.DateTimeFormat('zh-CN', {
    timeZone: 'Asia/Shanghai',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hour12: false,
  }).formatToParts(date);
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  return `${part('year')}/${part('month')}/${part('day')} ${part('hour')}:${part('minute')}`;
}

export function aggregateBusinessNoLabel(event: {
  aggregateBusinessNo?: string | null;
  aggregateType: string;
}): string {
  if (event.aggregateBusinessNo) return event.aggregateBusinessNo;
  return event.aggregateType.toUpperCase() === 'ORDER' ? '订单编号暂不可用' : '业务编号暂不可用';
}

export const RETRY_REASON_MESSAGE = '重试原因需填写 5 至 3000 个字符';

export function checkRetryReason(reason: string): string | undefined {
  const length = reason.trim().length;
  return length < 5 || length > 3000 ? RETRY_REASON_MESSAGE : undefined;
}
