// The order area's records as the server sends them. Fields are optional where a reply may
// leave them out; the models read them defensively.

export interface ProviderSummary {
  documentId: string;
  displayName?: string | null;
  serviceProviderNo?: string | null;
  avatarUrl?: string | null;
  averageRating?: number | string | null;
  completedOrderCount?: number | null;
}

export interface OwnerSummary {
  nickname?: string | null;
  displayName?: string | null;
  avatarUrl?: string | null;
  ownerNo?: string | null;
}

export interface ServiceProviderParticipant {
  serviceProvider?: ProviderSummary | null;
  status?: string;
  isLead?: boolean;
  participationType?: string;
  joinedAt?: string | null;
  leftAt?: string | null;
}

export interface SettlementPreviewAllocation {
  serviceProvider?: ProviderSummary | null;
  collaborationRateBps?: number;
  afterSaleCountEnabled?: boolean;
  participationType?: string;
  status?: string;
}

export interface PendingServiceProviderInvitation {
  documentId: string;
  version: number;
  invitationType?: string;
  status?: string;
  targetServiceProvider?: ProviderSummary | null;
  requestedAt?: string | null;
  expiresAt?: string | null;
}

export interface OrderRecord {
  documentId: string;
  orderNo: string;
  title?: string;
  version: number;
  status: string;
  progressPercent?: number;
  availableActions?: unknown;
  owner?: OwnerSummary | null;
  designatedServiceProvider?: ProviderSummary | null;
  assignedServiceProvider?: ProviderSummary | null;
  serviceProviderParticipants?: ServiceProviderParticipant[];
  settlementPreview?: { allocations?: SettlementPreviewAllocation[] } | null;
  /** The owner's review: null (or absent) while the order has none. */
  review?: { id: string; rating: number; status: string } | null;
  pendingServiceProviderInvitation?: PendingServiceProviderInvitation | null;
  [field: string]: unknown;
}

export interface CollaborationShare {
  serviceProviderId: string;
  rateBps: number;
  afterSaleCountEnabled: boolean;
}

export interface ServiceProviderOption extends ProviderSummary {
  availableForBooking?: boolean;
}

export interface DispatchCandidate {
  serviceProvider: ProviderSummary;
  activeOrderCount?: number;
}

export interface ServiceProviderChangeRequest {
  documentId: string;
  requestNo?: string;
  status?: string;
  orderId?: string;
  order?: { orderNo?: string } | null;
  originalDesignatedServiceProvider?: ProviderSummary | null;
  proposedServiceProvider?: ProviderSummary | null;
  reason?: string;
  requestedAt?: string | null;
  expiresAt?: string | null;
  forcedAt?: string | null;
}

export interface OwnerReassignmentRequest {
  documentId: string;
  version: number;
  requestNo?: string;
  order?: { documentId?: string; orderNo?: string } | null;
  owner?: OwnerSummary | null;
  preferredServiceProvider?: ProviderSummary | null;
  reason?: string;
}

export interface BusinessFile {
  documentId: string;
  fileNo?: string;
  mediaType?: string;
  mimeType?: string;
  sizeBytes?: string | number;
}
