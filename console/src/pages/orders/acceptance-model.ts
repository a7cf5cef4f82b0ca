// Customer acceptance without React: the review and arbitration rules, their request bodies,
// what each server refusal does to the dialog, and the evidence helpers.
import { isApiError } from '@/api/api-error';
import { normalizeListFilters, type FilterRecord } from '@/lib/list-page';
import type { BusinessFile } from './order-detail-model';

export interface CompletionSubmission {
  documentId: string;
  submissionNo: string;
  attemptNo: number;
  status: string;
  description?: string | null;
  evidence?: BusinessFile[];
  submittedAt?: string | null;
  orderId: string;
  orderNo?: string | null;
  orderVersion?: number | null;
  game?: { name?: string | null } | null;
  serviceProvider?: {
    documentId?: string;
    displayName?: string | null;
    serviceProviderNo?: string | null;
  } | null;
}

export type ReviewDecision = 'APPROVE' | 'REJECT';
export type ArbitrationDecision = 'REWORK' | 'COMPLETE';

export const APPROVE_PRESETS = [
  '完工凭证齐全，战绩清晰有效',
  '游戏目标达成一致，符合交付契约',
  '初验核验合规无误，准予进入老板验收',
] as const;
export const REJECT_PRESETS = [
  '交付结算/战绩截图模糊或无法辨认',
  '游戏实际达成段位/目标与订单要求不符',
  '缺少关键结算数据凭证，请补充截图',
  '完工说明不详实，请补充说明后重新提交',
  '核验发现存在异常挂机/战绩冲突',
] as const;

export const REVIEW_NOTE_LIMIT: Readonly<Record<ReviewDecision, number>> = { APPROVE: 2000, REJECT: 3000 };
export const ARBITRATION_REASON_LIMIT = 3000;
export const MIN_REASON = 5;
export const DUTY_PREFIX = '职责隔离校验未通过：';

const length = (text: string) => Array.from(text).length;

/** A preset goes on a new line after the trimmed note, or becomes the note. */
export function appendPreset(note: string, phrase: string): string {
  const trimmed = note.trim();
  return trimmed === '' ? phrase : `${trimmed}\n${phrase}`;
}

/** Switching to approval cuts the note to its limit; a rejection keeps it. */
export function noteForDecision(decision: ReviewDecision, note: string): string {
  const limit = REVIEW_NOTE_LIMIT[decision];
  return length(note) > limit ? Array.from(note).slice(0, limit).join('') : note;
}

const tooShort = (text: string) => {
  const n = length(text.trim());
  return n > 0 && n < MIN_REASON;
};

export function reviewHint(decision: ReviewDecision, note: string): { text: string; warning: boolean } {
  if (decision === 'REJECT' && tooShort(note)) return { text: '驳回原因至少填写 5 个字', warning: true };
  return {
    text: decision === 'APPROVE' ? '通过后直接进入老板验收阶段' : '驳回理由将同步通知打手',
    warning: false,
  };
}

export function arbitrationReasonWarning(reason: string): string | null {
  return tooShort(reason) ? '裁定理由至少填写 5 个字' : null;
}

export function canSubmitReview(input: {
  submission: CompletionSubmission | null | undefined;
  decision: ReviewDecision;
  note: string;
  canAccessFiles: boolean;
  sending: boolean;
}): boolean {
  const { submission } = input;
  if (!submission || submission.orderVersion == null) return false;
  if ((submission.evidence ?? []).length === 0 || !input.canAccessFiles || input.sending) return false;
  return input.decision === 'APPROVE' || length(input.note.trim()) >= MIN_REASON;
}

export function reviewBody(decision: ReviewDecision, expectedVersion: number, note: string) {
  const text = note.trim();
  return decision === 'APPROVE'
    ? { decision, expectedVersion, reviewNote: text === '' ? null : text }
    : { decision, expectedVersion, rejectionReason: text };
}

export interface ArbitrationOrder {
  documentId: string;
  orderNo?: string;
  title?: string;
  status: string;
  version: number;
  latestCompletionSubmission?: {
    description?: string | null;
    submittedAt?: string | null;
    evidence?: BusinessFile[];
  } | null;
  statusTimeline?: Array<{ sequence?: number; reason?: string | null }> | null;
}

export function arbitrationEvidence(order: ArbitrationOrder | null | undefined): BusinessFile[] {
  return order?.latestCompletionSubmission?.evidence ?? [];
}

export function canSubmitArbitration(input: {
  order: ArbitrationOrder | null | undefined;
  reason: string;
  canAccessFiles: boolean;
  sending: boolean;
}): boolean {
  return (
    input.order?.status === 'ACCEPTANCE_ARBITRATION' &&
    arbitrationEvidence(input.order).length > 0 &&
    input.canAccessFiles &&
    !input.sending &&
    length(input.reason.trim()) >= MIN_REASON
  );
}

export function arbitrationBody(decision: ArbitrationDecision, expectedVersion: number, reason: string) {
  return { decision, reason: reason.trim(), expectedVersion };
}

/** The newest timeline entry's reason that has one: by `sequence` (the server lists newest first). */
export function latestTimelineReason(timeline: ArbitrationOrder['statusTimeline']): string | null {
  const entries = [...(timeline ?? [])].sort((a, b) => (b.sequence ?? 0) - (a.sequence ?? 0));
  for (const entry of entries) {
    const reason = entry.reason?.trim();
    if (reason) return reason;
  }
  return null;
}

/** What a failed decision does: refresh and close, refetch and stay, stay with the duty text, or toast. */
export type ReviewFailure =
  | { kind: 'refresh-close'; message: string }
  | { kind: 'duty'; message: string }
  | { kind: 'other'; message: string };
export type ArbitrationFailure =
  | { kind: 'refetch-stay'; message: string }
  | { kind: 'refresh-close'; message: string }
  | { kind: 'duty'; message: string }
  | { kind: 'other'; message: string };

const dutyRefusal = (error: unknown) =>
  isApiError(error) && (error.code === 'ADMIN_DUTY_CONFLICT' || error.status === 403)
    ? `${DUTY_PREFIX}${error.message}`
    : null;
const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

export function reviewFailure(error: unknown): ReviewFailure {
  if (
    isApiError(error) &&
    (error.code === 'ORDER_VERSION_CONFLICT' || error.code === 'COMPLETION_SUBMISSION_STALE')
  )
    return { kind: 'refresh-close', message: '订单或完工申请状态已变化，队列已刷新，请重新确认' };
  const duty = dutyRefusal(error);
  if (duty) return { kind: 'duty', message: duty };
  return { kind: 'other', message: messageOf(error, '完工申请审核失败') };
}

export function arbitrationFailure(error: unknown): ArbitrationFailure {
  if (isApiError(error) && error.code === 'ORDER_VERSION_CONFLICT')
    return { kind: 'refetch-stay', message: '订单版本已变化，已读取最新详情，请重新确认裁定' };
  if (isApiError(error) && error.code === 'ORDER_STATE_CONFLICT')
    return { kind: 'refresh-close', message: '订单已离开验收仲裁状态，队列已刷新' };
  const duty = dutyRefusal(error);
  if (duty) return { kind: 'duty', message: duty };
  return { kind: 'other', message: messageOf(error, '验收仲裁失败') };
}

// ---- queue filters ----

export interface PendingCompletionDraft {
  [field: string]: unknown;
  serviceProviderNo: string;
  gameId: string;
  from: string;
  to: string;
}
export const emptyPendingCompletionDraft: PendingCompletionDraft = {
  serviceProviderNo: '',
  gameId: '',
  from: '',
  to: '',
};
export function normalizePendingCompletionDraft(draft: PendingCompletionDraft): FilterRecord {
  return normalizeListFilters(draft, { dateFields: ['from', 'to'] });
}

export interface ArbitrationDraft {
  [field: string]: unknown;
  keyword: string;
  serviceProviderNo: string;
  gameId: string;
}
export const emptyArbitrationDraft: ArbitrationDraft = { keyword: '', serviceProviderNo: '', gameId: '' };
export function arbitrationListQuery(applied: FilterRecord, page: number, pageSize: number) {
  return { ...(applied as Record<string, string>), status: 'ACCEPTANCE_ARBITRATION', page, pageSize };
}

/** The order detail's latest submission as the review dialog takes it, decided on the order's version. */
export function submissionFromOrder(order: {
  documentId: string;
  orderNo?: string;
  version: number;
  gameName?: unknown;
  assignedServiceProvider?: CompletionSubmission['serviceProvider'];
  latestCompletionSubmission?: unknown;
}): CompletionSubmission | null {
  const latest = order.latestCompletionSubmission as Partial<CompletionSubmission> | null | undefined;
  if (!latest || typeof latest.documentId !== 'string') return null;
  return {
    documentId: latest.documentId,
    submissionNo: latest.submissionNo ?? '',
    attemptNo: latest.attemptNo ?? 1,
    status: latest.status ?? '',
    description: latest.description ?? null,
    evidence: latest.evidence ?? [],
    submittedAt: latest.submittedAt ?? null,
    orderId: order.documentId,
    orderNo: order.orderNo ?? null,
    orderVersion: order.version,
    game: typeof order.gameName === 'string' ? { name: order.gameName } : null,
    serviceProvider: order.assignedServiceProvider ?? null,
  };
}
