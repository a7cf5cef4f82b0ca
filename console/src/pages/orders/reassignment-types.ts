// The request records of the reassignment workbench as the server sends them.
import type {
  BusinessFile,
  OwnerReassignmentRequest,
  ProviderSummary,
  ServiceProviderChangeRequest,
} from './order-types';

export interface RequestOrder {
  documentId?: string;
  orderNo?: string;
  title?: string;
  status?: string;
}

export interface OwnerReassignmentRequestRow extends OwnerReassignmentRequest {
  status?: string;
  order?: RequestOrder | null;
  currentServiceProvider?: ProviderSummary | null;
  decisionReason?: string | null;
  withdrawReason?: string | null;
  respondedByNameSnapshot?: string | null;
  requestedAt?: string | null;
  respondedAt?: string | null;
  appliedAt?: string | null;
  withdrawnAt?: string | null;
}

export interface ServiceProviderChangeRequestRow extends ServiceProviderChangeRequest {
  version?: number;
  order?: RequestOrder | null;
  proposedDeadlineAt?: string | null;
  requestedByName?: string | null;
  responseNote?: string | null;
  respondedAt?: string | null;
  forcedReason?: string | null;
  forcedByName?: string | null;
}

export interface CollaborationRequestShare {
  serviceProviderId: string;
  serviceProvider?: ProviderSummary | null;
  rateBps: number;
  allocationStatus?: string | null;
}

export interface CollaborationRequest {
  documentId: string;
  requestNo?: string;
  version: number;
  requestType?: string;
  status?: string;
  order?: RequestOrder | null;
  requesterServiceProvider?: ProviderSummary | null;
  targetServiceProvider?: ProviderSummary | null;
  reason?: string | null;
  collaborationShares: CollaborationRequestShare[];
  attachments?: BusinessFile[];
  requestedAt?: string | null;
  expiresAt?: string | null;
  inviteeRespondedAt?: string | null;
  reviewedAt?: string | null;
  resolutionSource?: string | null;
  reviewedByName?: string | null;
  resolutionReason?: string | null;
}
