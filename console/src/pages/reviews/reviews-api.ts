// The `reviews` module: review and appeal lists, moderation, appeal decisions and the review
// window reset. Writes take the idempotency key from the caller, which keeps it while the
// command is unchanged.
import { adminRequest, type AdminQuery } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import {
  normalizePagedResult,
  type FilterRecord,
  type PagedEnvelope,
  type PagedResult,
} from '@/lib/list-page';
import type {
  AppealDecisionBody,
  ReviewAppealRecord,
  ReviewDeleteBody,
  ReviewRecord,
  ReviewVisibilityBody,
  ReviewWindowResetBody,
  ReviewWindowResetResult,
} from './review-types';

const BASE = '/esports/v1';
const segment = encodeURIComponent;

export const reviewKeys = {
  reviews: ['reviews'] as const,
  reviewList: (filters: FilterRecord, page: number, pageSize: number) =>
    ['reviews', filters, page, pageSize] as const,
  appeals: ['review-appeals'] as const,
  appealList: (filters: FilterRecord, page: number, pageSize: number) =>
    ['review-appeals', filters, page, pageSize] as const,
  orderByNumber: (number: string) => ['order-detail-by-number', number] as const,
  orderDetail: (orderId: string) => ['order-detail', orderId] as const,
};

async function list<T>(path: string, operationId: string, query: FilterRecord, signal?: AbortSignal) {
  const envelope = await adminRequest<PagedEnvelope<T>>(`${BASE}${path}`, {
    encryption: 'auto',
    operationId,
    query: query as AdminQuery,
    signal,
  });
  return normalizePagedResult(envelope);
}

async function command<T>(path: string, operationId: string, body: unknown, idempotencyKey: string) {
  const envelope = await adminRequest<ApiEnvelope<T>>(`${BASE}${path}`, {
    method: 'POST',
    body,
    encryption: 'auto',
    operationId,
    idempotencyKey,
  });
  return envelope.data;
}

export const reviews = {
  reviewList: (query: FilterRecord, signal?: AbortSignal): Promise<PagedResult<ReviewRecord>> =>
    list('/reviews', operationIds.reviewList, query, signal),
  reviewVisibility: (reviewId: string, body: ReviewVisibilityBody, key: string) =>
    command<ReviewRecord>(
      `/reviews/${segment(reviewId)}/visibility`,
      operationIds.reviewVisibility,
      body,
      key,
    ),
  reviewDelete: (reviewId: string, body: ReviewDeleteBody, key: string) =>
    command<ReviewRecord>(`/reviews/${segment(reviewId)}/deletion`, operationIds.reviewDelete, body, key),
  reviewAppealsList: (query: FilterRecord, signal?: AbortSignal): Promise<PagedResult<ReviewAppealRecord>> =>
    list('/review-appeals', operationIds.reviewAppealsList, query, signal),
  reviewAppealsDecide: (appealId: string, body: AppealDecisionBody, key: string) =>
    command<ReviewAppealRecord>(
      `/review-appeals/${segment(appealId)}/decision`,
      operationIds.reviewAppealsDecide,
      body,
      key,
    ),
  reviewWindowReset: (orderId: string, body: ReviewWindowResetBody, key: string) =>
    command<ReviewWindowResetResult>(
      `/orders/${segment(orderId)}/review-window/reset`,
      operationIds.reviewWindowReset,
      body,
      key,
    ),
};
