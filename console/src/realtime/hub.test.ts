import { ApiError } from '@/api/api-error';
import type { ReconcileDetail, ReconcileReason } from './client';
import { RealtimeHub, type RealtimeHubOptions } from './hub';
import type { RealtimeEventType } from './protocol';
import { FakeEnvironment, flush, ticketReply } from './testing/fake-environment';
import { conversation, frame, message, messageFrame, notification, systemErrorFrame } from './testing/frames';

function setup(overrides: Partial<RealtimeHubOptions> = {}) {
  const env = new FakeEnvironment();
  const reasons: Array<[ReconcileReason, ReconcileDetail | undefined]> = [];
  const errors: Array<[string, Record<string, unknown>]> = [];
  const revoked = vi.fn();
  const hub = new RealtimeHub({
    ...env,
    authorizeEvent: () => true,
    onAccessRevoked: revoked,
    reportHandlerError: (scope, _error, context) => errors.push([scope, context]),
    ...overrides,
  });
  hub.onReconcile((reason, detail) => void reasons.push([reason, detail]));
  hub.setNotificationPermissions({ announcements: true, inbox: true });
  const status = () => hub.getConnectionSnapshot().status;
  const reasonNames = () => reasons.map(([reason]) => reason);
  const connect = async () => {
    hub.setSession('ADMIN:1');
    await env.answerTicket();
    env.lastSocket.open();
    reasons.length = 0;
  };
  return { env, hub, reasons, reasonNames, errors, revoked, status, connect };
}

type Setup = ReturnType<typeof setup>;

describe('RealtimeClient lifecycle', () => {
  it.each<[string, (s: Setup) => Promise<void> | void, string, ReconcileReason[]]>([
    ['connect begins', (s) => s.hub.setSession('ADMIN:1'), 'CONNECTING', ['STARTUP']],
    ['the socket opens', (s) => s.connect(), 'CONNECTED', []],
    [
      'stop',
      async (s) => {
        await s.connect();
        s.hub.setSession(null);
      },
      'IDLE',
      [],
    ],
    [
      'a handshake timeout',
      async (s) => {
        s.hub.setSession('ADMIN:1');
        await s.env.answerTicket();
        s.reasons.length = 0;
        s.env.advance(10_000);
      },
      'DEGRADED',
      ['HANDSHAKE_TIMEOUT'],
    ],
    [
      'the retry timer fires',
      async (s) => {
        await s.connect();
        s.env.lastSocket.fail();
        s.env.advance(1000);
      },
      'CONNECTING',
      ['SOCKET_ERROR'],
    ],
    [
      'a socket close',
      async (s) => {
        await s.connect();
        s.env.lastSocket.serverClose(1006);
      },
      'DEGRADED',
      ['SOCKET_CLOSED'],
    ],
    [
      'a retryable system error',
      async (s) => {
        await s.connect();
        s.env.lastSocket.deliver(systemErrorFrame('REALTIME_VALIDATION_UNAVAILABLE', true));
      },
      'DEGRADED',
      ['VALIDATION_UNAVAILABLE'],
    ],
    [
      'a network failure of the ticket',
      async (s) => {
        s.hub.setSession('ADMIN:1');
        await s.env.failTicket(new ApiError({ status: 0, code: 'NETWORK_ERROR', message: '网络异常' }));
      },
      'DEGRADED',
      ['STARTUP'],
    ],
    [
      'a 401 on the ticket',
      async (s) => {
        s.hub.setSession('ADMIN:1');
        await s.env.failTicket(new ApiError({ status: 401, code: 'UNAUTHORIZED', message: 'x' }));
      },
      'BLOCKED',
      ['STARTUP'],
    ],
    [
      'a ticket that breaks the rules',
      async (s) => {
        s.hub.setSession('ADMIN:1');
        await s.env.answerTicket(ticketReply({ ticket: 'short' }));
      },
      'BLOCKED',
      ['STARTUP'],
    ],
    [
      'access revoked',
      async (s) => {
        await s.connect();
        s.env.lastSocket.deliver(systemErrorFrame('REALTIME_ACCESS_REVOKED', false));
      },
      'BLOCKED',
      [],
    ],
    [
      'retry after a block',
      async (s) => {
        await s.connect();
        s.env.lastSocket.deliver(systemErrorFrame('REALTIME_TICKET_INVALID', false));
        s.hub.retry();
      },
      'CONNECTING',
      ['MANUAL'],
    ],
    [
      'mode DISABLED',
      async (s) => {
        await s.connect();
        s.hub.setMode('DISABLED');
      },
      'DISABLED',
      ['MODULE_DISABLED'],
    ],
    [
      'mode ACTIVE again',
      async (s) => {
        await s.connect();
        s.hub.setMode('DISABLED');
        s.hub.setMode('ACTIVE');
      },
      'CONNECTING',
      ['MODULE_DISABLED'],
    ],
    [
      'a disabled module on the ticket',
      async (s) => {
        s.hub.setSession('ADMIN:1');
        await s.env.failTicket(
          new ApiError({ status: 409, code: 'COMMUNICATION_MODULE_DISABLED', message: '通信模块已停用' }),
        );
      },
      'DISABLED',
      ['STARTUP', 'MODULE_DISABLED'],
    ],
    [
      'a disabled module frame',
      async (s) => {
        await s.connect();
        s.env.lastSocket.deliver(systemErrorFrame('COMMUNICATION_MODULE_DISABLED', false));
      },
      'DISABLED',
      ['MODULE_DISABLED'],
    ],
    [
      'offline',
      async (s) => {
        await s.connect();
        s.hub.setOnline(false);
      },
      'OFFLINE',
      [],
    ],
    [
      'online again',
      async (s) => {
        await s.connect();
        s.hub.setOnline(false);
        s.hub.setOnline(true);
      },
      'CONNECTING',
      ['NETWORK_ONLINE'],
    ],
  ])('%s', async (_name, drive, expected, reasons) => {
    const s = setup();
    await drive(s);
    expect(s.status()).toBe(expected);
    expect(s.reasonNames()).toEqual(reasons);
  });

  it('revokes access only for a 401/403 or an access-revoked frame', async () => {
    const s = setup();
    await s.connect();
    s.env.lastSocket.deliver(systemErrorFrame('REALTIME_TICKET_INVALID', false));
    expect(s.revoked).not.toHaveBeenCalled();
    s.hub.retry();
    await s.env.failTicket(new ApiError({ status: 403, code: 'FORBIDDEN', message: 'x' }));
    expect(s.revoked).toHaveBeenCalledTimes(1);
  });

  it('ignores a ticket that arrives after stop and opens no socket', async () => {
    const s = setup();
    s.hub.setSession('ADMIN:1');
    const { signal } = s.env.lastTicket;
    s.hub.setSession(null);
    expect(signal.aborted).toBe(true);
    await s.env.answerTicket();
    expect(s.env.sockets).toHaveLength(0);
    expect(s.status()).toBe('IDLE');
  });

  it('waits for the server hint of a 429 instead of the backoff', async () => {
    const s = setup();
    s.hub.setSession('ADMIN:1');
    await s.env.failTicket(
      new ApiError({ status: 429, code: 'RATE_LIMITED', message: 'x', retryAfterMs: 20_000 }),
    );
    expect(s.env.pendingDelays()).toEqual([20_000]);
    s.env.advance(19_999);
    expect(s.env.tickets).toHaveLength(1);
    s.env.advance(1);
    expect(s.env.tickets).toHaveLength(2);
  });

  it('blocks a ws URL with the WSS text until the operator retries', async () => {
    const s = setup();
    s.hub.setSession('ADMIN:1');
    await s.env.answerTicket(ticketReply({ websocketUrl: 'ws://127.0.0.1:10337/realtime' }));
    expect(s.env.sockets).toHaveLength(0);
    expect(s.hub.getConnectionSnapshot().lastError).toMatchObject({
      code: 'INSECURE_WEBSOCKET_URL',
      message: '生产实时连接必须使用 WSS',
      retryable: false,
    });
    s.hub.foreground();
    s.env.advance(60_000);
    expect(s.env.tickets).toHaveLength(1);
    s.hub.retry();
    expect(s.env.tickets).toHaveLength(2);
  });

  it('cancels a handshake that goes offline without counting its close, and reconnects at once online', async () => {
    const s = setup();
    s.hub.setSession('ADMIN:1');
    await s.env.answerTicket();
    const socket = s.env.lastSocket;
    s.hub.setOnline(false);
    expect(socket.closed).toBe(true);
    expect(socket.onclose).toBeNull();
    expect(s.status()).toBe('OFFLINE');
    expect(s.env.pendingDelays()).toEqual([]);
    s.reasons.length = 0;
    s.hub.setOnline(true);
    expect(s.reasonNames()).toEqual(['NETWORK_ONLINE']);
    expect(s.env.tickets).toHaveLength(2);
  });

  it('closes on a retryable sync request, shows the redacted message and backs off; an unretryable expiry blocks', async () => {
    const s = setup();
    await s.connect();
    const socket = s.env.lastSocket;
    s.env.lastSocket.deliver(
      systemErrorFrame('REALTIME_SYNC_REQUIRED', true, '队列溢出 wss://h.test/r?ticket=abc'),
    );
    expect(socket.closed).toBe(true);
    expect(s.reasonNames()).toEqual(['SYNC_REQUIRED']);
    expect(s.hub.getConnectionSnapshot().lastError?.message).toBe('队列溢出 [已隐藏连接地址]');
    expect(s.env.pendingDelays()).toEqual([1000]);
    s.env.advance(1000);
    await s.env.answerTicket();
    s.env.lastSocket.open();
    s.env.lastSocket.deliver(systemErrorFrame('REALTIME_TICKET_EXPIRED', false));
    expect(s.status()).toBe('BLOCKED');
    expect(s.env.pendingDelays()).toEqual([]);
  });

  it('keeps the ticket out of every telemetry record and error it reports', async () => {
    const s = setup();
    await s.connect();
    s.env.lastSocket.fail();
    s.env.advance(1000);
    await s.env.failTicket(
      new ApiError({ status: 500, code: 'INTERNAL_ERROR', message: `失败 ${s.env.sockets[0]?.url}` }),
    );
    const ticket = ticketReply().ticket;
    expect(s.env.sockets[0]?.url).toContain(ticket);
    const reported = JSON.stringify([s.env.telemetryRecords, s.hub.getSnapshot(), s.errors]);
    expect(reported).not.toContain(ticket);
    expect(s.hub.getConnectionSnapshot().lastError?.message).toBe('实时连接暂时不可用');
  });

  it('detaches the handlers of a cancelled socket before closing it', async () => {
    const s = setup();
    await s.connect();
    const socket = s.env.lastSocket;
    const { onclose } = socket;
    s.hub.setMode('DISABLED');
    onclose?.({ code: 1006 });
    expect(s.status()).toBe('DISABLED');
    expect(s.env.pendingDelays()).toEqual([]);
  });
});

describe('RealtimeHub events', () => {
  it('delivers an event id once, counting the duplicate, and keeps the connection view', async () => {
    const s = setup();
    await s.connect();
    const connection = s.hub.getConnectionSnapshot();
    const seen = vi.fn();
    s.hub.subscribeEvent('message.created', seen);
    const duplicate = messageFrame();
    s.env.lastSocket.deliver(duplicate);
    s.env.lastSocket.deliver(duplicate);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(s.hub.getSnapshot().stats).toMatchObject({ receivedEvents: 1, deduplicatedEvents: 1 });
    expect(s.hub.getConnectionSnapshot()).toBe(connection);
  });

  it.each<[string, number, string, ReconcileReason[]]>([
    ['the next sequence', 6, 'm-6', []],
    ['a skipped sequence', 7, 'm-7', ['SEQUENCE_GAP']],
    ['the same sequence with another id', 5, 'm-other', ['SEQUENCE_GAP']],
    ['the same message again under a new event id', 5, 'm-5', []],
  ])('checks message gaps before recording: %s', async (_name, sequence, id, reasons) => {
    const s = setup();
    await s.connect();
    s.env.lastSocket.deliver(messageFrame(message({ id: 'm-5', sequence: 5 })));
    const delivered = vi.fn();
    s.hub.subscribeEvent(null, delivered);
    s.env.lastSocket.deliver(messageFrame(message({ id, sequence })));
    expect(s.reasons).toEqual(reasons.map((reason) => [reason, { conversationId: 'c-1' }]));
    expect(delivered).toHaveBeenCalledTimes(1);
    expect(s.hub.getSnapshot().latestMessagesByConversation.get('c-1')?.sequence).toBe(Math.max(5, sequence));
  });

  it('reports both conversation gaps and keeps the higher projection', async () => {
    const s = setup();
    await s.connect();
    s.env.lastSocket.deliver(frame('conversation.updated', conversation({ latestSequence: 3, version: 2 })));
    s.env.lastSocket.deliver(frame('conversation.updated', conversation({ latestSequence: 9, version: 5 })));
    expect(s.reasonNames()).toEqual(['SEQUENCE_GAP', 'VERSION_GAP']);
    s.env.lastSocket.deliver(frame('conversation.updated', conversation({ latestSequence: 1, version: 4 })));
    expect(s.hub.getSnapshot().conversationProjections.get('c-1')).toMatchObject({
      latestSequence: 9,
      version: 5,
    });
  });

  it('asks for one reconciliation for three malformed frames within a second, counting each', async () => {
    const s = setup();
    await s.connect();
    s.env.lastSocket.deliver('not json');
    s.env.advance(400);
    s.env.lastSocket.deliver(frame('order.updated', {}));
    s.env.advance(400);
    s.env.lastSocket.deliver('[]');
    expect(s.reasonNames()).toEqual(['MALFORMED_EVENT']);
    expect(s.hub.getSnapshot().stats).toMatchObject({ malformedEvents: 2, unknownEvents: 1 });
    s.env.advance(200);
    s.env.lastSocket.deliver('[]');
    expect(s.reasonNames()).toEqual(['MALFORMED_EVENT', 'MALFORMED_EVENT']);
  });

  it('clears the latest notification when the inbox permission goes, and drops later personal ones', async () => {
    const s = setup();
    await s.connect();
    s.env.lastSocket.deliver(frame('notification.created', notification()));
    expect(s.hub.getSnapshot().latestNotification?.notificationId).toBe('PERSONAL:n-1');
    s.hub.setNotificationPermissions({ announcements: true, inbox: false });
    expect(s.hub.getSnapshot().latestNotification).toBeNull();
    const seen = vi.fn();
    s.hub.subscribeEvent(null, seen);
    s.env.lastSocket.deliver(frame('notification.created', notification({ notificationId: 'PERSONAL:n-2' })));
    expect(seen).not.toHaveBeenCalled();
    expect(s.hub.getSnapshot().latestNotification).toBeNull();
  });

  it('drops what authorizeEvent refuses', async () => {
    const allowed = new Set<RealtimeEventType>(['admin.permissions.changed']);
    const s = setup({ authorizeEvent: (type) => allowed.has(type) });
    await s.connect();
    const seen = vi.fn();
    s.hub.subscribeEvent(null, seen);
    s.env.lastSocket.deliver(messageFrame());
    s.env.lastSocket.deliver(frame('admin.permissions.changed', { reason: 'ROLE_ASSIGNMENT_CHANGED' }));
    expect(seen.mock.calls.map(([event]) => (event as { eventType: string }).eventType)).toEqual([
      'admin.permissions.changed',
    ]);
  });

  it('keeps calling the others when a subscriber, handler or reconciler throws or rejects', async () => {
    const s = setup();
    const order: string[] = [];
    s.hub.subscribeEvent(null, () => {
      throw new Error('subscriber');
    });
    s.hub.subscribeEvent(['message.created'], () => void order.push('subscriber'));
    s.hub.registerHandler({ id: 'bad', handle: () => Promise.reject(new Error('handler')) });
    s.hub.registerHandler({
      id: 'good',
      eventTypes: ['message.created'],
      handle: () => void order.push('handler'),
    });
    s.hub.onReconcile(() => {
      throw new Error('reconciler');
    });
    await s.connect();
    const event = messageFrame();
    s.env.lastSocket.deliver(event);
    await flush();
    expect(order).toEqual(['subscriber', 'handler']);
    expect(s.errors).toEqual([
      ['reconciler', { reason: 'STARTUP' }],
      ['reconciler', { reason: 'CONNECTED' }],
      ['event-subscriber', { eventId: event.eventId, eventType: 'message.created' }],
      ['event-handler', { eventId: event.eventId, eventType: 'message.created', handlerId: 'bad' }],
    ]);
  });

  it('refuses a second handler under one id and keeps the first', async () => {
    const s = setup();
    const first = vi.fn();
    const unregister = s.hub.registerHandler({ id: 'cache', handle: first });
    expect(() => s.hub.registerHandler({ id: 'cache', handle: vi.fn() })).toThrow('实时处理器 cache 已注册');
    await s.connect();
    s.env.lastSocket.deliver(messageFrame());
    expect(first).toHaveBeenCalledTimes(1);
    unregister();
    s.env.lastSocket.deliver(messageFrame());
    expect(first).toHaveBeenCalledTimes(1);
  });
});
