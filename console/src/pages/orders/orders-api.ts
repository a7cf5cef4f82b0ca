// The order area's calls (`orderOperations`): lists, detail, dispatch and team changes,
// progress, requests, evidence files and acceptance. Every write carries a new idempotency key.
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { AdminQuery } from '@/api/client';
import type { ApiEnvelope, ApiListMeta, PagedResult } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { normalizePagedResult } from '@/lib/list-page';
import type {
  BusinessFile,
  CollaborationShare,
  DispatchCandidate,
  OrderRecord,
} from './order-types';
import type {
  CollaborationRequest,
  OwnerReassignmentRequestRow,
  ServiceProviderChangeRequestRow,
} from './reassignment-types';

/** Evidence videos are large: the upload may run as long as attachment uploads. */
export const PROGRESS_MEDIA_UPLOAD_TIMEOUT_MS = 180_000;
export const ORDERS_EXPORT_TIMEOUT_MS = 60_000;

type Body = Record<string, unknown>;

function segment(value: string): string {
  return encodeURIComponent(value);
}

async function read<T>(
  path: string,
  operationId: string,
  query?: AdminQuery,
  signal?: AbortSignal,
): Promise<T> {
  const envelope = await adminRequest<ApiEnvelope<T>>(path, {
    encryption: 'auto',
    operationId,
    query,
    signal,
  });
  return envelope.data;
}

// The list and write steps are shared with the quote workbench's calls (quote-api.ts).
export async function list<T>(
  path: string,
  operationId: string,
  query?: AdminQuery,
  signal?: AbortSignal,
): Promise<PagedResult<T>> {
  const envelope = await adminRequest<{ data: T[]; meta?: ApiListMeta; requestId?: string }>(path, {
    encryption: 'auto',
    operationId,
    query,
    signal,
  });
  return normalizePagedResult(envelope);
}

export async function write<T = unknown>(
  method: string,
  path: string,
  operationId: string,
  body: unknown,
): Promise<T> {
  const envelope = await adminRequest<ApiEnvelope<T>>(path, {
    method,
    body,
    encryption: 'auto',
    operationId,
    idempotencyKey: newIdempotencyKey(),
  });
  return envelope.data;
}

const orders = '/esports/v1/orders';

export const orderOperations = {
  ordersList: (query: AdminQuery, signal?: AbortSignal) =>
    list<OrderRecord>(orders, operationIds.ordersList, query, signal),
  ordersGet: (orderId: string, signal?: AbortSignal) =>
    read<OrderRecord>(`${orders}/${segment(orderId)}`, operationIds.ordersGet, undefined, signal),
  ordersExport: (query: AdminQuery, signal?: AbortSignal) =>
    adminRequest<Blob>(`${orders}/export`, {
      encryption: 'auto',
      operationId: operationIds.ordersExport,
      query,
      responseType: 'blob',
      timeout: ORDERS_EXPORT_TIMEOUT_MS,
      signal,
    }),
  ordersRevealSensitiveValue: (orderId: string, valueId: string, body: Body) =>
    write<{ value: string }>(
      'POST',
      `${orders}/${segment(orderId)}/service-values/${segment(valueId)}/reveal`,
      operationIds.ordersRevealSensitiveValue,
      body,
    ),
  dispatchPending: (query: AdminQuery, signal?: AbortSignal) =>
    list<OrderRecord>('/esports/v1/dispatch/pending', operationIds.dispatchPending, query, signal),
  dispatchCandidates: (orderId: string, signal?: AbortSignal) =>
    read<DispatchCandidate[]>(
      `${orders}/${segment(orderId)}/service-provider-candidates`,
      operationIds.dispatchCandidates,
      undefined,
      signal,
    ),
  dispatchAssign: (
    orderId: string,
    body: {
      serviceProviderId: string;
      reason: string;
      linkedServiceProviderChangeRequestId: string | null;
      expectedVersion: number;
    },
  ) => write<OrderRecord>('POST', `${orders}/${segment(orderId)}/assign`, operationIds.dispatchAssign, body),
  dispatchReassign: (
    orderId: string,
    body: {
      newServiceProviderId: string;
      collaborationShares: CollaborationShare[];
      reason: string;
      ownerReassignmentRequestId: string | null;
      newDeadlineAt: string | null;
      expectedVersion: number;
    },
  ) =>
    write<OrderRecord>('POST', `${orders}/${segment(orderId)}/reassign`, operationIds.dispatchReassign, body),
  dispatchAddServiceProvider: (
    orderId: string,
    body: {
      serviceProviderId: string;
      collaborationShares: CollaborationShare[];
      reason: string;
      expectedVersion: number;
    },
  ) =>
    write<OrderRecord>(
      'POST',
      `${orders}/${segment(orderId)}/service-providers`,
      operationIds.dispatchAddServiceProvider,
      body,
    ),
  dispatchUpdateCollaborationShares: (
    orderId: string,
    body: { collaborationShares: CollaborationShare[]; reason: string; expectedVersion: number },
  ) =>
    write<OrderRecord>(
      'PUT',
      `${orders}/${segment(orderId)}/collaboration-shares`,
      operationIds.dispatchUpdateCollaborationShares,
      body,
    ),
  dispatchRemoveServiceProvider: (
    orderId: string,
    serviceProviderId: string,
    body: { collaborationShares: CollaborationShare[]; reason: string; expectedVersion: number },
  ) =>
    write<OrderRecord>(
      'DELETE',
      `${orders}/${segment(orderId)}/service-providers/${segment(serviceProviderId)}`,
      operationIds.dispatchRemoveServiceProvider,
      body,
    ),
  dispatchCancelServiceProviderInvitation: (
    orderId: string,
    invitationId: string,
    body: { reason: string; expectedVersion: number },
  ) =>
    write<OrderRecord>(
      'POST',
      `${orders}/${segment(orderId)}/service-provider-invitations/${segment(invitationId)}/cancel`,
      operationIds.dispatchCancelServiceProviderInvitation,
      body,
    ),
  dispatchProgressCorrection: (
    orderId: string,
    body: { percent: number; description: string; reason: string; expectedVersion: number },
  ) =>
    write<OrderRecord>(
      'POST',
      `${orders}/${segment(orderId)}/progress-corrections`,
      operationIds.dispatchProgressCorrection,
      body,
    ),
  dispatchProgressOnBehalf: (
    orderId: string,
    body: {
      percent: number;
      description: string;
      attachmentFileIds: string[];
      reason: string;
      expectedVersion: number;
    },
  ) =>
    write<OrderRecord>(
      'POST',
      `${orders}/${segment(orderId)}/progress-on-behalf`,
      operationIds.dispatchProgressOnBehalf,
      body,
    ),
  dispatchMonitor: (query: AdminQuery, signal?: AbortSignal) =>
    list<OrderRecord>('/esports/v1/monitor/orders', operationIds.dispatchMonitor, query, signal),
  dispatchCreateChangeRequest: (
    orderId: string,
    body: {
      proposedServiceProviderId: string;
      reason: string;
      proposedDeadlineAt: string | null;
      expectedVersion: number;
    },
  ) =>
    write<ServiceProviderChangeRequestRow>(
      'POST',
      `${orders}/${segment(orderId)}/service-provider-change-requests`,
      operationIds.dispatchCreateChangeRequest,
      body,
    ),
  dispatchServiceProviderChangeRequests: (query: AdminQuery, signal?: AbortSignal) =>
    list<ServiceProviderChangeRequestRow>(
      '/esports/v1/service-provider-change-requests',
      operationIds.dispatchServiceProviderChangeRequests,
      query,
      signal,
    ),
  dispatchServiceProviderChangeRequest: (requestId: string, signal?: AbortSignal) =>
    read<ServiceProviderChangeRequestRow>(
      `/esports/v1/service-provider-change-requests/${segment(requestId)}`,
      operationIds.dispatchServiceProviderChangeRequest,
      undefined,
      signal,
    ),
  dispatchForceChangeRequest: (
    requestId: string,
    body: { expectedVersion: number; decision: string; reason: string },
  ) =>
    write<ServiceProviderChangeRequestRow>(
      'POST',
      `/esports/v1/service-provider-change-requests/${segment(requestId)}/force`,
      operationIds.dispatchForceChangeRequest,
      body,
    ),
  dispatchOwnerReassignmentRequests: (query: AdminQuery, signal?: AbortSignal) =>
    list<OwnerReassignmentRequestRow>(
      '/esports/v1/owner-reassignment-requests',
      operationIds.dispatchOwnerReassignmentRequests,
      query,
      signal,
    ),
  dispatchOwnerReassignmentDecision: (
    requestId: string,
    body: { expectedVersion: number; decision: string; reason: string },
  ) =>
    write(
      'POST',
      `/esports/v1/owner-reassignment-requests/${segment(requestId)}/decision`,
      operationIds.dispatchOwnerReassignmentDecision,
      body,
    ),
  dispatchCollaborationRequests: (query: AdminQuery, signal?: AbortSignal) =>
    list<CollaborationRequest>(
      '/esports/v1/service-provider-collaboration-requests',
      operationIds.dispatchCollaborationRequests,
      query,
      signal,
    ),
  dispatchCollaborationRequest: (requestId: string, signal?: AbortSignal) =>
    read<CollaborationRequest>(
      `/esports/v1/service-provider-collaboration-requests/${segment(requestId)}`,
      operationIds.dispatchCollaborationRequest,
      undefined,
      signal,
    ),
  dispatchCollaborationRequestDecision: (
    requestId: string,
    body: { decision: 'APPROVE' | 'REJECT'; expectedVersion: number; reason?: string },
  ) =>
    write<CollaborationRequest>(
      'POST',
      `/esports/v1/service-provider-collaboration-requests/${segment(requestId)}/decision`,
      operationIds.dispatchCollaborationRequestDecision,
      body,
    ),
  orderProgressMediaUpload: (file: File, orderId?: string) => {
    const form = new FormData();
    form.append('purpose', 'ORDER_PROGRESS');
    if (orderId) form.append('orderId', orderId);
    form.append('file', file, file.name);
    return adminRequest<ApiEnvelope<BusinessFile>>('/esports/v1/files/media', {
      method: 'POST',
      body: form,
      encryption: 'auto',
      operationId: operationIds.orderProgressMediaUpload,
      idempotencyKey: newIdempotencyKey(),
      timeout: PROGRESS_MEDIA_UPLOAD_TIMEOUT_MS,
    }).then((envelope) => envelope.data);
  },
  orderFileAccessUrl: (fileId: string, signal?: AbortSignal) =>
    read<{ url: string; expiresInSeconds: number }>(
      `/esports/v1/files/${segment(fileId)}/access-url`,
      operationIds.orderFileAccessUrl,
      undefined,
      signal,
    ),
  acceptancePending: (query: AdminQuery, signal?: AbortSignal) =>
    list<Record<string, unknown>>(
      '/esports/v1/completions/pending',
      operationIds.acceptancePending,
      query,
      signal,
    ),
  acceptanceReview: (submissionId: string, body: Body) =>
    write(
      'POST',
      `/esports/v1/completion-submissions/${segment(submissionId)}/review`,
      operationIds.acceptanceReview,
      body,
    ),
  acceptanceArbitrate: (orderId: string, body: Body) =>
    write(
      'POST',
      `${orders}/${segment(orderId)}/acceptance-arbitration`,
      operationIds.acceptanceArbitrate,
      body,
    ),
};

export const ORDER_NUMBER_REQUIRED = '请输入订单编号';
export const ORDER_NUMBER_AMBIGUOUS = '订单编号匹配到多条订单，请联系管理员检查编号唯一性';
export const ORDER_NUMBER_NOT_FOUND = '未找到该订单编号，请核对后重试';

/** Thrown by `findOrderByNumber` with one of the three messages above. */
export class OrderLookupError extends Error {}

/** An order's number against a trimmed typed one, in the "en-US" letter case. */
export function sameOrderNumber(a: string, b: string): boolean {
  return a.trim().toLocaleLowerCase('en-US') === b.toLocaleLowerCase('en-US');
}

/**
 * An order number typed by an operator, as its detail. Reads every page, so a duplicate on a
 * later page is still found; numbers that differ only by case count as duplicates.
 */
export async function findOrderByNumber(text: string, signal?: AbortSignal): Promise<OrderRecord> {
  const number = text.trim();
  if (number === '') throw new OrderLookupError(ORDER_NUMBER_REQUIRED);
  let match: string | undefined;
  let pageCount = 1;
  for (let page = 1; page <= pageCount; page += 1) {
    const result = await orderOperations.ordersList({ orderNo: number, page, pageSize: 100 }, signal);
    pageCount = Math.max(1, result.pageCount);
    const hits = result.items.filter(
      (row) => typeof row.orderNo === 'string' && sameOrderNumber(row.orderNo, number),
    );
    if (hits.length > 1) throw new OrderLookupError(ORDER_NUMBER_AMBIGUOUS);
    const hit = hits[0];
    if (hit) {
      if (match !== undefined && match !== hit.documentId) throw new OrderLookupError(ORDER_NUMBER_AMBIGUOUS);
      match = hit.documentId;
    }
  }
  if (match === undefined) throw new OrderLookupError(ORDER_NUMBER_NOT_FOUND);
  return orderOperations.ordersGet(match, signal);
}
