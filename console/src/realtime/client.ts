// The connection state machine: ticket, socket, handshake, de-duplication, server errors and
// reconnects with backoff. Every asynchronous step checks that its attempt is still current.
import {
  isRealtimeTicketCode,
  parseRealtimeFrame,
  realtimeBackoff,
  realtimeErrorCode,
  realtimeErrorRecord,
  realtimeErrorStatus,
  realtimeRetryHint,
  redactRealtimeText,
  RealtimeTicketError,
  validateRealtimeTicket,
  type RealtimeEnvelope,
  type RealtimeEventOf,
  type RealtimeParseResult,
} from './protocol';
import type { ConnectionFields, RealtimeStatus } from './store';

export type CommunicationMode = 'ACTIVE' | 'DISABLED';

export type ReconcileReason =
  | 'STARTUP'
  | 'CONNECTED'
  | 'NETWORK_ONLINE'
  | 'FOREGROUND'
  | 'MANUAL'
  | 'MODULE_DISABLED'
  | 'HANDSHAKE_TIMEOUT'
  | 'SOCKET_ERROR'
  | 'SOCKET_CLOSED'
  | 'SYNC_REQUIRED'
  | 'VALIDATION_UNAVAILABLE'
  | 'MALFORMED_EVENT'
  | 'UNKNOWN_EVENT'
  | 'SEQUENCE_GAP'
  | 'VERSION_GAP';

export interface ReconcileDetail {
  readonly conversationId: string;
}

/** The part of a browser WebSocket the client uses. */
export interface RealtimeSocket {
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: { code?: number }) => void) | null;
  close(code?: number, reason?: string): void;
}

export type TelemetryEvent =
  | 'connect_attempt'
  | 'connected'
  | 'ticket_or_connect_failed'
  | 'access_blocked'
  | 'event_received'
  | 'unknown_event'
  | 'malformed_event'
  | 'disconnected'
  | 'reconnect_scheduled';

export interface TelemetryRecord {
  readonly event: TelemetryEvent;
  readonly at: string;
  readonly attempt?: number;
  readonly code?: string;
  readonly closeCode?: number;
  readonly eventId?: string;
  readonly eventType?: string;
  readonly requestId?: string;
}

export type TimerHandle = unknown;

export interface RealtimeEnvironment {
  issueTicket(signal: AbortSignal): Promise<unknown>;
  socketFactory(url: string): RealtimeSocket;
  allowInsecureWebSocket(url: string): boolean;
  setTimer(callback: () => void, ms: number): TimerHandle;
  clearTimer(handle: TimerHandle): void;
  monotonicClock(): number;
  wallClock(): number;
  random(): number;
  reportTelemetry?(record: TelemetryRecord): void;
}

export interface RealtimeClientCallbacks {
  onState(fields: ConnectionFields): void;
  onReconcile(reason: ReconcileReason, detail?: ReconcileDetail): void;
  onConnected(at: string): void;
  onEvent(event: RealtimeEnvelope): void;
  onParseResult(result: Exclude<RealtimeParseResult, { kind: 'ok' }>): void;
  onDuplicate(): void;
  onReconnectScheduled(attempt: number): void;
  onAccessRevoked(): void;
}

export const HANDSHAKE_TIMEOUT_MS = 10_000;
export const SEEN_EVENT_LIMIT = 500;
export const UNCERTAINTY_THROTTLE_MS = 1000;
export const DISCONNECT_MESSAGE = '实时连接已断开，正在通过 HTTP 恢复状态';

export class RealtimeClient {
  private status: RealtimeStatus = 'IDLE';
  private mode: CommunicationMode = 'ACTIVE';
  private online = true;
  private desired = false;
  private blocked = false;
  private identityKey: string | null = null;
  private reconnectAttempt = 0;
  private generation = 0;
  private ticketController: AbortController | null = null;
  private socket: RealtimeSocket | null = null;
  private handshakeTimer: TimerHandle | null = null;
  private retryTimer: TimerHandle | null = null;
  private readonly seen = new Set<string>();
  private lastUncertaintyAt = -Infinity;

  constructor(
    private readonly env: RealtimeEnvironment,
    private readonly callbacks: RealtimeClientCallbacks,
  ) {}

  start(identityKey: string): void {
    if (!identityKey) return;
    if (identityKey !== this.identityKey) {
      this.cancel();
      this.identityKey = identityKey;
      this.seen.clear();
      this.blocked = false;
      this.reconnectAttempt = 0;
      this.lastUncertaintyAt = -Infinity;
      this.callbacks.onReconcile('STARTUP');
    }
    this.desired = true;
    this.ensure();
  }

  stop(): void {
    this.desired = false;
    this.identityKey = null;
    this.blocked = false;
    this.reconnectAttempt = 0;
    this.seen.clear();
    this.cancel();
    this.setState({ status: 'IDLE', lastError: null, reconnectAttempt: 0 });
  }

  setMode(mode: CommunicationMode): void {
    if (mode === this.mode) return;
    this.mode = mode;
    if (mode === 'DISABLED') {
      this.enterDisabled(undefined);
      return;
    }
    this.ensure();
  }

  setOnline(online: boolean): void {
    if (online === this.online) return;
    this.online = online;
    if (!online) {
      this.cancel();
      this.setState({ status: 'OFFLINE' });
      return;
    }
    this.callbacks.onReconcile('NETWORK_ONLINE');
    this.ensure();
  }

  foreground(): void {
    if (!this.canAct()) return;
    if (this.status !== 'CONNECTED') this.callbacks.onReconcile('FOREGROUND');
    this.ensure();
  }

  retry(): void {
    if (!this.canAct()) return;
    this.blocked = false;
    this.reconnectAttempt = 0;
    this.clearRetryTimer();
    this.callbacks.onReconcile('MANUAL');
    this.ensure();
  }

  private canAct(): boolean {
    return this.desired && this.online && this.mode !== 'DISABLED';
  }

  private setState(fields: ConnectionFields): void {
    if (fields.status) this.status = fields.status;
    this.callbacks.onState(fields);
  }

  private telemetry(record: Omit<TelemetryRecord, 'at'>): void {
    this.env.reportTelemetry?.({ ...record, at: this.nowIso() });
  }

  private nowIso(): string {
    return new Date(this.env.wallClock()).toISOString();
  }

  private ensure(): void {
    if (!this.desired || this.identityKey === null) return;
    const hold: RealtimeStatus | null =
      this.mode === 'DISABLED' ? 'DISABLED' : !this.online ? 'OFFLINE' : this.blocked ? 'BLOCKED' : null;
    if (hold) {
      this.setState({ status: hold });
      return;
    }
    if (this.socket || this.ticketController || this.retryTimer !== null) return;
    void this.connect();
  }

  private clearRetryTimer(): void {
    if (this.retryTimer === null) return;
    this.env.clearTimer(this.retryTimer);
    this.retryTimer = null;
  }

  private clearHandshakeTimer(): void {
    if (this.handshakeTimer === null) return;
    this.env.clearTimer(this.handshakeTimer);
    this.handshakeTimer = null;
  }

  /** Un-sets the socket first, so its own later events no longer count, then closes it. */
  private dropSocket(): void {
    const socket = this.socket;
    this.socket = null;
    this.clearHandshakeTimer();
    if (!socket) return;
    socket.onopen = null;
    socket.onmessage = null;
    socket.onerror = null;
    socket.onclose = null;
    try {
      socket.close();
    } catch {
      // A socket that cannot be closed is already gone.
    }
  }

  private cancel(): void {
    this.generation += 1;
    this.ticketController?.abort();
    this.ticketController = null;
    this.clearRetryTimer();
    this.dropSocket();
  }

  private async connect(): Promise<void> {
    this.generation += 1;
    const generation = this.generation;
    const controller = new AbortController();
    this.ticketController = controller;
    const stale = () => generation !== this.generation || controller.signal.aborted || !this.desired;
    this.setState({ status: 'CONNECTING', reconnectAttempt: this.reconnectAttempt });
    this.telemetry({ event: 'connect_attempt', attempt: this.reconnectAttempt });
    try {
      const reply = await this.env.issueTicket(controller.signal);
      if (stale()) return;
      this.ticketController = null;
      const url = validateRealtimeTicket(reply);
      if (!url.startsWith('wss:') && !this.env.allowInsecureWebSocket(url))
        throw new RealtimeTicketError('INSECURE_WEBSOCKET_URL');
      this.open(url, generation);
    } catch (error) {
      if (stale()) return;
      this.ticketController = null;
      this.connectFailed(error);
    }
  }

  private open(url: string, generation: number): void {
    const socket = this.env.socketFactory(url);
    this.socket = socket;
    const current = () => socket === this.socket && generation === this.generation && this.desired;
    socket.onopen = () => {
      if (!current()) return;
      this.clearHandshakeTimer();
      this.reconnectAttempt = 0;
      this.status = 'CONNECTED';
      this.callbacks.onConnected(this.nowIso());
      this.callbacks.onReconcile('CONNECTED');
      this.telemetry({ event: 'connected' });
    };
    socket.onmessage = (event) => {
      if (current()) this.receive(event.data, socket);
    };
    socket.onerror = () => {
      if (!current()) return;
      this.dropSocket();
      this.disconnect('SOCKET_ERROR', 'REALTIME_SOCKET_ERROR');
      this.scheduleReconnect();
    };
    socket.onclose = (event) => {
      if (!current()) return;
      this.socket = null;
      this.clearHandshakeTimer();
      this.disconnect('SOCKET_CLOSED', 'REALTIME_SOCKET_CLOSED', event?.code);
      this.scheduleReconnect();
    };
    this.handshakeTimer = this.env.setTimer(() => {
      this.handshakeTimer = null;
      if (!current()) return;
      this.dropSocket();
      this.disconnect('HANDSHAKE_TIMEOUT', 'REALTIME_HANDSHAKE_TIMEOUT');
      this.scheduleReconnect();
    }, HANDSHAKE_TIMEOUT_MS);
  }

  private connectFailed(error: unknown): void {
    const status = realtimeErrorStatus(error);
    const code = realtimeErrorCode(error);
    if (status === 401 || status === 403) {
      this.block(error, true);
      return;
    }
    if (code === 'COMMUNICATION_MODULE_DISABLED') {
      this.mode = 'DISABLED';
      this.enterDisabled(realtimeErrorRecord(error, this.nowIso(), false));
      return;
    }
    if (error instanceof RealtimeTicketError && isRealtimeTicketCode(code)) {
      this.block(error, false);
      return;
    }
    const at = this.nowIso();
    this.setState({
      status: 'DEGRADED',
      lastDisconnectedAt: at,
      lastError: realtimeErrorRecord(error, at, true),
    });
    this.telemetry({ event: 'ticket_or_connect_failed', attempt: this.reconnectAttempt, code });
    this.scheduleReconnect(status === 429 ? realtimeRetryHint(error) : 0);
  }

  private enterDisabled(lastError: ConnectionFields['lastError'] | undefined): void {
    this.blocked = false;
    this.cancel();
    this.reconnectAttempt = 0;
    this.setState({ status: 'DISABLED', reconnectAttempt: 0, ...(lastError ? { lastError } : {}) });
    this.callbacks.onReconcile('MODULE_DISABLED');
  }

  private disconnect(
    reason: ReconcileReason,
    code: string,
    closeCode?: number,
    message = DISCONNECT_MESSAGE,
  ): void {
    const at = this.nowIso();
    this.setState({
      status: 'DEGRADED',
      lastDisconnectedAt: at,
      lastError: Object.freeze({ at, code, message: redactRealtimeText(message), retryable: true }),
    });
    this.callbacks.onReconcile(reason);
    this.telemetry({ event: 'disconnected', code, ...(closeCode === undefined ? {} : { closeCode }) });
  }

  private block(error: unknown, revoke: boolean): void {
    this.blocked = true;
    this.cancel();
    const at = this.nowIso();
    this.setState({
      status: 'BLOCKED',
      lastDisconnectedAt: at,
      lastError: realtimeErrorRecord(error, at, false),
    });
    this.telemetry({ event: 'access_blocked', code: realtimeErrorCode(error) });
    if (revoke) this.callbacks.onAccessRevoked();
  }

  private scheduleReconnect(minimumDelay = 0): void {
    if (!this.desired || this.identityKey === null || this.blocked || this.mode === 'DISABLED') return;
    if (!this.online) {
      this.setState({ status: 'OFFLINE' });
      return;
    }
    if (this.retryTimer !== null) return;
    const attempt = this.reconnectAttempt;
    this.reconnectAttempt += 1;
    const delay = Math.max(realtimeBackoff(attempt, this.env.random()), minimumDelay);
    this.callbacks.onReconnectScheduled(this.reconnectAttempt);
    this.setState({ status: 'DEGRADED', reconnectAttempt: this.reconnectAttempt });
    this.telemetry({ event: 'reconnect_scheduled', attempt: this.reconnectAttempt });
    this.retryTimer = this.env.setTimer(() => {
      this.retryTimer = null;
      this.ensure();
    }, delay);
  }

  private receive(data: unknown, socket: RealtimeSocket): void {
    const result = parseRealtimeFrame(data);
    if (result.kind !== 'ok') {
      this.callbacks.onParseResult(result);
      const now = this.env.monotonicClock();
      if (now - this.lastUncertaintyAt >= UNCERTAINTY_THROTTLE_MS) {
        this.lastUncertaintyAt = now;
        this.callbacks.onReconcile(result.kind === 'unknown' ? 'UNKNOWN_EVENT' : 'MALFORMED_EVENT');
      }
      this.telemetry({
        event: result.kind === 'unknown' ? 'unknown_event' : 'malformed_event',
        ...(result.eventType === undefined ? {} : { eventType: result.eventType }),
      });
      return;
    }
    const { event } = result;
    if (this.seen.has(event.eventId)) {
      this.callbacks.onDuplicate();
      return;
    }
    this.seen.add(event.eventId);
    if (this.seen.size > SEEN_EVENT_LIMIT) this.seen.delete(this.seen.values().next().value as string);
    this.callbacks.onEvent(event);
    this.telemetry({
      event: 'event_received',
      eventId: event.eventId,
      eventType: event.eventType,
      requestId: event.requestId,
    });
    // A subscriber may have stopped the channel meanwhile.
    if (event.eventType === 'system.error' && socket === this.socket) this.onSystemError(event);
  }

  private onSystemError(event: RealtimeEventOf<'system.error'>): void {
    const { code, message, retryable } = event.data;
    if (code === 'COMMUNICATION_MODULE_DISABLED') {
      this.mode = 'DISABLED';
      this.enterDisabled(
        Object.freeze({ at: event.occurredAt, code, message: redactRealtimeText(message), retryable }),
      );
      return;
    }
    if (code === 'REALTIME_ACCESS_REVOKED' || !retryable) {
      this.block({ code, message }, code === 'REALTIME_ACCESS_REVOKED');
      return;
    }
    this.dropSocket();
    this.disconnect(
      code === 'REALTIME_VALIDATION_UNAVAILABLE' ? 'VALIDATION_UNAVAILABLE' : 'SYNC_REQUIRED',
      code,
      undefined,
      message,
    );
    this.scheduleReconnect();
  }
}
