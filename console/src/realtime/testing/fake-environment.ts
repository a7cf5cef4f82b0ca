// A hand-driven realtime environment: tickets answered by the test, sockets that open, close and
// deliver frames on command, and timers and clocks that move only when told.
import type { RealtimeEnvironment, RealtimeSocket, TelemetryRecord } from '../client';

export class FakeSocket implements RealtimeSocket {
  onopen: RealtimeSocket['onopen'] = null;
  onmessage: RealtimeSocket['onmessage'] = null;
  onerror: RealtimeSocket['onerror'] = null;
  onclose: RealtimeSocket['onclose'] = null;
  closed = false;
  constructor(readonly url: string) {}
  close(): void {
    this.closed = true;
  }
  open(): void {
    this.onopen?.({});
  }
  deliver(frame: unknown): void {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
  fail(): void {
    this.onerror?.({});
  }
  serverClose(code = 1006): void {
    this.onclose?.({ code });
  }
}

interface PendingTicket {
  signal: AbortSignal;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

interface Timer {
  id: number;
  at: number;
  delay: number;
  callback: () => void;
}

export function ticketReply(overrides: Record<string, unknown> = {}) {
  return {
    ticket: 'T'.repeat(43),
    expiresAt: '2026-01-05T09:08:00.000Z',
    expiresInSeconds: 60,
    websocketUrl: 'wss://127.0.0.1:10338/admin/communication-center/v1/realtime',
    ...overrides,
  };
}

export class FakeEnvironment implements RealtimeEnvironment {
  now = 1_000_000;
  wall = Date.parse('2026-01-05T09:07:00.000Z');
  randomValue = 0;
  readonly tickets: PendingTicket[] = [];
  readonly sockets: FakeSocket[] = [];
  readonly telemetryRecords: TelemetryRecord[] = [];
  private timers: Timer[] = [];
  private nextTimer = 1;

  issueTicket = (signal: AbortSignal): Promise<unknown> =>
    new Promise((resolve, reject) => {
      this.tickets.push({ signal, resolve, reject });
    });
  socketFactory = (url: string): FakeSocket => {
    const socket = new FakeSocket(url);
    this.sockets.push(socket);
    return socket;
  };
  allowInsecureWebSocket = (): boolean => false;
  setTimer = (callback: () => void, ms: number): number => {
    const timer = { id: this.nextTimer++, at: this.now + ms, delay: ms, callback };
    this.timers.push(timer);
    return timer.id;
  };
  clearTimer = (handle: unknown): void => {
    this.timers = this.timers.filter((timer) => timer.id !== handle);
  };
  monotonicClock = (): number => this.now;
  wallClock = (): number => this.wall;
  random = (): number => this.randomValue;
  reportTelemetry = (record: TelemetryRecord): void => {
    this.telemetryRecords.push(record);
  };

  get lastTicket(): PendingTicket {
    const ticket = this.tickets.at(-1);
    if (!ticket) throw new Error('no ticket was asked for');
    return ticket;
  }
  get lastSocket(): FakeSocket {
    const socket = this.sockets.at(-1);
    if (!socket) throw new Error('no socket was opened');
    return socket;
  }
  pendingDelays(): number[] {
    return this.timers.map((timer) => timer.delay);
  }

  /** Answers the newest ticket request and lets its continuation run. */
  async answerTicket(reply: unknown = ticketReply()): Promise<void> {
    this.lastTicket.resolve(reply);
    await flush();
  }
  async failTicket(error: unknown): Promise<void> {
    this.lastTicket.reject(error);
    await flush();
  }
  /** Moves both clocks on and runs every timer that came due, in order. */
  advance(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const due = this.timers.filter((timer) => timer.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      this.timers = this.timers.filter((timer) => timer !== due);
      this.wall += due.at - this.now;
      this.now = due.at;
      due.callback();
    }
    this.wall += end - this.now;
    this.now = end;
  }
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}
