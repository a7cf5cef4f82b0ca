// The after-sales centre's calls. Every write but the refund preview carries a new idempotency
// key: a preview changes nothing, and each one must compute its plan afresh.
import { adminRequest, newIdempotencyKey, type AdminQuery } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds, type OperationName } from '@/api/operations';
import { normalizePagedResult, type PagedEnvelope, type PagedResult } from '@/lib/list-page';
import type { AfterSaleCase, ApprovalDecision, RefundPreview, RefundReversalRate } from './after-sales-types';

const BASE = '/esports/v1/after-sales';
const casePath = (caseId: string, rest = '') => `${BASE}/${encodeURIComponent(caseId)}${rest}`;

export interface AfterSalesListFilters {
  keyword?: string;
  status?: string;
  issueType?: string;
}

/** The list filters as sent: trimmed, with empty values and "ALL" left out. */
export function afterSalesListFilters(draft: {
  keyword: string;
  status: string;
  issueType: string | null;
}): AfterSalesListFilters {
  const out: AfterSalesListFilters = {};
  const keyword = draft.keyword.trim();
  if (keyword !== '') out.keyword = keyword;
  if (draft.status !== '' && draft.status !== 'ALL') out.status = draft.status;
  if (draft.issueType) out.issueType = draft.issueType;
  return out;
}

export const afterSalesKeys = {
  all: ['after-sales'] as const,
  list: (filters: AfterSalesListFilters, page: number, pageSize: number) =>
    [
      'after-sales',
      filters.keyword ?? null,
      filters.status ?? null,
      filters.issueType ?? null,
      page,
      pageSize,
    ] as const,
  detail: (caseId: string) => ['after-sales', 'detail', caseId] as const,
  orderForRates: (orderNo: string) => ['order-by-no-for-rates', orderNo] as const,
};

export interface AcceptBody {
  assignedAdminId: string;
  note: string;
  noteVisibility: string;
  expectedVersion: number;
}

export interface RecordBody {
  recordType: string;
  visibility: string;
  content: string;
  attachmentFileIds: string[];
  nextStatus: string;
  expectedVersion: number;
}

export type RefundPreviewBody =
  | { resolutionType: 'FULL_REFUND'; expectedVersion: number }
  | {
      resolutionType: 'PARTIAL_REFUND';
      approvedRefundAmountMinor: string;
      postRefundAction: string;
      serviceProviderRefundRates: RefundReversalRate[];
      expectedVersion: number;
    };

export type DecisionBody =
  | {
      resolutionType: 'CONTINUE_SERVICE' | 'REJECT_APPEAL';
      liability: string;
      resolutionNote: string;
      expectedVersion: number;
    }
  | {
      resolutionType: 'FULL_REFUND';
      liability: string;
      resolutionNote: string;
      expectedVersion: number;
      previewPlanHash: string;
    }
  | {
      resolutionType: 'PARTIAL_REFUND';
      liability: string;
      resolutionNote: string;
      expectedVersion: number;
      approvedRefundAmountMinor: string;
      postRefundAction: string;
      serviceProviderRefundRates: RefundReversalRate[];
      previewPlanHash: string;
    };

export interface FinancialApprovalBody {
  decision: ApprovalDecision;
  planHash: string;
  reason: string;
  expectedVersion: number;
}

async function post<T>(
  path: string,
  operation: OperationName,
  body: unknown,
  idempotent: boolean,
): Promise<T> {
  const envelope = await adminRequest<ApiEnvelope<T> | undefined>(path, {
    method: 'POST',
    body,
    encryption: 'auto',
    operationId: operationIds[operation],
    idempotencyKey: idempotent ? newIdempotencyKey() : undefined,
  });
  return envelope?.data as T;
}

export const afterSales = {
  async list(
    query: AfterSalesListFilters & { page: number; pageSize: number },
    signal?: AbortSignal,
  ): Promise<PagedResult<AfterSaleCase>> {
    const envelope = await adminRequest<PagedEnvelope<AfterSaleCase>>(BASE, {
      encryption: 'auto',
      operationId: operationIds.afterSalesList,
      query: query as unknown as AdminQuery,
      signal,
    });
    return normalizePagedResult(envelope);
  },
  async detail(caseId: string, signal?: AbortSignal): Promise<AfterSaleCase> {
    const envelope = await adminRequest<ApiEnvelope<AfterSaleCase>>(casePath(caseId), {
      encryption: 'auto',
      operationId: operationIds.afterSalesDetail,
      signal,
    });
    return envelope.data;
  },
  accept: (caseId: string, body: AcceptBody) =>
    post<unknown>(casePath(caseId, '/accept'), 'afterSalesAccept', body, true),
  record: (caseId: string, body: RecordBody) =>
    post<unknown>(casePath(caseId, '/records'), 'afterSalesRecord', body, true),
  refundPreview: (caseId: string, body: RefundPreviewBody) =>
    post<RefundPreview>(casePath(caseId, '/refund-preview'), 'afterSalesRefundPreview', body, false),
  decision: (caseId: string, body: DecisionBody) =>
    post<unknown>(casePath(caseId, '/decision'), 'afterSalesDecision', body, true),
  financialApproval: (caseId: string, body: FinancialApprovalBody) =>
    post<unknown>(casePath(caseId, '/financial-approval'), 'afterSalesFinancialApproval', body, true),
};
