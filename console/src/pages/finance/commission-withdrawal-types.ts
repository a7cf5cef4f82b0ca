// Commission plans, provider bindings and withdrawals as the server sends them; money is
// integer fen as text, rates are basis points.
import type { Payer } from './payment-center-types';

export type PlanStatus = 'ENABLED' | 'DISABLED';

export interface CommissionRatePlan {
  documentId: string;
  planCode: string;
  name: string;
  rateBps: number;
  status: PlanStatus | string;
  isDefault: boolean;
  version: number;
}

export interface EffectivePlan {
  documentId: string;
  name: string;
  planCode: string;
  rateBps: number;
  version: number;
}

export interface ServiceProviderRateBinding {
  serviceProviderId: string;
  serviceProviderNo: string;
  displayName: string;
  bindingType: string;
  commissionRatePlan: CommissionRatePlan | null;
  effectivePlan: EffectivePlan | null;
  profileVersion: number;
}

export interface PlanRequest {
  planCode?: string;
  name: string;
  rateBps: number;
  status: PlanStatus;
  isDefault: boolean;
  expectedVersion?: number;
}

export interface Withdrawal {
  documentId: string;
  withdrawalNo: string;
  version: number;
  status: string;
  approvalMode: string;
  approvalStage: string;
  requester: Payer | null;
  account: { accountNo?: string | null } | null;
  ownerType: string;
  amountMinor: string;
  feeAmountMinor: string;
  feeRateBpsSnapshot: number;
  netAmountMinor: string;
  payoutIdentityMasked: string;
  requestedAt: string;
  reviewedAt?: string | null;
  firstApprovedByNameSnapshot?: string | null;
  firstApprovedAt?: string | null;
  secondApprovedByNameSnapshot?: string | null;
  secondApprovedAt?: string | null;
  reviewedByNameSnapshot?: string | null;
  reviewNote?: string | null;
  paidAt?: string | null;
  failedAt?: string | null;
  channelTransferNo?: string | null;
  failureMessage?: string | null;
  failureCode?: string | null;
}

export type WithdrawalDecisionKind = 'approve' | 'second-approve' | 'reject';

export interface WithdrawalDecision {
  kind: WithdrawalDecisionKind;
  withdrawal: Withdrawal;
}
