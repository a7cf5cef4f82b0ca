// The review pages' pure steps: list queries, row actions, command bodies and the appeal
// decision's checks.
import { isReasonLongEnough, localTextToIso, type FilterRecord } from '@/lib/list-page';
import type {
  AppealAction,
  AppealDecision,
  AppealDecisionBody,
  ReviewAppealRecord,
  ReviewDeleteBody,
  ReviewRecord,
  ReviewVisibilityBody,
} from './review-types';

export const REVIEW_STATUSES = ['VISIBLE', 'HIDDEN', 'DELETED'] as const;
export const APPEAL_STATUSES = ['PENDING', 'UPHELD', 'REJECTED'] as const;
export const APPEAL_ACTIONS: readonly AppealAction[] = [
  'DELETE',
  'MODIFY_RATING',
  'MODIFY_CONTENT',
  'MODIFY_BOTH',
];
export const MODERATION_REASON_MAX = 1000;
export const DECISION_REASON_MAX = 3000;
export const RESOLVED_CONTENT_MAX = 2000;
export const RESET_REASON_MAX = 3000;

export interface ReviewFilters {
  [key: string]: unknown;
  serviceProviderNo: string;
  rating: string; // "ALL" or "1" to "5"
  status: string;
  from: string;
  to: string;
}
export const DEFAULT_REVIEW_FILTERS: ReviewFilters = {
  serviceProviderNo: '',
  rating: 'ALL',
  status: 'ALL',
  from: '',
  to: '',
};

export interface AppealFilters {
  [key: string]: unknown;
  serviceProviderNo: string;
  status: string;
}
export const DEFAULT_APPEAL_FILTERS: AppealFilters = { serviceProviderNo: '', status: 'ALL' };

/** A start after the end; both are local picker texts. */
export function isRangeInverted(from: string, to: string): boolean {
  return from !== '' && to !== '' && from > to;
}

/** The list query of the applied filters: ALL and empty values left out, the rating a number. */
export function reviewListQuery(filters: ReviewFilters): FilterRecord {
  const out: FilterRecord = {};
  const number = filters.serviceProviderNo.trim();
  if (number) out.serviceProviderNo = number;
  if (filters.rating !== 'ALL' && filters.rating !== '') out.rating = Number(filters.rating);
  if (filters.status !== 'ALL' && filters.status !== '') out.status = filters.status;
  const from = localTextToIso(filters.from);
  const to = localTextToIso(filters.to);
  if (from) out.from = from;
  if (to) out.to = to;
  return out;
}

export function appealListQuery(filters: AppealFilters): FilterRecord {
  const out: FilterRecord = {};
  const number = filters.serviceProviderNo.trim();
  if (number) out.serviceProviderNo = number;
  if (filters.status !== 'ALL' && filters.status !== '') out.status = filters.status;
  return out;
}

export type ModerationKind = 'hide' | 'restore' | 'delete';

/** What a moderator may do with a review in its status. */
export function moderationActions(status: string): ModerationKind[] {
  if (status === 'VISIBLE') return ['hide', 'delete'];
  if (status === 'HIDDEN') return ['restore', 'delete'];
  return [];
}

export const moderationTitles: Record<ModerationKind, string> = {
  hide: '隐藏评价',
  restore: '恢复评价',
  delete: '软删除评价',
};
export const moderationSuccess: Record<ModerationKind, string> = {
  hide: '评价已隐藏',
  restore: '评价已恢复公开',
  delete: '评价已软删除',
};

export type ModerationCommand =
  | { operation: 'reviewVisibility'; body: ReviewVisibilityBody }
  | { operation: 'reviewDelete'; body: ReviewDeleteBody };

export function moderationCommand(
  kind: ModerationKind,
  review: ReviewRecord,
  reason: string,
): ModerationCommand {
  const trimmed = reason.trim();
  if (kind === 'delete')
    return { operation: 'reviewDelete', body: { reason: trimmed, expectedVersion: review.version } };
  return {
    operation: 'reviewVisibility',
    body: {
      reason: trimmed,
      status: kind === 'hide' ? 'HIDDEN' : 'VISIBLE',
      expectedVersion: review.version,
    },
  };
}

/** The moderation reason's warning: shown for 1 to 4 trimmed characters. */
export function moderationReasonProblem(reason: string): string | null {
  const length = reason.trim().length;
  return length > 0 && length < 5 ? '处理原因至少填写 5 个字' : null;
}

export function reviewOrderNo(review: ReviewRecord): string | null {
  return review.orderNo || review.order?.orderNo || null;
}

// ---- appeal decisions ----

export interface DecisionState {
  decision: AppealDecision;
  action: AppealAction;
  rating: string;
  content: string;
  reason: string;
}

function isAction(value: unknown): value is AppealAction {
  return typeof value === 'string' && (APPEAL_ACTIONS as readonly string[]).includes(value);
}

export function initialDecision(appeal: ReviewAppealRecord): DecisionState {
  const rating = appeal.suggestedRating ?? appeal.originalRatingSnapshot ?? 5;
  return {
    decision: 'REJECT',
    action: isAction(appeal.expectedAction) ? appeal.expectedAction : 'DELETE',
    rating: String(rating),
    content: appeal.suggestedContent ?? appeal.originalContentSnapshot ?? '',
    reason: '',
  };
}

export function actionNeeds(action: AppealAction): { rating: boolean; content: boolean } {
  return {
    rating: action === 'MODIFY_RATING' || action === 'MODIFY_BOTH',
    content: action === 'MODIFY_CONTENT' || action === 'MODIFY_BOTH',
  };
}

function ratingOf(text: string): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const value = Number(text);
  return value >= 1 && value <= 5 ? value : null;
}

/** Whether "提交裁决" may be pressed. */
export function canSubmitDecision(state: DecisionState): boolean {
  if (!isReasonLongEnough(state.reason)) return false;
  if (state.decision === 'REJECT') return true;
  const needs = actionNeeds(state.action);
  if (needs.rating && ratingOf(state.rating) === null) return false;
  if (needs.content && state.content.trim() === '') return false;
  return true;
}

export function decisionBody(state: DecisionState, appeal: ReviewAppealRecord): AppealDecisionBody {
  const body: AppealDecisionBody = {
    decision: state.decision,
    reason: state.reason.trim(),
    expectedVersion: appeal.version,
  };
  if (state.decision !== 'UPHOLD') return body;
  body.appliedAction = state.action;
  const needs = actionNeeds(state.action);
  const rating = ratingOf(state.rating);
  if (needs.rating && rating !== null) body.resolvedRating = rating;
  if (needs.content) body.resolvedContent = state.content.trim();
  return body;
}

/** "处理后：" of a decided appeal, or null when there is nothing to show. */
export function resolvedSummary(appeal: ReviewAppealRecord): string | null {
  if (appeal.appliedAction === 'DELETE') return '评价已软删除';
  const parts: string[] = [];
  if (appeal.resolvedRating !== null && appeal.resolvedRating !== undefined)
    parts.push(`${appeal.resolvedRating} 星`);
  if (appeal.resolvedContent) parts.push(appeal.resolvedContent);
  return parts.length > 0 ? parts.join(' · ') : null;
}

// ---- review window ----

export interface ResettableOrder {
  status?: string | null;
  review?: unknown;
}

/** Completed or partially refunded, and not reviewed. */
export function qualifiesForReset(order: ResettableOrder): boolean {
  return (order.status === 'COMPLETED' || order.status === 'PARTIALLY_REFUNDED') && !order.review;
}

/** Whether the typed number still names the looked-up order (case-insensitively). */
export function sameOrderNumber(typed: string, lookedUp: string): boolean {
  return typed.trim().toLocaleUpperCase('en-US') === lookedUp.trim().toLocaleUpperCase('en-US');
}
