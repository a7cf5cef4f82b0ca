// The settlement records, second approvals and batches as the server sends them; money is
// integer fen as text, rates basis points.
import type { BusinessFile } from '@/pages/orders/order-detail-model';

export interface ServiceProviderSettlement {
  documentId: string;
  settlementNo: string;
  orderNo: string;
  serviceProvider?: { displayName?: string | null; serviceProviderNo?: string | null } | null;
  orderBaseAmountMinor: string;
  collaborationRateBps: number | string;
  onboardingRateBps: number | string;
  baseAmountMinor: string;
  adjustmentAmountMinor: string;
  finalAmountMinor: string;
  status: string;
  financialApprovalStatus?: string | null;
  generatedAt?: string | null;
  settledAt?: string | null;
  automaticFreezeUntil?: string | null;
  manualFreezeUntil?: string | null;
  effectiveFreezeUntil?: string | null;
  canAdjust: boolean;
  canManageFreeze: boolean;
  version?: number | null;
}

export interface ReferralCommission {
  documentId: string;
  commissionNo: string;
  orderNo?: string | null;
  baseAmountMinor: string;
  rateBps?: number | string;
  finalAmountMinor: string;
  status: string;
  generatedAt?: string | null;
  settledAt?: string | null;
}

export interface FinancialApprovalTarget {
  businessNo?: string | null;
  status?: string | null;
  orderNo?: string | null;
  subject?: { name?: string | null; businessNo?: string | null } | null;
  currentAmountMinor?: string | null;
}

export interface FinancialApproval {
  documentId: string;
  approvalNo: string;
  version: number;
  targetType: string;
  targetDocumentId: string;
  target: FinancialApprovalTarget | null;
  status: string;
  beforeAmountMinor: string;
  deltaAmountMinor: string;
  afterAmountMinor: string;
  reasonCode?: string | null;
  reason?: string | null;
  firstApprovedByName?: string | null;
  firstApprovedByAdminId?: string | number | null;
  firstApprovedAt?: string | null;
  secondApprovedByName?: string | null;
  secondApprovedAt?: string | null;
  decisionReason?: string | null;
}

/** An adjustment's reply: a large one names the approval it waits for. */
export interface AdjustmentReply {
  financialApproval?: { documentId?: string | null } | null;
}

export interface AdjustmentRequest {
  beforeAmountMinor: string;
  deltaAmountMinor: string;
  reasonCode: string;
  reason: string;
}

export interface FreezeRequest {
  action: 'EXTEND' | 'RELEASE';
  freezeUntil: string | null;
  expectedVersion: number;
  reason: string;
}

export type BatchType = 'SERVICE_PROVIDER_LABOR' | 'REFERRAL';

export interface SettlementBatch {
  documentId: string;
  batchNo: string;
  batchType: BatchType | string;
  status: string;
  source?: string | null;
  recordCount: number;
  totalAmountMinor: string;
  settlementMethod?: string | null;
  createdAtBusiness?: string | null;
  createdByAdminId?: string | number | null;
  confirmedAt?: string | null;
  confirmedByAdminId?: string | number | null;
  voucher?: BusinessFile | null;
  remark?: string | null;
}

/** A member or candidate of a batch: either kind of record. */
export type BatchItem = ServiceProviderSettlement | ReferralCommission;
