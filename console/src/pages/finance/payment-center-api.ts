// The payment centre's calls, shared by every page under it: one list call and one command
// call over `adminRequest`, and the operations built on them.
import { adminRequest, newIdempotencyKey, type AdminQuery } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds, type OperationName } from '@/api/operations';
import {
  normalizePagedResult,
  type FilterRecord,
  type PagedEnvelope,
  type PagedResult,
} from '@/lib/list-page';
import type {
  FundTransfer,
  FundTransferRequest,
  LedgerEntry,
  PaymentOrder,
  PaymentPasswordStatus,
} from './payment-center-types';

const BASE = '/admin/payment-center/v1';

/** Every query of the payment centre lies under this family; every command invalidates it. */
export const paymentCenterKeys = {
  all: ['payment-center'] as const,
  passwordStatus: () => ['payment-center', 'payment-password'] as const,
  transfers: (filters: FilterRecord, page: number, pageSize: number) =>
    ['payment-center', 'fund-transfers', filters, page, pageSize] as const,
  payments: (filters: FilterRecord, page: number, pageSize: number) =>
    ['payment-center', 'payments', filters, page, pageSize] as const,
  ledger: (filters: FilterRecord, page: number, pageSize: number) =>
    ['payment-center', 'ledger', filters, page, pageSize] as const,
};

export async function paymentCenterList<T>(
  path: string,
  operation: OperationName,
  query: FilterRecord,
  signal?: AbortSignal,
): Promise<PagedResult<T>> {
  const envelope = await adminRequest<PagedEnvelope<T>>(`${BASE}${path}`, {
    encryption: 'auto',
    operationId: operationIds[operation],
    query: query as AdminQuery,
    signal,
  });
  return normalizePagedResult(envelope);
}

/** A command; without a key from the caller each call gets a new one. */
export async function paymentCenterCommand<T>(
  method: 'POST' | 'PUT' | 'PATCH',
  path: string,
  operation: OperationName,
  body: unknown,
  idempotencyKey: string = newIdempotencyKey(),
): Promise<T> {
  const envelope = await adminRequest<ApiEnvelope<T>>(`${BASE}${path}`, {
    method,
    body,
    encryption: 'auto',
    operationId: operationIds[operation],
    idempotencyKey,
  });
  return envelope.data;
}

const transferPath = (id: string, action: string) => `/fund-transfers/${encodeURIComponent(id)}/${action}`;

export const paymentCenter = {
  fundTransfers: (query: FilterRecord, signal?: AbortSignal) =>
    paymentCenterList<FundTransfer>('/fund-transfers', 'paymentFundTransfersList', query, signal),
  createFundTransfer: (body: FundTransferRequest, idempotencyKey: string) =>
    paymentCenterCommand<FundTransfer>(
      'POST',
      '/fund-transfers',
      'paymentFundTransferCreate',
      body,
      idempotencyKey,
    ),
  approveFundTransfer: (
    id: string,
    body: { expectedVersion: number; reason: string; paymentPassword: string },
  ) =>
    paymentCenterCommand<FundTransfer>(
      'POST',
      transferPath(id, 'second-approve'),
      'paymentFundTransferSecondApprove',
      body,
    ),
  rejectFundTransfer: (id: string, body: { expectedVersion: number; reason: string }) =>
    paymentCenterCommand<FundTransfer>('POST', transferPath(id, 'reject'), 'paymentFundTransferReject', body),
  async passwordStatus(signal?: AbortSignal): Promise<PaymentPasswordStatus> {
    const envelope = await adminRequest<ApiEnvelope<PaymentPasswordStatus>>(`${BASE}/me/payment-password`, {
      encryption: 'auto',
      operationId: operationIds.paymentPasswordStatus,
      signal,
    });
    return envelope.data;
  },
  updatePassword: (body: {
    currentAdminPassword: string;
    paymentPassword: string;
    paymentPasswordConfirmation: string;
  }) => paymentCenterCommand<unknown>('PUT', '/me/payment-password', 'paymentPasswordUpdate', body),
  paymentOrders: (query: FilterRecord, signal?: AbortSignal) =>
    paymentCenterList<PaymentOrder>('/payment-orders', 'paymentOrdersList', query, signal),
  ledger: (query: FilterRecord, signal?: AbortSignal) =>
    paymentCenterList<LedgerEntry>('/ledger', 'paymentLedgerList', query, signal),
};
