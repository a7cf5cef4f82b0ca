// The after-sales centre's records as the admin API returns them.
import type { BusinessFile } from '@/pages/orders/order-detail-model';

export const AFTER_SALE_STATUSES = [
  'SUBMITTED',
  'ACCEPTED',
  'AWAITING_OWNER_EVIDENCE',
  'AWAITING_SERVICE_PROVIDER_EVIDENCE',
  'INVESTIGATING',
  'DECIDED',
  'AWAITING_SECOND_APPROVAL',
  'AWAITING_EXTERNAL_REFUND',
  'RESOLVED',
  'REJECTED',
  'CLOSED',
] as const;

export const AFTER_SALE_ISSUE_TYPES = [
  'DELIVERY_MISMATCH',
  'ACCOUNT_SECURITY',
  'PROGRESS_DISPUTE',
  'OVERDUE',
  'SERVICE_ATTITUDE',
  'OTHER',
] as const;

export const RECORD_TYPES = [
  'ADMIN_NOTE',
  'REQUEST_OWNER_EVIDENCE',
  'REQUEST_SERVICE_PROVIDER_EVIDENCE',
  'STATUS_CHANGE',
] as const;

export const RECORD_VISIBILITIES = [
  'ADMIN_ONLY',
  'ALL_PARTIES',
  'OWNER_ADMIN',
  'SERVICE_PROVIDER_ADMIN',
] as const;
export const ACCEPT_VISIBILITIES = ['ALL_PARTIES', 'ADMIN_ONLY'] as const;
export const RESOLUTIONS_WITHOUT_REFUND = ['CONTINUE_SERVICE', 'REJECT_APPEAL'] as const;
export const RESOLUTIONS_WITH_REFUND = ['PARTIAL_REFUND', 'FULL_REFUND'] as const;
export const LIABILITIES = ['OWNER', 'SERVICE_PROVIDER', 'PLATFORM', 'SHARED', 'UNDETERMINED'] as const;
export const POST_REFUND_ACTIONS = ['SETTLE_REMAINING', 'CONTINUE_SERVICE'] as const;
export const APPROVAL_DECISIONS = ['APPROVE', 'REJECT'] as const;

export type AfterSaleStatus = (typeof AFTER_SALE_STATUSES)[number];
export type Resolution =
  (typeof RESOLUTIONS_WITHOUT_REFUND)[number] | (typeof RESOLUTIONS_WITH_REFUND)[number];
export type ApprovalDecision = (typeof APPROVAL_DECISIONS)[number];

/** A business file on a record, with what the media preview needs. */
export interface AfterSaleFile extends BusinessFile {
  status?: string | null;
}

export interface AfterSaleRecord {
  documentId: string;
  recordType?: string | null;
  visibility?: string | null;
  actorName?: string | null;
  actorNameSnapshot?: string | null;
  createdAt?: string | null;
  content?: string | null;
  attachments?: AfterSaleFile[] | null;
}

export interface RefundPlan {
  status?: string | null;
  refundAmountMinor?: string | null;
  planHash?: string | null;
}

export interface AfterSaleCase {
  documentId: string;
  caseNo?: string | null;
  version?: number | null;
  status: string;
  orderNo?: string | null;
  issueType?: string | null;
  description?: string | null;
  owner?: { displayName?: string | null } | null;
  assignedAdminNameSnapshot?: string | null;
  openedAt?: string | null;
  acceptedAt?: string | null;
  records?: AfterSaleRecord[] | null;
  refundPlans?: RefundPlan[] | null;
}

export interface RefundPreview {
  orderNo?: string | null;
  refundAmountMinor?: string | null;
  settlementPoolBeforeMinor?: string | null;
  settlementPoolAfterMinor?: string | null;
  planHash: string;
}

export interface RefundRateEntry {
  id: string;
  serviceProviderNo: string;
  percent: string;
}

export interface RefundReversalRate {
  serviceProviderNo: string;
  rateBps: number;
}
