// The payment centre's records as the server sends them; money is integer fen as text.

export interface TransferParty {
  displayName: string;
  serviceProviderNo: string;
  accountNo: string;
}

export interface FundTransfer {
  documentId: string;
  transferNo: string;
  version: number;
  source: TransferParty;
  destination: TransferParty | null;
  amountMinor: string;
  dualApprovalThresholdMinorSnapshot: string;
  status: string;
  reason: string;
  decisionReason?: string | null;
  initiatedByAdminId: string | number;
  initiatedByAdminName: string;
  initiatedAt: string;
  reviewedByAdminName?: string | null;
}

export type DestinationType = 'SERVICE_PROVIDER' | 'PLATFORM';

export interface FundTransferRequest {
  sourceServiceProviderId: string;
  destinationType: DestinationType;
  destinationServiceProviderId?: string;
  amountMinor: string;
  reason: string;
  paymentPassword: string;
}

export interface PaymentPasswordStatus {
  configured: boolean;
  lockedUntil?: string | null;
}

export interface Payer {
  businessNo?: string | null;
  username?: string | null;
  accountType?: string | null;
}

export interface PaymentOrder {
  documentId: string;
  paymentNo: string;
  status: string;
  subjectSnapshot: string;
  scene: string;
  order: { orderNo: string; title: string } | null;
  payer: Payer | null;
  requestedChannel: string;
  channel: string;
  totalAmountMinor: string;
  amountMinor: string;
  balanceAmountMinor: string;
  externalAmountMinor: string;
  refundedAmountMinor: string;
  currency: string;
  initiatedAt: string;
  expiresAt?: string | null;
  paidAt?: string | null;
  closedAt?: string | null;
  lastRefundedAt?: string | null;
  lastNotifiedAt?: string | null;
  notifyCount: number;
  availableActions: string[];
  channelTradeNo?: string | null;
  failureMessage?: string | null;
  failureCode?: string | null;
}

export interface LedgerEntry {
  entryNo: string;
  entryType: string;
  description: string;
  account: { accountNo: string; ownerType: string } | null;
  availableDeltaMinor: string;
  frozenDeltaMinor: string;
  availableBalanceAfterMinor: string;
  frozenBalanceAfterMinor: string;
  businessType: string;
  businessNo: string;
  occurredAt: string;
}
