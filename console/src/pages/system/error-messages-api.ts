// The error-message centre's calls and cache keys.
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import type { ErrorTypeSummary } from './error-message-rules';

export interface ErrorMessageRow {
  messageKey: string;
  code: string;
  httpStatus: number;
  type: string;
  defaultMessage: string;
  effectiveMessage: string;
  customized: boolean;
  version: number;
  updatedAtBusiness: string | null;
}

export interface ErrorMessageDetail extends ErrorMessageRow {
  customMessage: string | null;
  allowedVariables: string[];
  requiredVariables: string[];
  updatedByNameSnapshot: string | null;
  reason: string | null;
}

export interface ErrorMessageHistoryEntry {
  historyNo: string;
  action: string;
  version: number;
  updatedByNameSnapshot: string;
  updatedAtBusiness: string;
  customMessage: string | null;
  defaultMessage: string;
  effectiveMessage: string;
  reason: string;
  requestId: string;
}

export interface CentrePage<T> {
  items: T[];
  page: number;
  total: number;
  totalPages: number;
  requestId?: string;
}

export type OverrideFilter = 'ALL' | 'CUSTOMIZED' | 'DEFAULT';

export const errorMessageKeys = {
  types: ['error-message-types'] as const,
  list: (type: string, keyword: string, filter: OverrideFilter, page: number, pageSize: number) =>
    ['error-messages', type, keyword, filter, page, pageSize] as const,
  listOfType: (type: string) => ['error-messages', type] as const,
  detail: (key: string) => ['error-message', key] as const,
  history: (key: string, page: number) => ['error-message-history', key, page] as const,
};

const base = '/admin/error-message-center/v1';
const messageAt = (key: string) => `${base}/messages/${encodeURIComponent(key)}`;

export async function listErrorMessageTypes(
  signal?: AbortSignal,
): Promise<{ items: ErrorTypeSummary[]; requestId?: string }> {
  const envelope = await adminRequest<ApiEnvelope<{ items: ErrorTypeSummary[] }>>(`${base}/types`, {
    encryption: 'auto',
    operationId: operationIds.errorMessageGetTypes,
    signal,
  });
  return { items: envelope.data.items, requestId: envelope.requestId };
}

export async function listErrorMessages(
  type: string,
  query: { page: number; pageSize: number; keyword?: string; filter: OverrideFilter },
  signal?: AbortSignal,
): Promise<CentrePage<ErrorMessageRow>> {
  const envelope = await adminRequest<ApiEnvelope<CentrePage<ErrorMessageRow>>>(
    `${base}/types/${encodeURIComponent(type)}/messages`,
    {
      query: {
        page: query.page,
        pageSize: query.pageSize,
        keyword: query.keyword || undefined,
        customized: query.filter === 'ALL' ? undefined : query.filter === 'CUSTOMIZED',
      },
      encryption: 'auto',
      operationId: operationIds.errorMessageGetMessages,
      signal,
    },
  );
  return { ...envelope.data, requestId: envelope.requestId };
}

export async function getErrorMessage(key: string, signal?: AbortSignal): Promise<ErrorMessageDetail> {
  const envelope = await adminRequest<ApiEnvelope<ErrorMessageDetail>>(messageAt(key), {
    encryption: 'auto',
    operationId: operationIds.errorMessageGet,
    signal,
  });
  return envelope.data;
}

export async function updateErrorMessage(
  key: string,
  body: { expectedVersion: number; customMessage: string; reason: string },
  idempotencyKey?: string,
): Promise<ErrorMessageDetail> {
  const envelope = await adminRequest<ApiEnvelope<ErrorMessageDetail>>(messageAt(key), {
    method: 'PATCH',
    body,
    encryption: 'auto',
    operationId: operationIds.errorMessagePatch,
    idempotencyKey: idempotencyKey ?? newIdempotencyKey(),
  });
  return envelope.data;
}

export async function resetErrorMessage(
  key: string,
  body: { expectedVersion: number; reason: string },
  idempotencyKey?: string,
): Promise<ErrorMessageDetail> {
  const envelope = await adminRequest<ApiEnvelope<ErrorMessageDetail>>(`${messageAt(key)}/reset`, {
    method: 'POST',
    body,
    encryption: 'auto',
    operationId: operationIds.errorMessageReset,
    idempotencyKey: idempotencyKey ?? newIdempotencyKey(),
  });
  return envelope.data;
}

export async function getErrorMessageHistory(
  key: string,
  query: { page: number; pageSize: number },
  signal?: AbortSignal,
): Promise<CentrePage<ErrorMessageHistoryEntry>> {
  const envelope = await adminRequest<ApiEnvelope<CentrePage<ErrorMessageHistoryEntry>>>(
    `${messageAt(key)}/history`,
    {
      query,
      encryption: 'auto',
      operationId: operationIds.errorMessageGetHistory,
      signal,
    },
  );
  return { ...envelope.data, requestId: envelope.requestId };
}
