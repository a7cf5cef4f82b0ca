// The realtime contract on the console's side: the ticket reply and its connect URL, the
// frame envelope with the eight event types, and the small pure helpers of the client.
// Every frame is checked here before anything else in the console sees it.
import { adminRequest } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';

export const REALTIME_BASE_PATH = '/admin/communication-center/v1';

export const REALTIME_EVENT_TYPES = [
  'message.created',
  'conversation.updated',
  'read.updated',
  'notification.created',
  'notification.announcement.published',
  'notification.announcement.cancelled',
  'admin.permissions.changed',
  'system.error',
] as const;
export type RealtimeEventType = (typeof REALTIME_EVENT_TYPES)[number];

export const REALTIME_SERVER_ERROR_CODES = [
  'REALTIME_TICKET_INVALID',
  'REALTIME_TICKET_EXPIRED',
  'REALTIME_SYNC_REQUIRED',
  'REALTIME_ACCESS_REVOKED',
  'REALTIME_VALIDATION_UNAVAILABLE',
  'COMMUNICATION_MODULE_DISABLED',
  'INTERNAL_ERROR',
] as const;
export type RealtimeServerErrorCode = (typeof REALTIME_SERVER_ERROR_CODES)[number];

export interface RealtimeTicket {
  ticket: string;
  expiresAt: string;
  expiresInSeconds: number;
  websocketUrl: string;
}

export type ParticipantType = 'OWNER' | 'SERVICE_PROVIDER' | 'ADMIN' | 'SYSTEM';

export interface RealtimeAttachment {
  readonly documentId: string;
  readonly fileNo: string | null;
  readonly purpose: 'CHAT_ATTACHMENT';
  readonly status: string;
  readonly mediaType: 'IMAGE' | 'VIDEO' | 'DOCUMENT' | 'TEXT';
  readonly mimeType: string;
  readonly url: string | null;
  readonly originalFilename: string | null;
  readonly sizeBytes: string;
  readonly durationSeconds?: number | null;
  readonly width?: number | null;
  readonly height?: number | null;
  readonly codec?: string | null;
  readonly validationStatus: 'PENDING' | 'PASSED' | 'REJECTED';
  readonly expiresAt?: string | null;
}

export interface RealtimeMessage {
  readonly id: string;
  readonly conversationId: string;
  readonly sequence: number;
  readonly clientMessageId: string;
  readonly senderType: ParticipantType;
  readonly senderId: string;
  readonly senderNameSnapshot: string;
  readonly senderAvatarUrl: string | null;
  readonly type: 'TEXT' | 'MEDIA' | 'MIXED';
  readonly text: string | null;
  readonly attachments: readonly RealtimeAttachment[];
  readonly createdAt: string;
}

export interface RealtimeConversation {
  readonly id: string;
  readonly type: 'ORDER' | 'SUPPORT' | 'DIRECT';
  readonly status: 'OPEN' | 'READ_ONLY' | 'CLOSED';
  readonly orderNo: string | null;
  readonly directTargetType?: 'OWNER' | 'SERVICE_PROVIDER' | null;
  readonly directTargetBusinessId?: string | null;
  readonly originAdminId?: string | null;
  readonly originAdminName?: string | null;
  readonly assignmentSequence: number | null;
  readonly supportRound: number | null;
  readonly supportRoundOpenedAt: string | null;
  readonly assigneeAdminId: string | null;
  readonly assigneeAdminName: string | null;
  readonly closedAt: string | null;
  readonly closedByAdminId: string | null;
  readonly closeReason: string | null;
  readonly latestSequence: number;
  readonly lastMessagePreview?: string | null;
  readonly version: number;
  readonly updatedAt: string;
}

export interface RealtimeReadState {
  readonly conversationId: string;
  readonly participantType: ParticipantType;
  readonly participantId: string;
  readonly readSequence: number;
  readonly updatedAt: string;
}

export type NotificationKind = 'PERSONAL' | 'ANNOUNCEMENT';

export interface RealtimeNotification {
  readonly notificationId: string;
  readonly documentId: string;
  readonly kind: NotificationKind;
  readonly category: 'ORDER' | 'BALANCE' | 'MESSAGE' | 'SYSTEM';
  readonly eventType: string;
  readonly title: string;
  readonly summary: string;
  readonly resourceType: string | null;
  readonly resourceLabel: string | null;
  readonly resourceBusinessNo: string | null;
  readonly resourceDocumentId: string | null;
  readonly payload: Readonly<Record<string, unknown>>;
  readonly priority: 'LOW' | 'NORMAL' | 'HIGH';
  readonly read: boolean;
  readonly readAt: string | null;
  readonly occurredAt: string;
}

export interface RealtimeSystemError {
  readonly code: RealtimeServerErrorCode;
  readonly message: string;
  readonly retryable: boolean;
  readonly modeVersion?: number;
}

interface EventDataByType {
  'message.created': { readonly conversationId: string; readonly message: RealtimeMessage };
  'conversation.updated': RealtimeConversation;
  'read.updated': RealtimeReadState;
  'notification.created': RealtimeNotification;
  'notification.announcement.published': RealtimeNotification;
  'notification.announcement.cancelled': { readonly notificationId: string; readonly documentId: string };
  'admin.permissions.changed': { readonly reason: 'ROLE_ASSIGNMENT_CHANGED' | 'ROLE_PERMISSIONS_CHANGED' };
  'system.error': RealtimeSystemError;
}

export type RealtimeEnvelope = {
  [K in RealtimeEventType]: {
    readonly eventType: K;
    readonly eventId: string;
    readonly occurredAt: string;
    readonly requestId: string;
    readonly data: EventDataByType[K];
  };
}[RealtimeEventType];

export type RealtimeEventOf<K extends RealtimeEventType> = Extract<RealtimeEnvelope, { eventType: K }>;

export type RealtimeMalformedReason = 'INVALID_JSON' | 'INVALID_ENVELOPE' | 'INVALID_PAYLOAD';

export type RealtimeParseResult =
  | { readonly kind: 'ok'; readonly event: RealtimeEnvelope }
  | { readonly kind: 'unknown'; readonly eventType: string }
  | { readonly kind: 'malformed'; readonly eventType?: string; readonly reason: RealtimeMalformedReason };

export interface RealtimeErrorRecord {
  readonly at: string;
  readonly code: string;
  readonly message: string;
  readonly retryable: boolean;
}

export interface RealtimeEventSummary {
  readonly eventId: string;
  readonly eventType: RealtimeEventType;
  readonly occurredAt: string;
  readonly requestId: string;
  readonly conversationId?: string;
  readonly sequence?: number;
  readonly notificationId?: string;
  readonly errorCode?: string;
  readonly retryable?: boolean;
}

// ---- ticket ---------------------------------------------------------------------------------

export type RealtimeTicketErrorCode =
  | 'INSECURE_WEBSOCKET_URL'
  | 'INVALID_EXPIRY'
  | 'INVALID_TICKET'
  | 'INVALID_WEBSOCKET_URL'
  | 'UNSUPPORTED_WEBSOCKET_PROTOCOL';

export const REALTIME_TICKET_MESSAGES: Readonly<Record<RealtimeTicketErrorCode, string>> = {
  INSECURE_WEBSOCKET_URL: '生产实时连接必须使用 WSS',
  INVALID_EXPIRY: '实时连接票据失效时间无效',
  INVALID_TICKET: '实时连接票据无效',
  INVALID_WEBSOCKET_URL: '实时连接地址无效',
  UNSUPPORTED_WEBSOCKET_PROTOCOL: '实时连接地址协议无效',
};

export class RealtimeTicketError extends Error {
  override readonly name = 'RealtimeTicketError';
  constructor(
    readonly code: RealtimeTicketErrorCode,
    message: string = REALTIME_TICKET_MESSAGES[code],
  ) {
    super(message);
  }
}

export async function issueRealtimeTicket(signal?: AbortSignal): Promise<unknown> {
  const envelope = await adminRequest<ApiEnvelope<unknown>>(`${REALTIME_BASE_PATH}/realtime-ticket`, {
    method: 'POST',
    encryption: 'auto',
    operationId: operationIds.communicationRealtimeTicket,
    signal,
  });
  return envelope.data;
}

/** The connect URL of a ticket reply; throws a RealtimeTicketError for a reply that breaks the rules. */
export function validateRealtimeTicket(reply: unknown): string {
  const record = isPlainRecord(reply) ? reply : {};
  const { ticket, expiresAt, expiresInSeconds, websocketUrl } = record;
  if (typeof ticket !== 'string' || ticket.length < 32 || ticket.length > 512 || ticket.trim() !== ticket)
    throw new RealtimeTicketError('INVALID_TICKET');
  if (!isTimestamp(expiresAt)) throw new RealtimeTicketError('INVALID_EXPIRY');
  if (!isSafeInteger(expiresInSeconds) || expiresInSeconds < 10 || expiresInSeconds > 300)
    throw new RealtimeTicketError('INVALID_EXPIRY', '实时连接票据有效期无效');
  let url: URL;
  try {
    if (typeof websocketUrl !== 'string') throw new TypeError('not text');
    url = new URL(websocketUrl);
  } catch {
    throw new RealtimeTicketError('INVALID_WEBSOCKET_URL');
  }
  if (url.protocol !== 'ws:' && url.protocol !== 'wss:')
    throw new RealtimeTicketError('UNSUPPORTED_WEBSOCKET_PROTOCOL');
  url.searchParams.set('ticket', ticket);
  return url.toString();
}

// ---- field rules ----------------------------------------------------------------------------
// Every frame of a busy conversation passes through here, so the rules are built once, results
// are frozen as they are made (no second walk), and the common URL shape skips building a URL.

const TIMESTAMP = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:\d{2})$/;

function isTimestamp(value: unknown): value is string {
  return typeof value === 'string' && TIMESTAMP.test(value) && !Number.isNaN(Date.parse(value));
}

function isSafeInteger(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value);
}

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const proto: unknown = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** Raised inside the payload checks; caught once per frame. */
class Invalid extends Error {}

function fail(): never {
  throw new Invalid();
}

type Rule<T> = (value: unknown) => T;

function text(min: number, max = Infinity): Rule<string> {
  return (value) =>
    typeof value === 'string' && value.length >= min && value.length <= max ? value : fail();
}

function nullable<T>(rule: Rule<T>): Rule<T | null> {
  return (value) => (value === null ? null : rule(value));
}

function oneOf<const T extends string>(...values: readonly T[]): Rule<T> {
  return (value) => ((values as readonly unknown[]).includes(value) ? (value as T) : fail());
}

function integerAtLeast(min: number): Rule<number> {
  return (value) => (isSafeInteger(value) && value >= min ? value : fail());
}

const timestamp: Rule<string> = (value) => (isTimestamp(value) ? value : fail());
const boolean: Rule<boolean> = (value) => (typeof value === 'boolean' ? value : fail());
const id = text(1, 256);
const nullableId = nullable(id);
const nullableTimestamp = nullable(timestamp);

type Shape = ReadonlySet<string>;

function record(value: unknown, keys: Shape): Record<string, unknown> {
  if (!isPlainRecord(value)) fail();
  for (const key of Object.keys(value)) if (!keys.has(key)) fail();
  return value;
}

function required<T>(source: Record<string, unknown>, key: string, rule: Rule<T>): T {
  if (!Object.hasOwn(source, key)) fail();
  return rule(source[key]);
}

const HTTP_SCHEME = /^https?:/i;

function httpUrl(value: string, base?: string): boolean {
  if (value.trim() !== value) return false;
  // A scheme of http or https followed by ":" is what the URL would report; only whether it
  // parses is left to ask.
  if (HTTP_SCHEME.test(value)) return URL.canParse(value, base);
  try {
    const url = new URL(value, base);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

const avatarUrl: Rule<string> = (value) =>
  typeof value === 'string' && value.length >= 1 && httpUrl(value, 'https://placeholder.invalid/')
    ? value
    : fail();
const absoluteHttpUrl: Rule<string> = (value) =>
  typeof value === 'string' && httpUrl(value) ? value : fail();
const DECIMAL = /^(?:0|[1-9]\d*)$/;
const decimalText: Rule<string> = (value) =>
  typeof value === 'string' && DECIMAL.test(value) ? value : fail();
const nonNegativeFinite: Rule<number> = (value) =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : fail();

const PARTICIPANT = oneOf('OWNER', 'SERVICE_PROVIDER', 'ADMIN', 'SYSTEM');

const ATTACHMENT_KEYS: Shape = new Set([
  'documentId',
  'fileNo',
  'purpose',
  'status',
  'mediaType',
  'mimeType',
  'url',
  'originalFilename',
  'sizeBytes',
  'durationSeconds',
  'width',
  'height',
  'codec',
  'validationStatus',
  'expiresAt',
]);
const attachmentRules = {
  purpose: oneOf('CHAT_ATTACHMENT'),
  status: text(1, 100),
  mediaType: oneOf('IMAGE', 'VIDEO', 'DOCUMENT', 'TEXT'),
  mimeType: text(1, 200),
  url: nullable(absoluteHttpUrl),
  originalFilename: nullable(text(1, 255)),
  durationSeconds: nullable(nonNegativeFinite),
  dimension: nullable(integerAtLeast(1)),
  codec: nullable(text(1)),
  validationStatus: oneOf('PENDING', 'PASSED', 'REJECTED'),
};

function attachment(value: unknown): RealtimeAttachment {
  const source = record(value, ATTACHMENT_KEYS);
  const rules = attachmentRules;
  const parsed: Record<string, unknown> = {
    documentId: required(source, 'documentId', id),
    fileNo: Object.hasOwn(source, 'fileNo') ? nullableId(source.fileNo) : null,
    purpose: required(source, 'purpose', rules.purpose),
    status: required(source, 'status', rules.status),
    mediaType: required(source, 'mediaType', rules.mediaType),
    mimeType: required(source, 'mimeType', rules.mimeType),
    url: required(source, 'url', rules.url),
    originalFilename: required(source, 'originalFilename', rules.originalFilename),
    sizeBytes: required(source, 'sizeBytes', decimalText),
  };
  // The optional keys are carried only when present.
  if (Object.hasOwn(source, 'durationSeconds'))
    parsed.durationSeconds = rules.durationSeconds(source.durationSeconds);
  if (Object.hasOwn(source, 'width')) parsed.width = rules.dimension(source.width);
  if (Object.hasOwn(source, 'height')) parsed.height = rules.dimension(source.height);
  if (Object.hasOwn(source, 'codec')) parsed.codec = rules.codec(source.codec);
  parsed.validationStatus = required(source, 'validationStatus', rules.validationStatus);
  if (Object.hasOwn(source, 'expiresAt')) parsed.expiresAt = nullableTimestamp(source.expiresAt);
  return Object.freeze(parsed) as unknown as RealtimeAttachment;
}

const MESSAGE_KEYS: Shape = new Set([
  'id',
  'conversationId',
  'sequence',
  'clientMessageId',
  'senderType',
  'senderId',
  'senderNameSnapshot',
  'senderAvatarUrl',
  'type',
  'text',
  'attachments',
  'createdAt',
]);
const messageRules = {
  sequence: integerAtLeast(1),
  senderNameSnapshot: text(1, 200),
  senderAvatarUrl: nullable(avatarUrl),
  type: oneOf('TEXT', 'MEDIA', 'MIXED'),
  text: nullable(text(1, 2000)),
};

function attachmentList(value: unknown): readonly RealtimeAttachment[] {
  if (!Array.isArray(value) || value.length > 9) fail();
  const list = new Array<RealtimeAttachment>(value.length);
  for (let i = 0; i < value.length; i += 1) list[i] = attachment(value[i]);
  return Object.freeze(list);
}

function message(value: unknown): RealtimeMessage {
  const source = record(value, MESSAGE_KEYS);
  const rules = messageRules;
  const attachments = required(source, 'attachments', attachmentList);
  const parsed: RealtimeMessage = {
    id: required(source, 'id', id),
    conversationId: required(source, 'conversationId', id),
    sequence: required(source, 'sequence', rules.sequence),
    clientMessageId: required(source, 'clientMessageId', id),
    senderType: required(source, 'senderType', PARTICIPANT),
    senderId: required(source, 'senderId', id),
    senderNameSnapshot: required(source, 'senderNameSnapshot', rules.senderNameSnapshot),
    senderAvatarUrl: required(source, 'senderAvatarUrl', rules.senderAvatarUrl),
    type: required(source, 'type', rules.type),
    text: required(source, 'text', rules.text),
    attachments,
    createdAt: required(source, 'createdAt', timestamp),
  };
  const hasText = parsed.text !== null && parsed.text.length > 0;
  const hasAttachments = attachments.length > 0;
  const consistent =
    parsed.type === 'TEXT'
      ? hasText && !hasAttachments
      : parsed.type === 'MEDIA'
        ? hasAttachments && !hasText
        : hasText && hasAttachments;
  return consistent ? Object.freeze(parsed) : fail();
}

const CONVERSATION_KEYS: Shape = new Set([
  'id',
  'type',
  'status',
  'orderNo',
  'directTargetType',
  'directTargetBusinessId',
  'originAdminId',
  'originAdminName',
  'assignmentSequence',
  'supportRound',
  'supportRoundOpenedAt',
  'assigneeAdminId',
  'assigneeAdminName',
  'closedAt',
  'closedByAdminId',
  'closeReason',
  'latestSequence',
  'lastMessagePreview',
  'version',
  'updatedAt',
]);
const DIRECT_KEYS = [
  'directTargetType',
  'directTargetBusinessId',
  'originAdminId',
  'originAdminName',
] as const;
const conversationRules = {
  type: oneOf('ORDER', 'SUPPORT', 'DIRECT'),
  targetType: oneOf('OWNER', 'SERVICE_PROVIDER'),
  originAdminName: text(1, 120),
  status: oneOf('OPEN', 'READ_ONLY', 'CLOSED'),
  orderNo: nullable(text(1, 100)),
  counter: nullable(integerAtLeast(1)),
  assigneeAdminName: nullable(text(1, 200)),
  closeReason: nullable(text(1, 200)),
  latestSequence: integerAtLeast(0),
  lastMessagePreview: nullable(text(1, 120)),
  version: integerAtLeast(1),
};

function conversation(value: unknown): RealtimeConversation {
  const source = record(value, CONVERSATION_KEYS);
  const rules = conversationRules;
  const type = required(source, 'type', rules.type);
  const direct: Record<string, unknown> = {};
  if (type === 'DIRECT') {
    const targetType = required(source, 'directTargetType', rules.targetType);
    const pattern = targetType === 'OWNER' ? /^V\d{5,}$/ : /^D\d{5,}$/;
    direct.directTargetType = targetType;
    direct.directTargetBusinessId = required(source, 'directTargetBusinessId', (v) =>
      typeof v === 'string' && v.length <= 32 && pattern.test(v) ? v : fail(),
    );
    direct.originAdminId = required(source, 'originAdminId', id);
    direct.originAdminName = required(source, 'originAdminName', rules.originAdminName);
  } else {
    for (const key of DIRECT_KEYS) {
      if (!Object.hasOwn(source, key)) continue;
      if (source[key] !== null) fail();
      direct[key] = null;
    }
  }
  const preview = Object.hasOwn(source, 'lastMessagePreview')
    ? { lastMessagePreview: rules.lastMessagePreview(source.lastMessagePreview) }
    : {};
  return Object.freeze({
    id: required(source, 'id', id),
    type,
    status: required(source, 'status', rules.status),
    orderNo: required(source, 'orderNo', rules.orderNo),
    ...direct,
    assignmentSequence: required(source, 'assignmentSequence', rules.counter),
    supportRound: required(source, 'supportRound', rules.counter),
    supportRoundOpenedAt: required(source, 'supportRoundOpenedAt', nullableTimestamp),
    assigneeAdminId: required(source, 'assigneeAdminId', nullableId),
    assigneeAdminName: required(source, 'assigneeAdminName', rules.assigneeAdminName),
    closedAt: required(source, 'closedAt', nullableTimestamp),
    closedByAdminId: required(source, 'closedByAdminId', nullableId),
    closeReason: required(source, 'closeReason', rules.closeReason),
    latestSequence: required(source, 'latestSequence', rules.latestSequence),
    ...preview,
    version: required(source, 'version', rules.version),
    updatedAt: required(source, 'updatedAt', timestamp),
  });
}

const READ_STATE_KEYS: Shape = new Set([
  'conversationId',
  'participantType',
  'participantId',
  'readSequence',
  'updatedAt',
]);
const readSequence = integerAtLeast(0);

function readState(value: unknown): RealtimeReadState {
  const source = record(value, READ_STATE_KEYS);
  return Object.freeze({
    conversationId: required(source, 'conversationId', id),
    participantType: required(source, 'participantType', PARTICIPANT),
    participantId: required(source, 'participantId', id),
    readSequence: required(source, 'readSequence', readSequence),
    updatedAt: required(source, 'updatedAt', timestamp),
  });
}

export const NOTIFICATION_PAYLOAD_LIMIT = 8192;

function utf8Length(value: string): number {
  let bytes = 0;
  for (let i = 0; i < value.length; i += 1) {
    const unit = value.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < value.length) {
      const next = value.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    for (const member of Object.values(value)) deepFreeze(member);
    Object.freeze(value);
  }
  return value;
}

const payloadRule: Rule<Record<string, unknown>> = (value) => {
  if (!isPlainRecord(value)) fail();
  let json: string;
  try {
    json = JSON.stringify(value);
  } catch {
    fail();
  }
  if (json.length > NOTIFICATION_PAYLOAD_LIMIT || utf8Length(json) > NOTIFICATION_PAYLOAD_LIMIT) fail();
  return deepFreeze(JSON.parse(json) as Record<string, unknown>);
};

const NOTIFICATION_KEYS: Shape = new Set([
  'notificationId',
  'documentId',
  'kind',
  'category',
  'eventType',
  'title',
  'summary',
  'resourceType',
  'resourceLabel',
  'resourceBusinessNo',
  'resourceDocumentId',
  'payload',
  'priority',
  'read',
  'readAt',
  'occurredAt',
]);
const notificationRules = {
  resourceType: nullable(text(1, 100)),
  resourceLabel: nullable(text(1, 120)),
  category: oneOf('ORDER', 'BALANCE', 'MESSAGE', 'SYSTEM'),
  eventType: text(1, 120),
  title: text(1, 120),
  summary: text(1, 500),
  priority: oneOf('LOW', 'NORMAL', 'HIGH'),
};

/** An id of the form "<prefix><rest>" within the usual id bounds. */
function prefixedId(prefix: string): Rule<string> {
  return (value) => (typeof value === 'string' && value.startsWith(prefix) ? id(value) : fail());
}

function notification(kind: NotificationKind): Rule<RealtimeNotification> {
  const notificationId = prefixedId(`${kind}:`);
  const expectedKind = oneOf(kind);
  const rules = notificationRules;
  return (value) => {
    const source = record(value, NOTIFICATION_KEYS);
    const resourceType = required(source, 'resourceType', rules.resourceType);
    const read = required(source, 'read', boolean);
    const readAt = required(source, 'readAt', nullableTimestamp);
    if (read !== (readAt !== null)) fail();
    return Object.freeze({
      notificationId: required(source, 'notificationId', notificationId),
      documentId: required(source, 'documentId', id),
      kind: required(source, 'kind', expectedKind),
      category: required(source, 'category', rules.category),
      eventType: required(source, 'eventType', rules.eventType),
      title: required(source, 'title', rules.title),
      summary: required(source, 'summary', rules.summary),
      resourceType,
      resourceLabel: Object.hasOwn(source, 'resourceLabel')
        ? rules.resourceLabel(source.resourceLabel)
        : resourceType,
      resourceBusinessNo: required(source, 'resourceBusinessNo', nullableId),
      resourceDocumentId: required(source, 'resourceDocumentId', nullableId),
      payload: required(source, 'payload', payloadRule),
      priority: required(source, 'priority', rules.priority),
      read,
      readAt,
      occurredAt: required(source, 'occurredAt', timestamp),
    });
  };
}

const MESSAGE_CREATED_KEYS: Shape = new Set(['conversationId', 'message']);
const CANCELLED_KEYS: Shape = new Set(['notificationId', 'documentId']);
const PERMISSIONS_KEYS: Shape = new Set(['reason']);
const SYSTEM_ERROR_KEYS: Shape = new Set(['code', 'message', 'retryable', 'modeVersion']);
const announcementId = prefixedId('ANNOUNCEMENT:');
const permissionReason = oneOf('ROLE_ASSIGNMENT_CHANGED', 'ROLE_PERMISSIONS_CHANGED');
const serverErrorCode = oneOf(...REALTIME_SERVER_ERROR_CODES);
const errorText = text(1, 500);
const modeVersion = integerAtLeast(1);

const dataRules: { readonly [K in RealtimeEventType]: Rule<EventDataByType[K]> } = {
  'message.created': (value) => {
    const source = record(value, MESSAGE_CREATED_KEYS);
    const conversationId = required(source, 'conversationId', id);
    const parsed = required(source, 'message', message);
    return parsed.conversationId === conversationId
      ? Object.freeze({ conversationId, message: parsed })
      : fail();
  },
  'conversation.updated': conversation,
  'read.updated': readState,
  'notification.created': notification('PERSONAL'),
  'notification.announcement.published': notification('ANNOUNCEMENT'),
  'notification.announcement.cancelled': (value) => {
    const source = record(value, CANCELLED_KEYS);
    return Object.freeze({
      notificationId: required(source, 'notificationId', announcementId),
      documentId: required(source, 'documentId', id),
    });
  },
  'admin.permissions.changed': (value) => {
    const source = record(value, PERMISSIONS_KEYS);
    return Object.freeze({ reason: required(source, 'reason', permissionReason) });
  },
  'system.error': (value) => {
    const source = record(value, SYSTEM_ERROR_KEYS);
    const parsed: { -readonly [K in keyof RealtimeSystemError]: RealtimeSystemError[K] } = {
      code: required(source, 'code', serverErrorCode),
      message: required(source, 'message', errorText),
      retryable: required(source, 'retryable', boolean),
    };
    if (Object.hasOwn(source, 'modeVersion')) parsed.modeVersion = modeVersion(source.modeVersion);
    return Object.freeze(parsed);
  },
};

// ---- frames ---------------------------------------------------------------------------------

export const REALTIME_FRAME_LIMIT = 65_536;

const malformed = (reason: RealtimeMalformedReason, eventType?: string): RealtimeParseResult =>
  Object.freeze(
    eventType === undefined ? { kind: 'malformed', reason } : { kind: 'malformed', eventType, reason },
  );

const EVENT_TYPES: ReadonlySet<string> = new Set(REALTIME_EVENT_TYPES);

function isEventType(value: string): value is RealtimeEventType {
  return EVENT_TYPES.has(value);
}

/** Checks one WebSocket frame (text, or a value that is already a record); never throws. */
export function parseRealtimeFrame(frame: unknown): RealtimeParseResult {
  let value: unknown = frame;
  if (typeof frame === 'string') {
    // Both counts come before parsing: a huge frame is never handed to the JSON parser.
    if (frame.length > REALTIME_FRAME_LIMIT) return malformed('INVALID_ENVELOPE');
    if (frame.length * 3 > REALTIME_FRAME_LIMIT && utf8Length(frame) > REALTIME_FRAME_LIMIT)
      return malformed('INVALID_ENVELOPE');
    try {
      value = JSON.parse(frame);
    } catch {
      return malformed('INVALID_JSON');
    }
  }
  if (!isPlainRecord(value)) return malformed('INVALID_ENVELOPE');
  const { eventType } = value;
  if (typeof eventType !== 'string') return malformed('INVALID_ENVELOPE');
  if (!isEventType(eventType)) return Object.freeze({ kind: 'unknown', eventType });
  try {
    const eventId = id(value.eventId);
    const occurredAt = timestamp(value.occurredAt);
    const requestId = id(value.requestId);
    if (!isPlainRecord(value.data)) return malformed('INVALID_ENVELOPE', eventType);
    let data: unknown;
    try {
      data = dataRules[eventType](value.data);
    } catch (error) {
      if (error instanceof Invalid) return malformed('INVALID_PAYLOAD', eventType);
      throw error;
    }
    // Every record in `data` was frozen when it was made.
    const event = Object.freeze({ eventType, eventId, occurredAt, requestId, data }) as RealtimeEnvelope;
    return Object.freeze({ kind: 'ok', event });
  } catch {
    return malformed('INVALID_ENVELOPE', eventType);
  }
}

export function realtimeEventSummary(event: RealtimeEnvelope): RealtimeEventSummary {
  const base = {
    eventId: event.eventId,
    eventType: event.eventType,
    occurredAt: event.occurredAt,
    requestId: event.requestId,
  };
  switch (event.eventType) {
    case 'message.created':
      return {
        ...base,
        conversationId: event.data.message.conversationId,
        sequence: event.data.message.sequence,
      };
    case 'conversation.updated':
      return { ...base, conversationId: event.data.id };
    case 'read.updated':
      return { ...base, conversationId: event.data.conversationId, sequence: event.data.readSequence };
    case 'notification.created':
    case 'notification.announcement.published':
    case 'notification.announcement.cancelled':
      return { ...base, notificationId: event.data.notificationId };
    case 'system.error':
      return { ...base, errorCode: event.data.code, retryable: event.data.retryable };
    case 'admin.permissions.changed':
      return base;
  }
}

// ---- backoff and error texts ----------------------------------------------------------------

export const REALTIME_MAX_DELAY_MS = 15_000;

export function realtimeBackoff(attempt: number, random: number): number {
  const base = Math.min(1000 * 2 ** Math.max(0, attempt), REALTIME_MAX_DELAY_MS);
  const r = Number.isNaN(random) ? 0 : Math.min(Math.max(random, 0), 1);
  const jitter = Math.floor(r * Math.min(1000, base / 4));
  return Math.min(base + jitter, REALTIME_MAX_DELAY_MS);
}

export const REALTIME_FALLBACK_MESSAGE = '实时连接暂时不可用';

function errorField(error: unknown, key: string): unknown {
  return typeof error === 'object' && error !== null ? (error as Record<string, unknown>)[key] : undefined;
}

export function realtimeErrorCode(error: unknown): string {
  const code = errorField(error, 'code');
  return typeof code === 'string' && code !== '' ? code : 'REALTIME_CONNECT_FAILED';
}

export function realtimeErrorStatus(error: unknown): number {
  const status = errorField(error, 'status');
  return typeof status === 'number' ? status : 0;
}

export function realtimeRetryHint(error: unknown): number {
  const hint = errorField(error, 'retryAfterMs');
  return typeof hint === 'number' && hint > 0 ? hint : 0;
}

export function isRealtimeTicketCode(code: string): code is RealtimeTicketErrorCode {
  return Object.hasOwn(REALTIME_TICKET_MESSAGES, code);
}

function isServerCode(code: string): boolean {
  return (REALTIME_SERVER_ERROR_CODES as readonly string[]).includes(code);
}

const URL_RUN = /\b(?:https?|wss?):\/\/\S*/gi;
const TICKET_PARAMETER = /([?&]ticket=)[^&\s]*/gi;

export function redactRealtimeText(value: string): string {
  return value.replace(URL_RUN, '[已隐藏连接地址]').replace(TICKET_PARAMETER, '$1[已隐藏]').slice(0, 240);
}

export function realtimeErrorMessage(error: unknown): string {
  const code = realtimeErrorCode(error);
  if (isRealtimeTicketCode(code)) return REALTIME_TICKET_MESSAGES[code];
  const message = errorField(error, 'message');
  // Only a frame's own message: an HTTP failure that shares a code (a 500 is "INTERNAL_ERROR")
  // still shows the fixed text.
  if (isServerCode(code) && realtimeErrorStatus(error) === 0 && typeof message === 'string' && message !== '')
    return redactRealtimeText(message);
  return REALTIME_FALLBACK_MESSAGE;
}

export function realtimeErrorRecord(error: unknown, at: string, retryable: boolean): RealtimeErrorRecord {
  return Object.freeze({
    at,
    code: realtimeErrorCode(error),
    message: realtimeErrorMessage(error),
    retryable,
  });
}
