// The settlement centre's calls: settlement records, second approvals and batches. Every
// command carries a new idempotency key; every query lies under the "settlements" family.
import { adminRequest, newIdempotencyKey, type AdminQuery } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds, type OperationName } from '@/api/operations';
import {
  normalizePagedResult,
  type FilterRecord,
  type PagedEnvelope,
  type PagedResult,
} from '@/lib/list-page';
import type { BusinessFile } from '@/pages/orders/order-detail-model';
import type {
  AdjustmentReply,
  AdjustmentRequest,
  BatchItem,
  FinancialApproval,
  FreezeRequest,
  ReferralCommission,
  ServiceProviderSettlement,
  SettlementBatch,
} from './settlements-types';

const BASE = '/esports/v1';
const segment = encodeURIComponent;

export const settlementKeys = {
  all: ['settlements'] as const,
  providers: (filters: FilterRecord, page: number, pageSize: number) =>
    ['settlements', 'providers', filters, page, pageSize] as const,
  referrals: (filters: FilterRecord, page: number, pageSize: number) =>
    ['settlements', 'referrals', filters, page, pageSize] as const,
  approvals: (filters: FilterRecord, page: number, pageSize: number) =>
    ['settlements', 'financial-approvals', 'list', filters, page, pageSize] as const,
  approval: (id: string) => ['settlements', 'financial-approvals', 'detail', id] as const,
  batches: (filters: FilterRecord, page: number, pageSize: number) =>
    ['settlements', 'batches', filters, page, pageSize] as const,
  candidates: (batchId: string) => ['settlements', 'batch-candidates', batchId] as const,
  members: (batchId: string, page: number, pageSize: number) =>
    ['settlements', 'batch-members', batchId, page, pageSize] as const,
};

async function list<T>(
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

async function command<T>(method: 'POST' | 'DELETE', path: string, operation: OperationName, body?: unknown) {
  const envelope = await adminRequest<ApiEnvelope<T> | undefined>(`${BASE}${path}`, {
    method,
    body,
    encryption: 'auto',
    operationId: operationIds[operation],
    idempotencyKey: newIdempotencyKey(),
  });
  return envelope?.data as T;
}

export type ExportType = 'SERVICE_PROVIDER_LABOR' | 'REFERRAL';

export interface ExportQuery {
  type: ExportType | string;
  settlementStatus?: string;
  serviceProviderNo?: string;
  programId?: string;
  batchId?: string;
  from?: string;
  to?: string;
}

const batchPath = (id: string, rest = '') => `/settlement-batches/${segment(id)}${rest}`;

export const settlements = {
  providers: (query: FilterRecord, signal?: AbortSignal) =>
    list<ServiceProviderSettlement>(
      '/service-provider-settlements',
      'settlementServiceProviderList',
      query,
      signal,
    ),
  adjustProvider: (id: string, body: AdjustmentRequest) =>
    command<AdjustmentReply | null>(
      'POST',
      `/service-provider-settlements/${segment(id)}/adjustments`,
      'settlementServiceProviderAdjust',
      body,
    ),
  freezeProvider: (id: string, body: FreezeRequest) =>
    command<unknown>(
      'POST',
      `/service-provider-settlements/${segment(id)}/freeze`,
      'settlementServiceProviderFreeze',
      body,
    ),
  referrals: (query: FilterRecord, signal?: AbortSignal) =>
    list<ReferralCommission>('/referral-commissions', 'referralCommissionsList', query, signal),
  adjustReferral: (id: string, body: AdjustmentRequest) =>
    command<AdjustmentReply | null>(
      'POST',
      `/referral-commissions/${segment(id)}/adjustments`,
      'settlementReferralCommissionAdjust',
      body,
    ),
  approvals: (query: FilterRecord, signal?: AbortSignal) =>
    list<FinancialApproval>('/financial-approvals', 'settlementFinancialApprovals', query, signal),
  async approval(id: string, signal?: AbortSignal): Promise<FinancialApproval> {
    const envelope = await adminRequest<ApiEnvelope<FinancialApproval>>(
      `${BASE}/financial-approvals/${segment(id)}`,
      { encryption: 'auto', operationId: operationIds.settlementFinancialApproval, signal },
    );
    return envelope.data;
  },
  decide: (id: string, body: { decision: 'APPROVE' | 'REJECT'; expectedVersion: number; reason: string }) =>
    command<unknown>(
      'POST',
      `/financial-approvals/${segment(id)}/decision`,
      'settlementFinancialApprovalDecision',
      body,
    ),
  exportFile: (query: ExportQuery) =>
    adminRequest<Blob>(`${BASE}/settlements/export`, {
      encryption: 'auto',
      operationId: operationIds.settlementExport,
      query: query as unknown as AdminQuery,
      responseType: 'blob',
    }),
  batches: (query: FilterRecord, signal?: AbortSignal) =>
    list<SettlementBatch>('/settlement-batches', 'settlementBatchesList', query, signal),
  createBatch: (body: { batchType: string; remark: string | null }) =>
    command<SettlementBatch>('POST', '/settlement-batches', 'settlementBatchesCreate', body),
  members: (id: string, query: { page: number; pageSize: number }, signal?: AbortSignal) =>
    list<BatchItem>(batchPath(id, '/items'), 'settlementBatchesItems', query, signal),
  candidates: (id: string, query: { page: number; pageSize: number }, signal?: AbortSignal) =>
    list<BatchItem>(batchPath(id, '/candidates'), 'settlementBatchesCandidates', query, signal),
  addItems: (id: string, itemIds: string[]) =>
    command<{ addedCount?: number } | null>('POST', batchPath(id, '/items'), 'settlementBatchesAddItems', {
      itemIds,
    }),
  removeItem: (id: string, itemId: string) =>
    command<unknown>('DELETE', batchPath(id, `/items/${segment(itemId)}`), 'settlementBatchesRemoveItem'),
  confirmBatch: (
    id: string,
    body: { settlementMethod: string; voucherFileId: string | null; remark: string | null },
  ) => command<SettlementBatch>('POST', batchPath(id, '/confirm'), 'settlementBatchesConfirm', body),
  uploadVoucher(file: File) {
    const form = new FormData();
    form.append('purpose', 'SETTLEMENT_VOUCHER');
    form.append('file', file, file.name);
    return command<BusinessFile>('POST', '/files/images', 'settlementVoucherUpload', form);
  },
};
