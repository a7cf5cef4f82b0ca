// The audit, encryption-policy and operations-centre calls and their cache keys.
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import type { AuditFilter } from './audit-model';
import { checkRetryReason, type ApiEncryptionPolicy } from './policy-model';

export interface AuditRecord {
  auditNo: string;
  occurredAt: string;
  actorType: string;
  actorNameSnapshot: string;
  module: string;
  action: string;
  actionLabel?: string;
  targetType: string;
  targetTypeLabel?: string;
  targetBusinessNo?: string | null;
  targetDocumentId?: string | null;
  reason?: string | null;
  requestId: string;
  beforeSummary: unknown;
  afterSummary: unknown;
}

export interface ListWithMeta<T> {
  items: T[];
  page?: number;
  pageSize?: number;
  pageCount?: number;
  total?: number;
  requestId: string;
}

export interface BusinessUser {
  businessNo: string;
  accountType: string;
  blocked?: boolean;
  orderCount?: number;
  activeOrderCount?: number;
  profile: Record<string, unknown> & { displayName?: string };
}

export interface DeadOutboxEvent {
  documentId: string;
  eventId?: string;
  eventType: string;
  eventLabel?: string;
  aggregateType: string;
  aggregateLabel?: string;
  aggregateBusinessNo?: string | null;
  status: string;
  attempts?: number;
  failureSummary?: string | null;
  failureCode?: string | null;
  updatedAt?: string | null;
  createdAt: string;
}

export const systemKeys = {
  audit: (filter: AuditFilter, page: number, pageSize: number) =>
    ['audit-logs', filter, page, pageSize] as const,
  policies: ['api-encryption-policies'] as const,
  health: ['operations', 'health'] as const,
  user: (businessNo: string) => ['operations', 'user', businessNo] as const,
  outbox: (eventType: string, page: number, pageSize: number) =>
    ['operations', 'outbox', eventType, page, pageSize] as const,
};

function withMeta<T>(envelope: ApiEnvelope<T[]>): ListWithMeta<T> {
  const meta = envelope.meta ?? {};
  return {
    items: envelope.data,
    page: meta.page,
    pageSize: meta.pageSize,
    pageCount: meta.pageCount,
    total: meta.total,
    requestId: envelope.requestId ?? '',
  };
}

export async function listAuditLogs(
  query: AuditFilter & { page: number; pageSize: number },
  signal?: AbortSignal,
) {
  const envelope = await adminRequest<ApiEnvelope<AuditRecord[]>>('/esports/v1/audit-logs', {
    query,
    encryption: 'auto',
    operationId: operationIds.auditLogsList,
    signal,
  });
  return withMeta(envelope);
}

export async function exportAuditLogs(query: AuditFilter, signal?: AbortSignal): Promise<Blob> {
  return adminRequest<Blob>('/esports/v1/audit-logs/export', {
    query,
    encryption: 'auto',
    operationId: operationIds.auditLogsExport,
    responseType: 'blob',
    timeout: 60_000,
    signal,
  });
}

export async function listApiEncryptionPolicies(signal?: AbortSignal): Promise<ApiEncryptionPolicy[]> {
  const envelope = await adminRequest<ApiEnvelope<ApiEncryptionPolicy[]>>(
    '/admin/api-encryption/v1/policies',
    {
      encryption: 'auto',
      operationId: operationIds.apiEncryptionGetPolicies,
      signal,
    },
  );
  return envelope.data;
}

export async function updateApiEncryptionPolicy(
  operationId: string,
  body: { encryptionRequired: boolean; expectedVersion: number; reason: string },
): Promise<ApiEncryptionPolicy> {
  const envelope = await adminRequest<ApiEnvelope<ApiEncryptionPolicy>>(
    `/admin/api-encryption/v1/policies/${encodeURIComponent(operationId)}`,
    {
      method: 'PATCH',
      body,
      encryption: 'required',
      operationId: 'api_encryption_admin_patch_policy',
      idempotencyKey: newIdempotencyKey(),
    },
  );
  return envelope.data;
}

export async function lookupUser(businessNo: string, signal?: AbortSignal): Promise<BusinessUser> {
  const envelope = await adminRequest<ApiEnvelope<BusinessUser>>(
    `/esports/v1/users/${encodeURIComponent(businessNo)}`,
    {
      encryption: 'auto',
      operationId: operationIds.userLookup,
      signal,
    },
  );
  return envelope.data;
}

export async function listDeadOutboxEvents(
  query: { eventType?: string; page: number; pageSize: number },
  signal?: AbortSignal,
) {
  const envelope = await adminRequest<ApiEnvelope<DeadOutboxEvent[]>>('/esports/v1/outbox/dead', {
    query,
    encryption: 'auto',
    operationId: operationIds.outboxDeadList,
    signal,
  });
  return withMeta(envelope);
}

export async function retryOutboxEvent(documentId: string, reason: string): Promise<unknown> {
  const refused = checkRetryReason(reason);
  if (refused) throw new Error(refused);
  const envelope = await adminRequest<ApiEnvelope<unknown>>(
    `/esports/v1/outbox/${encodeURIComponent(documentId)}/retry`,
    {
      method: 'POST',
      body: { reason: reason.trim() },
      encryption: 'auto',
      operationId: operationIds.outboxRetry,
      idempotencyKey: newIdempotencyKey(),
    },
  );
  return envelope.data;
}
