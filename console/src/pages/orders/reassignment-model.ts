// The reassignment workbench's pure rules: which tab an operator lands on, the filters each
// tab sends, the labels and badges of the three request kinds, what a row offers, and the
// dialogs' blocking chains.
import type { BadgeVariant } from '@/components/ui/badge';
import { formatBasisPoints } from '@/lib/format';
import { normalizeListFilters, type FilterRecord } from '@/lib/list-page';
import { isEndBeforeStart, isUsableChangeRequest } from './dispatch-model';
import type { DispatchCandidate, OrderRecord, ProviderSummary } from './order-types';
import type {
  CollaborationRequest,
  OwnerReassignmentRequestRow,
  ServiceProviderChangeRequestRow,
} from './reassignment-types';

export type RequestTab = 'owner' | 'change' | 'collaboration';

export const REQUEST_TABS: readonly { key: RequestTab; label: string; permission: string }[] = [
  { key: 'owner', label: '老板改派请求', permission: 'assignment.reassignment.manage' },
  { key: 'change', label: '指定打手更换申请', permission: 'assignment.manage' },
  { key: 'collaboration', label: '协作打手申请', permission: 'assignment.manage' },
];

const FALLBACK: Readonly<Record<RequestTab, RequestTab>> = {
  owner: 'change',
  change: 'owner',
  collaboration: 'change',
};

/** The tab shown for `wanted`: itself when allowed, else its fallback, else owner requests. */
export function resolveRequestTab(wanted: RequestTab, has: (code: string) => boolean): RequestTab {
  const allowed = (tab: RequestTab) => has(REQUEST_TABS.find((t) => t.key === tab)!.permission);
  if (allowed(wanted)) return wanted;
  if (allowed(FALLBACK[wanted])) return FALLBACK[wanted];
  return 'owner';
}

// ---- filters ----

export interface OwnerDraft extends FilterRecord {
  orderNo: string;
  status: string;
}
export interface ChangeDraft extends FilterRecord {
  orderNo: string;
  status: string;
  from: string;
  to: string;
}
export interface CollaborationDraft extends FilterRecord {
  orderNo: string;
  requestType: string;
  status: string;
  from: string;
  to: string;
}

export const defaultOwnerDraft: OwnerDraft = { orderNo: '', status: 'PENDING' };
export const defaultChangeDraft: ChangeDraft = { orderNo: '', status: 'PENDING_OWNER', from: '', to: '' };
export const defaultCollaborationDraft: CollaborationDraft = {
  orderNo: '',
  requestType: 'ALL',
  status: 'PENDING_ADMIN_REVIEW',
  from: '',
  to: '',
};

/** The applied filters: order number trimmed, ALL and empty values out, times as ISO texts. */
export function normalizeRequestDraft(draft: FilterRecord): FilterRecord {
  return normalizeListFilters(draft, { dateFields: ['from', 'to'] });
}

export function rangeInvalid(draft: { from?: string; to?: string }): boolean {
  return isEndBeforeStart(draft.from, draft.to);
}

/** What a list sends: the applied filters with the resolved order in place of its number. */
export function requestListQuery(
  applied: FilterRecord,
  orderId: string | undefined,
  page: number,
  pageSize: number,
): Record<string, string | number> {
  const out: Record<string, string | number> = {};
  for (const [key, value] of Object.entries(applied)) {
    if (key === 'orderNo') continue;
    if (typeof value === 'string') out[key] = value;
  }
  if (orderId) out.orderId = orderId;
  return { ...out, page, pageSize };
}

// ---- labels ----

export const COLLABORATION_TYPE_LABELS: Readonly<Record<string, string>> = {
  ADD_COLLABORATOR: '新增协作打手',
  REMOVE_COLLABORATOR: '移除协作打手',
  ADJUST_SHARES: '调整结算比例',
};
export const COLLABORATION_STATUS_LABELS: Readonly<Record<string, string>> = {
  PENDING_INVITEE_RESPONSE: '待协作打手响应',
  PENDING_ADMIN_REVIEW: '待后台审核',
  APPLIED: '已生效',
  REJECTED: '已拒绝',
  TIMED_OUT: '已超时',
  CANCELLED: '已取消',
};
export const RESOLUTION_SOURCE_LABELS: Readonly<Record<string, string>> = {
  INVITEE: '受邀打手',
  ADMIN: '后台人员',
  REQUESTER: '申请人',
  SYSTEM: '系统',
};

export const label = (table: Readonly<Record<string, string>>, value: string | null | undefined) =>
  (value && table[value]) || value || '—';

export function collaborationStatusVariant(status: string | null | undefined): BadgeVariant {
  if (status === 'REJECTED' || status === 'TIMED_OUT' || status === 'CANCELLED') return 'destructive';
  if (status === 'PENDING_ADMIN_REVIEW') return 'secondary';
  return 'outline';
}

export function ownerStatusVariant(status: string | null | undefined): BadgeVariant {
  if (status === 'PENDING') return 'secondary';
  if (status === 'REJECTED') return 'destructive';
  return 'outline';
}

/** "批准已失效" for an approved request no longer usable, else the dictionary's value. */
export function changeStatusBadge(
  request: ServiceProviderChangeRequestRow,
  nowMs: number,
): { expired: true } | { expired: false; variant: BadgeVariant } {
  if (request.status === 'APPROVED' && !isUsableChangeRequest(request, nowMs)) return { expired: true };
  if (request.status === 'PENDING_OWNER') return { expired: false, variant: 'secondary' };
  if (request.status === 'REJECTED' || request.status === 'EXPIRED')
    return { expired: false, variant: 'destructive' };
  return { expired: false, variant: 'outline' };
}

/** A rate in basis points as "12.50%". */
export const formatRate = (rateBps: number | null | undefined) => formatBasisPoints(rateBps ?? null);

export function shareName(share: CollaborationRequest['collaborationShares'][number]): string {
  return share.serviceProvider?.displayName || share.serviceProvider?.serviceProviderNo || '历史参与人';
}

/** The table's "申请后比例": the first three shares, or "未调整比例". */
export function sharesSummary(request: CollaborationRequest): string[] {
  const shares = Array.isArray(request.collaborationShares) ? request.collaborationShares : [];
  if (shares.length === 0) return ['未调整比例'];
  return shares.slice(0, 3).map((share) => `${shareName(share)} ${formatRate(share.rateBps)}`);
}

export function sharesTotal(request: CollaborationRequest): number {
  const shares = Array.isArray(request.collaborationShares) ? request.collaborationShares : [];
  return shares.reduce((sum, share) => sum + (Number.isInteger(share.rateBps) ? share.rateBps : 0), 0);
}

/** The owner table's "处理结果": the text, who decided, and when it took effect or ended. */
export function ownerResult(request: OwnerReassignmentRequestRow): {
  text: string;
  by?: string;
  when?: { label: string; at: string };
} {
  const text =
    request.status === 'PENDING'
      ? '尚未处理'
      : request.decisionReason || request.withdrawReason || '未记录处理原因';
  const when = request.appliedAt
    ? { label: '生效于', at: request.appliedAt }
    : request.respondedAt
      ? { label: '处理于', at: request.respondedAt }
      : request.withdrawnAt
        ? { label: '撤回于', at: request.withdrawnAt }
        : undefined;
  return { text, by: request.respondedByNameSnapshot ?? undefined, when };
}

export const providerName = (provider: ProviderSummary | null | undefined, fallback = '—') =>
  provider?.displayName || fallback;

// ---- row actions ----

export function canReviewOwnerRequest(request: OwnerReassignmentRequestRow, has: (code: string) => boolean) {
  return request.status === 'PENDING' && has('assignment.reassignment.manage');
}

/** "执行": an approved request on a running order, for an operator who can reassign it. */
export function canExecuteOwnerRequest(request: OwnerReassignmentRequestRow, has: (code: string) => boolean) {
  const orderStatus = request.order?.status;
  return (
    request.status === 'APPROVED' &&
    (orderStatus === 'WAITING_START' || orderStatus === 'IN_PROGRESS') &&
    has('assignment.manage') &&
    has('order.read')
  );
}

/** "执行派单": a usable request whose order still waits for its first dispatch. */
export function canDispatchChangeRequest(
  request: ServiceProviderChangeRequestRow,
  has: (code: string) => boolean,
  nowMs: number,
) {
  return (
    isUsableChangeRequest(request, nowMs) &&
    request.order?.status === 'PENDING_ASSIGNMENT' &&
    has('assignment.manage') &&
    has('order.read')
  );
}

// ---- the create dialog ----

export interface CreateChangeInput {
  typedNumber: string;
  lookedUpNumber: string;
  order: { isPending: boolean; isError: boolean; data?: OrderRecord };
  candidates: { isPending: boolean; isError: boolean; data?: readonly DispatchCandidate[] };
  providerId: string | null;
  reason: string;
}

const CHANGEABLE_ORDER = new Set(['PENDING_ASSIGNMENT', 'WAITING_START', 'IN_PROGRESS']);

/** Whether the order may take a change request at all, so candidates are worth reading. */
export function orderAllowsChangeRequest(order: OrderRecord | undefined): boolean {
  return Boolean(order?.designatedServiceProvider?.documentId) && CHANGEABLE_ORDER.has(order?.status ?? '');
}

/** The candidates less the provider the owner designated. */
export function changeCandidates(
  order: OrderRecord | undefined,
  candidates: readonly DispatchCandidate[] | undefined,
): DispatchCandidate[] {
  const designated = order?.designatedServiceProvider?.documentId;
  return (candidates ?? []).filter(
    (c) => c.serviceProvider?.documentId && c.serviceProvider.documentId !== designated,
  );
}

export function createChangeBlocker(input: CreateChangeInput): string | undefined {
  if (input.typedNumber.trim() === '') return '请先输入订单编号';
  if (input.lookedUpNumber === '') return '请先按订单编号读取订单';
  if (input.order.isPending) return '正在读取订单最新版本';
  if (input.order.isError || !input.order.data) return '订单读取失败，请核对订单编号';
  const order = input.order.data;
  if (!order.designatedServiceProvider?.documentId) return '该订单没有老板指定打手，不能发起指定打手更换申请';
  if (!CHANGEABLE_ORDER.has(order.status)) return '当前订单状态不支持发起指定打手更换申请';
  if (input.candidates.isPending) return '正在读取可用打手';
  if (input.candidates.isError) return '可用打手读取失败';
  if (!input.providerId) return '请选择拟更换的打手';
  if (
    !changeCandidates(order, input.candidates.data).some(
      (c) => c.serviceProvider.documentId === input.providerId,
    )
  )
    return '所选打手当前不符合该订单承接条件';
  if (input.reason.trim().length < 5) return '申请原因至少填写 5 个字';
  return undefined;
}

// ---- the review dialogs ----

export function canForceChangeRequest(
  request: ServiceProviderChangeRequestRow | undefined,
  has: (code: string) => boolean,
): boolean {
  return Boolean(
    request &&
    has('assignment.change.force') &&
    (request.status === 'PENDING_OWNER' || request.status === 'EXPIRED'),
  );
}

export type CollaborationDecision = 'APPROVE' | 'REJECT';

/** The rejection reason's warning: shown for 1 to 4 characters. */
export function collaborationReasonWarning(
  decision: CollaborationDecision,
  reason: string,
): string | undefined {
  const length = reason.trim().length;
  return decision === 'REJECT' && length > 0 && length < 5 ? '驳回原因至少填写 5 个字' : undefined;
}

export function canSubmitCollaborationDecision(decision: CollaborationDecision, reason: string): boolean {
  return decision === 'APPROVE' || reason.trim().length >= 5;
}

/** The decision's body: `reason` only when the trimmed text is not empty. */
export function collaborationDecisionBody(
  decision: CollaborationDecision,
  version: number,
  reason: string,
): { decision: CollaborationDecision; expectedVersion: number; reason?: string } {
  const text = reason.trim();
  return text === ''
    ? { decision, expectedVersion: version }
    : { decision, expectedVersion: version, reason: text };
}
