// Joins the client and the store: filters events by permission, detects sequence and version
// gaps, fans events out to subscribers and handlers and reconciliation requests to reconcilers.
import {
  RealtimeClient,
  type CommunicationMode,
  type RealtimeEnvironment,
  type ReconcileDetail,
  type ReconcileReason,
  type TelemetryRecord,
} from './client';
import type { RealtimeEnvelope, RealtimeEventType } from './protocol';
import { RealtimeStore, type RealtimeConnectionSnapshot, type RealtimeSnapshot } from './store';

export type RealtimeEventListener = (event: RealtimeEnvelope) => unknown;
export type RealtimeReconciler = (reason: ReconcileReason, detail?: ReconcileDetail) => unknown;
export type EventTypeFilter = RealtimeEventType | readonly RealtimeEventType[] | null | undefined;

export interface RealtimeHandler {
  readonly id: string;
  readonly eventTypes?: readonly RealtimeEventType[];
  handle(event: RealtimeEnvelope): unknown;
}

export type HandlerErrorScope = 'event-subscriber' | 'event-handler' | 'reconciler';

export interface RealtimeHubOptions extends RealtimeEnvironment {
  authorizeEvent(eventType: RealtimeEventType): boolean;
  onAccessRevoked(): unknown;
  reportHandlerError(scope: HandlerErrorScope, error: unknown, context: Record<string, unknown>): void;
}

const ANNOUNCEMENT_TYPES: ReadonlySet<RealtimeEventType> = new Set([
  'notification.announcement.published',
  'notification.announcement.cancelled',
]);

function typesOf(filter: EventTypeFilter): ReadonlySet<RealtimeEventType> | null {
  if (filter === null || filter === undefined) return null;
  return new Set(typeof filter === 'string' ? [filter] : filter);
}

export class RealtimeHub {
  private readonly store = new RealtimeStore();
  private readonly client: RealtimeClient;
  private identityKey: string | null = null;
  private inbox = false;
  private announcements = false;
  private readonly subscribers = new Set<{
    types: ReadonlySet<RealtimeEventType> | null;
    listener: RealtimeEventListener;
  }>();
  private readonly handlers = new Map<string, RealtimeHandler>();
  private readonly reconcilers = new Set<{ reconciler: RealtimeReconciler }>();

  constructor(private readonly options: RealtimeHubOptions) {
    this.client = new RealtimeClient(options, {
      onState: (fields) => this.store.updateConnection(fields),
      onReconcile: (reason, detail) => this.reconcile(reason, detail),
      onConnected: (at) => this.store.markConnected(at),
      onEvent: (event) => this.route(event),
      onParseResult: (result) =>
        result.kind === 'unknown' ? this.store.recordUnknown() : this.store.recordMalformed(),
      onDuplicate: () => this.store.recordDuplicate(),
      onReconnectScheduled: (attempt) => this.store.recordReconnect(attempt),
      onAccessRevoked: () =>
        this.guard('reconciler', { reason: 'ACCESS_REVOKED' }, () => options.onAccessRevoked()),
    });
  }

  readonly getSnapshot = (): RealtimeSnapshot => this.store.getSnapshot();
  readonly getConnectionSnapshot = (): RealtimeConnectionSnapshot => this.store.getConnectionSnapshot();
  readonly subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  setSession(identityKey: string | null): void {
    if (identityKey === this.identityKey) return;
    this.identityKey = identityKey;
    this.store.reset(identityKey);
    if (identityKey) this.client.start(identityKey);
    else this.client.stop();
  }

  setMode(mode: CommunicationMode): void {
    this.client.setMode(mode);
  }

  setOnline(online: boolean): void {
    this.client.setOnline(online);
  }

  readonly foreground = (): void => this.client.foreground();
  readonly retry = (): void => this.client.retry();

  setNotificationPermissions({ announcements, inbox }: { announcements: boolean; inbox: boolean }): void {
    const lostInbox = this.inbox && !inbox;
    this.inbox = inbox;
    this.announcements = announcements;
    if (lostInbox) this.store.clearNotificationProjection();
  }

  readonly subscribeEvent = (filter: EventTypeFilter, listener: RealtimeEventListener): (() => void) => {
    const entry = { types: typesOf(filter), listener };
    this.subscribers.add(entry);
    return () => {
      this.subscribers.delete(entry);
    };
  };

  registerHandler(handler: RealtimeHandler): () => void {
    if (this.handlers.has(handler.id)) throw new Error(`实时处理器 ${handler.id} 已注册`);
    this.handlers.set(handler.id, handler);
    return () => {
      if (this.handlers.get(handler.id) === handler) this.handlers.delete(handler.id);
    };
  }

  readonly onReconcile = (reconciler: RealtimeReconciler): (() => void) => {
    const entry = { reconciler };
    this.reconcilers.add(entry);
    return () => {
      this.reconcilers.delete(entry);
    };
  };

  private reconcile(reason: ReconcileReason, detail?: ReconcileDetail): void {
    for (const { reconciler } of [...this.reconcilers])
      this.guard('reconciler', { reason }, () => reconciler(reason, detail));
  }

  /** Runs one listener; a throw or a rejected promise is reported and the others go on. */
  private guard(scope: HandlerErrorScope, context: Record<string, unknown>, run: () => unknown): void {
    try {
      const result = run();
      if (result instanceof Promise)
        result.catch((error: unknown) => this.options.reportHandlerError(scope, error, context));
    } catch (error) {
      this.options.reportHandlerError(scope, error, context);
    }
  }

  private allowed(event: RealtimeEnvelope): boolean {
    if (!this.options.authorizeEvent(event.eventType)) return false;
    if (event.eventType === 'notification.created') return this.inbox;
    if (ANNOUNCEMENT_TYPES.has(event.eventType)) return this.announcements;
    return true;
  }

  private checkGaps(event: RealtimeEnvelope): void {
    const snapshot = this.store.getSnapshot();
    if (event.eventType === 'message.created') {
      const { message } = event.data;
      const latest = snapshot.latestMessagesByConversation.get(message.conversationId);
      if (
        latest &&
        (message.sequence > latest.sequence + 1 ||
          (message.sequence === latest.sequence && message.id !== latest.id))
      )
        this.reconcile('SEQUENCE_GAP', { conversationId: message.conversationId });
    } else if (event.eventType === 'conversation.updated') {
      const projection = snapshot.conversationProjections.get(event.data.id);
      if (!projection) return;
      const detail = { conversationId: event.data.id };
      if (event.data.latestSequence > projection.latestSequence + 1) this.reconcile('SEQUENCE_GAP', detail);
      if (event.data.version > projection.version + 1) this.reconcile('VERSION_GAP', detail);
    }
  }

  private route(event: RealtimeEnvelope): void {
    if (!this.allowed(event)) return;
    this.checkGaps(event);
    this.store.recordEvent(event, this.inbox);
    const context = { eventId: event.eventId, eventType: event.eventType };
    for (const { types, listener } of [...this.subscribers])
      if (!types || types.has(event.eventType))
        this.guard('event-subscriber', context, () => listener(event));
    for (const handler of [...this.handlers.values()])
      if (!handler.eventTypes || handler.eventTypes.includes(event.eventType))
        this.guard('event-handler', { ...context, handlerId: handler.id }, () => handler.handle(event));
  }
}

export type { TelemetryRecord };
