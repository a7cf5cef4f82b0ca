// Valid frames of every event type, for tests to break one field at a time.
let counter = 0;

export function message(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 'm-1',
    conversationId: 'c-1',
    sequence: 1,
    clientMessageId: 'client-1',
    senderType: 'OWNER',
    senderId: 'V10001',
    senderNameSnapshot: '老板一号',
    senderAvatarUrl: null,
    type: 'TEXT',
    text: '你好',
    attachments: [],
    createdAt: '2026-01-05T09:07:00.000Z',
    ...overrides,
  };
}

export function attachment(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    documentId: 'file-1',
    purpose: 'CHAT_ATTACHMENT',
    status: 'READY',
    mediaType: 'IMAGE',
    mimeType: 'image/png',
    url: 'https://files.example.test/a.png',
    originalFilename: 'a.png',
    sizeBytes: '2048',
    width: 640,
    height: 480,
    validationStatus: 'PASSED',
    ...overrides,
  };
}

export function conversation(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 'c-1',
    type: 'ORDER',
    status: 'OPEN',
    orderNo: 'O202601050001',
    assignmentSequence: null,
    supportRound: null,
    supportRoundOpenedAt: null,
    assigneeAdminId: null,
    assigneeAdminName: null,
    closedAt: null,
    closedByAdminId: null,
    closeReason: null,
    latestSequence: 3,
    version: 2,
    updatedAt: '2026-01-05T09:07:00.000Z',
    ...overrides,
  };
}

export function notification(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    notificationId: 'PERSONAL:n-1',
    documentId: 'n-1',
    kind: 'PERSONAL',
    category: 'ORDER',
    eventType: 'order.dispatched',
    title: '订单已派单',
    summary: '订单 O202601050001 已派给打手',
    resourceType: 'order',
    resourceBusinessNo: 'O202601050001',
    resourceDocumentId: 'order-1',
    payload: { orderNo: 'O202601050001' },
    priority: 'NORMAL',
    read: false,
    readAt: null,
    occurredAt: '2026-01-05T09:07:00.000Z',
    ...overrides,
  };
}

export function frame(eventType: string, data: unknown, overrides: Record<string, unknown> = {}) {
  counter += 1;
  return {
    eventType,
    eventId: `e-${counter}`,
    occurredAt: '2026-01-05T09:07:00.123Z',
    requestId: `r-${counter}`,
    data,
    ...overrides,
  };
}

export const messageFrame = (
  msg: Record<string, unknown> = message(),
  overrides: Record<string, unknown> = {},
) => frame('message.created', { conversationId: msg.conversationId, message: msg }, overrides);

export const systemErrorFrame = (code: string, retryable: boolean, message = '实时连接需要重新同步') =>
  frame('system.error', { code, message, retryable });
