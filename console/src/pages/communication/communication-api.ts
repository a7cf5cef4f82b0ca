// The communication centre's calls and their cache keys. Commands carry an idempotency key:
// the caller's when a retry must not act twice, else a new one.
import type { QueryClient } from '@tanstack/react-query';
import { ApiError, adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { isRecord } from '@/lib/guards';
import { realtimeQueryKeys } from '@/realtime/query-keys';
import type {
  CommunicationAssignee,
  CommunicationCapabilities,
  Conversation,
  ConversationFilters,
  ConversationMessage,
  ConversationPage,
  DirectCreateMeta,
  DirectMessageResult,
  DirectTarget,
  MessageAttachment,
  MessagePage,
} from './communication-types';

export const COMMUNICATION_BASE = '/admin/communication-center/v1';
export const CONVERSATION_PAGE_SIZE = 50;
export const MESSAGE_PAGE_SIZE = 100;
export const ATTACHMENT_UPLOAD_TIMEOUT_MS = 180_000;

const segment = (value: string) => encodeURIComponent(value);
const conversationPath = (id: string) => `${COMMUNICATION_BASE}/conversations/${segment(id)}`;

export const communicationKeys = {
  family: realtimeQueryKeys.communication,
  capabilities: realtimeQueryKeys.capabilities,
  assignees: ['communication', 'assignees'] as const,
  queueSummary: realtimeQueryKeys.queueSummary,
  conversationLists: realtimeQueryKeys.conversations,
  conversations: (filters: ConversationFilters) => ['communication', 'conversations', filters] as const,
  conversation: realtimeQueryKeys.conversation,
  messages: realtimeQueryKeys.messages,
};

/** The queue summary and every conversation list; with an id, that conversation's detail too. */
export function invalidateCommunicationQueues(client: QueryClient, conversationId?: string): void {
  void client.invalidateQueries({ queryKey: communicationKeys.queueSummary });
  void client.invalidateQueries({ queryKey: communicationKeys.conversationLists });
  if (conversationId !== undefined)
    void client.invalidateQueries({ queryKey: communicationKeys.conversation(conversationId) });
}

async function read<T>(
  path: string,
  operationId: string,
  options: { query?: Record<string, string | number | boolean | undefined>; signal?: AbortSignal } = {},
): Promise<T> {
  const envelope = await adminRequest<ApiEnvelope<T>>(path, {
    encryption: 'auto',
    operationId,
    ...(options.query ? { query: options.query } : {}),
    ...(options.signal ? { signal: options.signal } : {}),
  });
  return envelope.data;
}

async function command<T>(
  path: string,
  operationId: string,
  body: unknown,
  idempotencyKey: string | undefined,
  signal?: AbortSignal,
): Promise<ApiEnvelope<T>> {
  return adminRequest<ApiEnvelope<T>>(path, {
    method: 'POST',
    body,
    encryption: 'auto',
    operationId,
    idempotencyKey: idempotencyKey ?? newIdempotencyKey(),
    ...(signal ? { signal } : {}),
  });
}

/** The conversation-list query of the applied filters: "ALL" and empty values stay out. */
export function conversationListQuery(
  filters: ConversationFilters,
  cursor: string | undefined,
): Record<string, string | number | boolean | undefined> {
  const q = filters.q.trim();
  return {
    cursor,
    limit: CONVERSATION_PAGE_SIZE,
    type: filters.type === 'ALL' ? undefined : filters.type,
    status: filters.status === 'ALL' ? undefined : filters.status,
    assigneeAdminId: filters.assigneeAdminId === 'ALL' ? undefined : filters.assigneeAdminId,
    unreadOnly: filters.unreadOnly ? true : undefined,
    q: q === '' ? undefined : q,
  };
}

export interface SendMessageBody {
  clientMessageId: string;
  text?: string;
  attachmentFileIds?: string[];
}

function messageBody(body: SendMessageBody): SendMessageBody {
  return {
    clientMessageId: body.clientMessageId,
    ...(body.text !== undefined ? { text: body.text } : {}),
    ...(body.attachmentFileIds && body.attachmentFileIds.length > 0
      ? { attachmentFileIds: body.attachmentFileIds }
      : {}),
  };
}

function replyInvalid(message: string): ApiError {
  return new ApiError({ status: 0, code: 'ADMIN_RESPONSE_INVALID', message });
}

export const communicationApi = {
  getCommunicationCapabilities: (signal?: AbortSignal) =>
    read<CommunicationCapabilities>(
      `${COMMUNICATION_BASE}/capabilities`,
      operationIds.communicationCapabilities,
      {
        signal,
      },
    ),
  getQueueSummary: (signal?: AbortSignal) =>
    read<Record<string, unknown>>(
      `${COMMUNICATION_BASE}/queue-summary`,
      operationIds.communicationQueueSummary,
      {
        signal,
      },
    ),
  listAssignees: (signal?: AbortSignal) =>
    read<CommunicationAssignee[]>(`${COMMUNICATION_BASE}/assignees`, operationIds.communicationAssignees, {
      signal,
    }),
  listConversations: (filters: ConversationFilters, cursor: string | undefined, signal?: AbortSignal) =>
    read<ConversationPage>(`${COMMUNICATION_BASE}/conversations`, operationIds.communicationConversations, {
      query: conversationListQuery(filters, cursor),
      signal,
    }),
  getConversation: (id: string, signal?: AbortSignal) =>
    read<Conversation>(conversationPath(id), operationIds.communicationConversation, { signal }),
  listMessages: (
    id: string,
    position: { cursor?: string; afterSequence?: number },
    limit: number,
    signal?: AbortSignal,
  ) =>
    read<MessagePage>(`${conversationPath(id)}/messages`, operationIds.communicationMessages, {
      query: { ...position, limit },
      signal,
    }),
  sendMessage: async (id: string, body: SendMessageBody, idempotencyKey?: string) =>
    (
      await command<ConversationMessage>(
        `${conversationPath(id)}/messages`,
        operationIds.communicationMessageSend,
        messageBody(body),
        idempotencyKey,
      )
    ).data,
  claimConversation: async (id: string, expectedVersion: number, idempotencyKey?: string) =>
    (
      await command<Conversation>(
        `${conversationPath(id)}/claim`,
        operationIds.communicationConversationClaim,
        {
          expectedVersion,
        },
        idempotencyKey,
      )
    ).data,
  transferConversation: async (
    id: string,
    body: { assigneeAdminId: string; expectedVersion: number; reason: string },
    idempotencyKey?: string,
  ) =>
    (
      await command<Conversation>(
        `${conversationPath(id)}/transfer`,
        operationIds.communicationConversationTransfer,
        body,
        idempotencyKey,
      )
    ).data,
  closeConversation: async (
    id: string,
    body: { expectedVersion: number; reason: string },
    idempotencyKey?: string,
  ) =>
    (
      await command<Conversation>(
        `${conversationPath(id)}/close`,
        operationIds.communicationConversationClose,
        body,
        idempotencyKey,
      )
    ).data,
  markConversationRead: async (
    id: string,
    readSequence: number,
    idempotencyKey?: string,
    signal?: AbortSignal,
  ) =>
    (
      await command<{ readSequence: number }>(
        `${conversationPath(id)}/read`,
        operationIds.communicationConversationRead,
        { readSequence },
        idempotencyKey,
        signal,
      )
    ).data,
  createDirectConversation: async (
    body: { targetBusinessId: string; subject?: string },
    idempotencyKey?: string,
  ): Promise<{ conversation: Conversation; meta: DirectCreateMeta }> => {
    const envelope = await command<Conversation>(
      `${COMMUNICATION_BASE}/direct-conversations`,
      operationIds.communicationDirectConversationCreate,
      body,
      idempotencyKey,
    );
    const meta: unknown = envelope.meta;
    if (!isRecord(meta) || typeof meta.created !== 'boolean' || typeof meta.reopened !== 'boolean')
      throw replyInvalid('创建一对一会话响应缺少 created/reopened 元数据');
    return { conversation: envelope.data, meta: { created: meta.created, reopened: meta.reopened } };
  },
  sendDirectConversationMessage: async (
    body: { targetBusinessId: string; subject?: string } & SendMessageBody,
    idempotencyKey?: string,
  ): Promise<DirectMessageResult> => {
    const envelope = await command<unknown>(
      `${COMMUNICATION_BASE}/direct-conversations/messages`,
      operationIds.communicationDirectConversationMessageCreate,
      {
        targetBusinessId: body.targetBusinessId,
        ...(body.subject !== undefined ? { subject: body.subject } : {}),
        ...messageBody(body),
      },
      idempotencyKey,
    );
    const data = isRecord(envelope.data) ? envelope.data : {};
    // The result's meta may travel beside the conversation and message or in the envelope.
    const meta = isRecord(data.meta) ? data.meta : isRecord(envelope.meta) ? envelope.meta : {};
    if (
      typeof meta.created !== 'boolean' ||
      typeof meta.reopened !== 'boolean' ||
      typeof meta.duplicate !== 'boolean' ||
      !isRecord(data.conversation) ||
      !isRecord(data.message)
    )
      throw replyInvalid('创建一对一会话并发送首条消息的响应缺少结果元数据');
    return {
      conversation: data.conversation as unknown as Conversation,
      message: data.message as unknown as ConversationMessage,
      meta: { created: meta.created, reopened: meta.reopened, duplicate: meta.duplicate },
    };
  },
  uploadCommunicationAttachment: async (file: File) =>
    (
      await adminRequest<ApiEnvelope<MessageAttachment>>(`${COMMUNICATION_BASE}/attachments`, {
        method: 'POST',
        encryption: 'auto',
        operationId: operationIds.communicationAttachmentUpload,
        multipartFile: file,
        timeout: ATTACHMENT_UPLOAD_TIMEOUT_MS,
      })
    ).data,
  deleteCommunicationAttachment: async (documentId: string) => {
    await adminRequest(`${COMMUNICATION_BASE}/attachments/${segment(documentId)}`, {
      method: 'DELETE',
      encryption: 'auto',
      operationId: operationIds.communicationAttachmentDelete,
    });
  },
  getAttachmentAccessUrl: (documentId: string) =>
    read<{ url: string }>(
      `${COMMUNICATION_BASE}/attachments/${segment(documentId)}/access-url`,
      operationIds.communicationAttachmentAccessUrl,
    ),
  lookupDirectTarget: (businessNo: string) =>
    read<DirectTarget>(`/esports/v1/users/${segment(businessNo)}`, operationIds.userLookup),
};

export type CommunicationApi = typeof communicationApi;

export const SEQUENCE_NOT_ADVANCING = '消息断线补偿序号没有向前推进';

/**
 * Every message after `sequence`, page by page. An empty last page ends the walk; an empty page
 * that claims more, or a page whose last item is not past the asked position, would loop forever.
 */
export async function fetchMessagesAfter(
  listMessages: (
    id: string,
    position: { afterSequence: number },
    limit: number,
    signal?: AbortSignal,
  ) => Promise<MessagePage>,
  conversationId: string,
  sequence: number,
  signal?: AbortSignal,
): Promise<{ latestSequence: number; messages: ConversationMessage[] }> {
  const messages: ConversationMessage[] = [];
  let after = sequence;
  for (;;) {
    const page = await listMessages(conversationId, { afterSequence: after }, MESSAGE_PAGE_SIZE, signal);
    const items = Array.isArray(page.items) ? page.items : [];
    const last = items.at(-1);
    if (last === undefined) {
      if (page.page?.hasMore) throw replyInvalid(SEQUENCE_NOT_ADVANCING);
      return { latestSequence: page.latestSequence, messages };
    }
    if (!(last.sequence > after)) throw replyInvalid(SEQUENCE_NOT_ADVANCING);
    messages.push(...items);
    if (!page.page?.hasMore) return { latestSequence: page.latestSequence, messages };
    after = last.sequence;
  }
}
