// The filters of the three order lists, and the row action of the anomaly monitor. Pure:
// the pages render what these decide.
import { TIME_RANGE_START_AFTER_END, checkTimeRange, normalizeListFilters } from '@/lib/list-page';
import type { DispatchActionId } from './dispatch-model';
import { isOrderStatus } from './order-statuses';

export interface OrdersDraft {
  [field: string]: unknown;
  keyword: string;
  ownerNo: string;
  serviceProviderNo: string;
  gameId: string;
  serviceTypeId: string;
  orderType: string;
  status: string;
  from: string;
  to: string;
}

export const emptyOrdersDraft: OrdersDraft = {
  keyword: '',
  ownerNo: '',
  serviceProviderNo: '',
  gameId: '',
  serviceTypeId: '',
  orderType: 'ALL',
  status: 'ALL',
  from: '',
  to: '',
};

export const ORDER_TYPE_OPTIONS = [
  { value: 'ALL', label: '全部类型' },
  { value: 'STANDARD', label: '标准订单' },
  { value: 'CUSTOM', label: '自定义订单' },
] as const;

export function normalizeOrdersDraft(draft: OrdersDraft) {
  return normalizeListFilters(draft, { dateFields: ['from', 'to'] });
}

export function checkOrdersDraft(draft: OrdersDraft): string | null {
  return checkTimeRange(draft.from, draft.to, TIME_RANGE_START_AFTER_END);
}

/**
 * The filters an address asks for: with an owner number or a known status, both fields
 * (an unknown status then reads as ALL); otherwise nothing.
 */
export function addressOrderFilters(search: string): Pick<OrdersDraft, 'ownerNo' | 'status'> | null {
  const params = new URLSearchParams(search);
  const ownerNo = (params.get('ownerNo') ?? '').trim();
  const status = params.get('status') ?? '';
  const knownStatus = isOrderStatus(status);
  if (ownerNo === '' && !knownStatus) return null;
  return { ownerNo, status: knownStatus ? status : 'ALL' };
}

export interface PendingDraft {
  [field: string]: unknown;
  designatedOnly: 'ALL' | 'ONLY';
  gameId: string;
  serviceTypeId: string;
  from: string;
  to: string;
}

export const emptyPendingDraft: PendingDraft = {
  designatedOnly: 'ALL',
  gameId: '',
  serviceTypeId: '',
  from: '',
  to: '',
};

export function normalizePendingDraft(draft: PendingDraft) {
  const { designatedOnly, ...rest } = draft;
  return {
    ...normalizeListFilters(rest, { dateFields: ['from', 'to'] }),
    ...(designatedOnly === 'ONLY' ? { designatedOnly: true } : {}),
  };
}

export interface MonitorDraft {
  [field: string]: unknown;
  anomaly: string;
  serviceProviderNo: string;
  gameId: string;
}

export const emptyMonitorDraft: MonitorDraft = { anomaly: 'ALL', serviceProviderNo: '', gameId: '' };

export const MONITOR_RISK_TYPES = ['NO_PROGRESS', 'DEADLINE_WARNING', 'OVERDUE'] as const;

/** The one action the monitor offers on a row, by its status and the operator's permissions. */
export function anomalyAction(
  status: string | null | undefined,
  has: (permission: string) => boolean,
): DispatchActionId | undefined {
  if (!has('order.read')) return undefined;
  if (status === 'IN_PROGRESS') {
    if (has('progress.report-on-behalf')) return 'report-progress';
    if (has('progress.correct')) return 'correct-progress';
    if (has('assignment.manage')) return 'reassign';
    return undefined;
  }
  if (status === 'PLATFORM_REVIEW' && has('assignment.manage')) return 'shares';
  return undefined;
}
