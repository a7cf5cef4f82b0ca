// Shapes of the communication centre's replies, as the page reads them.
import type { CapabilitiesMode } from '@/realtime/communication-calls';

export type ConversationType = 'ORDER' | 'SUPPORT' | 'DIRECT';
export type ConversationStatus = 'OPEN' | 'READ_ONLY' | 'CLOSED';
export type DirectAccessMode = 'PER_ADMIN_ISOLATED' | 'SHARED_VISIBLE';
export type MediaType = 'IMAGE' | 'VIDEO' | 'DOCUMENT' | 'TEXT';

export interface ConversationCounterpart {
  participantType: string;
  participantId: string | null;
  profileId: string | null;
  businessId: string | null;
  displayName: string | null;
}

export interface ParticipantReadState {
  participantType: string;
  participantId: string;
  readSequence: number;
}

export interface Conversation {
  id: string;
  type: ConversationType;
  status: ConversationStatus;
  version: number;
  orderId: string | null;
  orderNo: string | null;
  subject: string | null;
  counterpart: ConversationCounterpart | null;
  directTargetType?: string | null;
  directTargetBusinessId?: string | null;
  originAdminId?: string | null;
  originAdminName?: string | null;
  assigneeAdminId: string | null;
  assigneeAdminName: string | null;
  latestSequence: number;
  readSequence: number;
  unreadCount: number;
  participantReadStates?: ParticipantReadState[];
  lastMessagePreview?: string | null;
  lastMessageSenderName?: string | null;
  createdAt?: string;
  updatedAt?: string;
  closedAt?: string | null;
  closedByAdminId?: string | null;
  closeReason?: string | null;
  assignmentSequence?: number | null;
  supportRound?: number | null;
  supportRoundOpenedAt?: string | null;
}

export interface MessageAttachment {
  documentId: string;
  mediaType: MediaType;
  mimeType: string;
  originalFilename?: string | null;
  sizeBytes: number | string;
  width?: number | null;
  height?: number | null;
  url?: string | null;
  validationStatus?: string;
}

export interface ConversationMessage {
  id: string;
  conversationId: string;
  sequence: number;
  clientMessageId: string;
  senderType: string;
  senderId: string;
  senderNameSnapshot?: string | null;
  senderAvatarUrl?: string | null;
  text?: string | null;
  attachments?: readonly MessageAttachment[];
  createdAt?: string;
}

export interface PageInfo {
  nextCursor: string | null;
  hasMore: boolean;
}

export interface ConversationPage {
  items: Conversation[];
  page: PageInfo;
}

export interface MessagePage {
  items: ConversationMessage[];
  page: PageInfo;
  latestSequence: number;
}

export interface CommunicationCapabilities {
  mode: CapabilitiesMode;
  directConversationAccessMode?: DirectAccessMode;
  messageMaxLength?: number;
  messageAttachmentMaxCount?: number;
  messageVideoMaxCount?: number;
  allowedAttachmentTypes?: MediaType[];
  [field: string]: unknown;
}

export interface CommunicationAssignee {
  adminId: string;
  displayName: string;
}

export type FilterChoice<T extends string> = 'ALL' | T;

export interface ConversationFilters {
  type: FilterChoice<ConversationType>;
  status: FilterChoice<ConversationStatus>;
  /** "ALL", "UNASSIGNED" or an admin id. */
  assigneeAdminId: string;
  unreadOnly: boolean;
  q: string;
}

export interface DirectTarget {
  businessNo: string;
  accountType: string;
  profile?: { displayName?: string | null; nickname?: string | null; blocked?: boolean | null } | null;
  blocked?: boolean | null;
}

export interface DirectCreateMeta {
  created: boolean;
  reopened: boolean;
}

export interface DirectMessageResult {
  conversation: Conversation;
  message: ConversationMessage;
  meta: DirectCreateMeta & { duplicate: boolean };
}
