// The channel's immutable snapshot: status, last error, latest messages and projections,
// counters. Every change replaces the snapshot, so readers compare by identity.
import {
  realtimeEventSummary,
  redactRealtimeText,
  type RealtimeEnvelope,
  type RealtimeErrorRecord,
  type RealtimeEventSummary,
  type RealtimeMessage,
  type RealtimeNotification,
} from './protocol';

export type RealtimeStatus =
  'IDLE' | 'CONNECTING' | 'CONNECTED' | 'DEGRADED' | 'OFFLINE' | 'BLOCKED' | 'DISABLED';

export interface ConversationProjection {
  readonly latestSequence: number;
  readonly updatedAt: string;
  readonly version: number;
}

export interface RealtimeStats {
  readonly receivedEvents: number;
  readonly deduplicatedEvents: number;
  readonly malformedEvents: number;
  readonly unknownEvents: number;
  readonly reconnects: number;
}

export interface RealtimeConnectionSnapshot {
  readonly status: RealtimeStatus;
  readonly identityKey: string | null;
  readonly connectionEpoch: number;
  readonly connectedAt: string | null;
  readonly lastDisconnectedAt: string | null;
  readonly lastError: RealtimeErrorRecord | null;
  readonly reconnectAttempt: number;
}

export interface RealtimeSnapshot extends RealtimeConnectionSnapshot {
  readonly lastEvent: RealtimeEventSummary | null;
  readonly latestMessage: RealtimeMessage | null;
  readonly latestMessagesByConversation: ReadonlyMap<string, RealtimeMessage>;
  readonly conversationProjections: ReadonlyMap<string, ConversationProjection>;
  readonly readSequences: ReadonlyMap<string, number>;
  readonly latestNotification: RealtimeNotification | null;
  readonly stats: RealtimeStats;
}

export type ConnectionFields = Partial<
  Pick<RealtimeConnectionSnapshot, 'status' | 'lastDisconnectedAt' | 'lastError' | 'reconnectAttempt'>
>;

export const LATEST_MESSAGE_LIMIT = 100;
export const PROJECTION_LIMIT = 500;
export const READ_SEQUENCE_LIMIT = 250;

const CONNECTION_KEYS = [
  'status',
  'identityKey',
  'connectionEpoch',
  'connectedAt',
  'lastDisconnectedAt',
  'lastError',
  'reconnectAttempt',
] as const;

/** A copy of the map with the key set; past the bound the oldest key leaves. */
export function setBounded<K, V>(map: ReadonlyMap<K, V>, key: K, value: V, bound: number): ReadonlyMap<K, V> {
  const next = new Map(map);
  next.set(key, value);
  if (next.size > bound) next.delete(next.keys().next().value as K);
  return next;
}

export function readSequenceKey(
  conversationId: string,
  participantType: string,
  participantId: string,
): string {
  return `${conversationId}\u0000${participantType}\u0000${participantId}`;
}

function initialSnapshot(identityKey: string | null): RealtimeSnapshot {
  return Object.freeze({
    status: 'IDLE',
    identityKey,
    connectionEpoch: 0,
    connectedAt: null,
    lastDisconnectedAt: null,
    lastError: null,
    reconnectAttempt: 0,
    lastEvent: null,
    latestMessage: null,
    latestMessagesByConversation: new Map(),
    conversationProjections: new Map(),
    readSequences: new Map(),
    latestNotification: null,
    stats: Object.freeze({
      receivedEvents: 0,
      deduplicatedEvents: 0,
      malformedEvents: 0,
      unknownEvents: 0,
      reconnects: 0,
    }),
  });
}

function connectionOf(snapshot: RealtimeSnapshot): RealtimeConnectionSnapshot {
  const view: Record<string, unknown> = {};
  for (const key of CONNECTION_KEYS) view[key] = snapshot[key];
  return Object.freeze(view) as unknown as RealtimeConnectionSnapshot;
}

export class RealtimeStore {
  private snapshot = initialSnapshot(null);
  private connection = connectionOf(this.snapshot);
  private readonly listeners = new Set<() => void>();

  readonly getSnapshot = (): RealtimeSnapshot => this.snapshot;
  readonly getConnectionSnapshot = (): RealtimeConnectionSnapshot => this.connection;

  readonly subscribe = (listener: () => void): (() => void) => {
    // A wrapper per call, so subscribing the same function twice gives two listeners.
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };

  reset(identityKey: string | null): void {
    this.publish(initialSnapshot(identityKey));
  }

  updateConnection(fields: ConnectionFields): void {
    this.patch(fields);
  }

  markConnected(at: string): void {
    this.patch({
      status: 'CONNECTED',
      connectedAt: at,
      connectionEpoch: this.snapshot.connectionEpoch + 1,
      lastError: null,
      reconnectAttempt: 0,
    });
  }

  recordReconnect(attempt: number): void {
    this.patch({ reconnectAttempt: attempt, stats: this.bump('reconnects') });
  }

  recordDuplicate(): void {
    this.patch({ stats: this.bump('deduplicatedEvents') });
  }

  recordMalformed(): void {
    this.patch({ stats: this.bump('malformedEvents') });
  }

  recordUnknown(): void {
    this.patch({ stats: this.bump('unknownEvents') });
  }

  clearNotificationProjection(): void {
    if (this.snapshot.latestNotification !== null) this.patch({ latestNotification: null });
  }

  recordEvent(event: RealtimeEnvelope, inboxAllowed: boolean): void {
    const current = this.snapshot;
    const changes: Partial<Record<keyof RealtimeSnapshot, unknown>> = {};
    switch (event.eventType) {
      case 'message.created': {
        const { message } = event.data;
        const previous = current.latestMessagesByConversation.get(message.conversationId);
        if (!previous || message.sequence > previous.sequence) {
          changes.latestMessagesByConversation = setBounded(
            current.latestMessagesByConversation,
            message.conversationId,
            message,
            LATEST_MESSAGE_LIMIT,
          );
          changes.latestMessage = message;
        }
        break;
      }
      case 'conversation.updated': {
        const { id, latestSequence, updatedAt, version } = event.data;
        const previous = current.conversationProjections.get(id);
        if (!previous || version > previous.version) {
          const projection = Object.freeze({
            latestSequence: Math.max(previous?.latestSequence ?? 0, latestSequence),
            updatedAt,
            version,
          });
          changes.conversationProjections = setBounded(
            current.conversationProjections,
            id,
            projection,
            PROJECTION_LIMIT,
          );
        }
        break;
      }
      case 'read.updated': {
        const { conversationId, participantType, participantId, readSequence } = event.data;
        const key = readSequenceKey(conversationId, participantType, participantId);
        if (readSequence > (current.readSequences.get(key) ?? 0))
          changes.readSequences = setBounded(current.readSequences, key, readSequence, READ_SEQUENCE_LIMIT);
        break;
      }
      case 'notification.created':
      case 'notification.announcement.published':
        if (inboxAllowed) changes.latestNotification = event.data;
        break;
      case 'notification.announcement.cancelled':
        if (current.latestNotification?.notificationId === event.data.notificationId)
          changes.latestNotification = null;
        break;
      case 'system.error':
        changes.lastError = Object.freeze({
          at: event.occurredAt,
          code: event.data.code,
          message: redactRealtimeText(event.data.message),
          retryable: event.data.retryable,
        });
        break;
      case 'admin.permissions.changed':
        break;
    }
    changes.lastEvent = Object.freeze(realtimeEventSummary(event));
    changes.stats = this.bump('receivedEvents');
    this.patch(changes);
  }

  private bump(key: keyof RealtimeStats): RealtimeStats {
    const { stats } = this.snapshot;
    return Object.freeze({ ...stats, [key]: stats[key] + 1 });
  }

  private patch(changes: Partial<Record<keyof RealtimeSnapshot, unknown>>): void {
    this.publish(Object.freeze({ ...this.snapshot, ...changes }) as RealtimeSnapshot);
  }

  private publish(next: RealtimeSnapshot): void {
    this.snapshot = next;
    if (CONNECTION_KEYS.some((key) => next[key] !== this.connection[key]))
      this.connection = connectionOf(next);
    for (const listener of [...this.listeners]) listener();
  }
}
