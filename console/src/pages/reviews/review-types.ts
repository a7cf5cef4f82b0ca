// The records and command bodies of the reviews module.
export type ReviewStatus = 'VISIBLE' | 'HIDDEN' | 'DELETED';
export type AppealStatus = 'PENDING' | 'UPHELD' | 'REJECTED';
export type AppealAction = 'DELETE' | 'MODIFY_RATING' | 'MODIFY_CONTENT' | 'MODIFY_BOTH';
export type AppealDecision = 'REJECT' | 'UPHOLD';

export interface ReviewRecord {
  documentId: string;
  version: number;
  orderId?: string | null;
  orderNo?: string | null;
  order?: { documentId?: string | null; orderNo?: string | null } | null;
  serviceProvider?: { displayName?: string | null; serviceProviderNo?: string | null } | null;
  owner?: { nickname?: string | null; ownerNo?: string | null } | null;
  isAnonymous: boolean;
  rating: number;
  content?: string | null;
  status: ReviewStatus | string;
  submittedAt: string;
}

export interface ReviewAppealRecord {
  documentId: string;
  appealNo: string;
  appealIndex?: number | null;
  version: number;
  status: AppealStatus | string;
  expectedAction?: AppealAction | string | null;
  reason?: string | null;
  originalRatingSnapshot?: number | null;
  originalContentSnapshot?: string | null;
  suggestedRating?: number | null;
  suggestedContent?: string | null;
  submittedAt: string;
  review?: {
    documentId?: string | null;
    order?: { documentId?: string | null; orderNo?: string | null } | null;
  } | null;
  serviceProvider?: { displayName?: string | null; serviceProviderNo?: string | null } | null;
  appliedAction?: AppealAction | string | null;
  resolvedRating?: number | null;
  resolvedContent?: string | null;
  decisionReason?: string | null;
  decidedByNameSnapshot?: string | null;
  decidedAt?: string | null;
}

export interface ReviewVisibilityBody {
  reason: string;
  status: 'HIDDEN' | 'VISIBLE';
  expectedVersion: number;
}
export interface ReviewDeleteBody {
  reason: string;
  expectedVersion: number;
}
export interface AppealDecisionBody {
  decision: AppealDecision;
  reason: string;
  expectedVersion: number;
  appliedAction?: AppealAction;
  resolvedRating?: number;
  resolvedContent?: string;
}
export interface ReviewWindowResetBody {
  expectedVersion: number;
  reason: string;
}
export interface ReviewWindowResetResult {
  reviewDeadlineAt: string;
  version?: number;
}
