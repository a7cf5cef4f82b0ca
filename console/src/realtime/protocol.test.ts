import {
  parseRealtimeFrame,
  realtimeBackoff,
  realtimeErrorMessage,
  realtimeErrorRecord,
  realtimeEventSummary,
  redactRealtimeText,
  validateRealtimeTicket,
  type RealtimeParseResult,
} from './protocol';
import { attachment, conversation, frame, message, messageFrame, notification } from './testing/frames';

const validTicket = {
  ticket: 't'.repeat(32),
  expiresAt: '2026-01-05T09:08:00Z',
  expiresInSeconds: 60,
  websocketUrl: 'wss://127.0.0.1:10338/admin/communication-center/v1/realtime',
};

function ticketOutcome(overrides: Record<string, unknown>): string {
  try {
    return validateRealtimeTicket({ ...validTicket, ...overrides });
  } catch (error) {
    const { name, code, message: text } = error as { name: string; code: string; message: string };
    return `${name}:${code}:${text}`;
  }
}

describe('validateRealtimeTicket', () => {
  it.each([
    [
      'a 32-character ticket',
      {},
      'wss://127.0.0.1:10338/admin/communication-center/v1/realtime?ticket=' + 't'.repeat(32),
    ],
    ['31 characters', { ticket: 't'.repeat(31) }, 'RealtimeTicketError:INVALID_TICKET:实时连接票据无效'],
    ['513 characters', { ticket: 't'.repeat(513) }, 'RealtimeTicketError:INVALID_TICKET:实时连接票据无效'],
    [
      'a trailing blank',
      { ticket: `${'t'.repeat(32)} ` },
      'RealtimeTicketError:INVALID_TICKET:实时连接票据无效',
    ],
    ['no ticket', { ticket: undefined }, 'RealtimeTicketError:INVALID_TICKET:实时连接票据无效'],
    [
      'an expiry without zone',
      { expiresAt: '2026-01-05T09:08:00' },
      'RealtimeTicketError:INVALID_EXPIRY:实时连接票据失效时间无效',
    ],
    ['9 seconds', { expiresInSeconds: 9 }, 'RealtimeTicketError:INVALID_EXPIRY:实时连接票据有效期无效'],
    ['301 seconds', { expiresInSeconds: 301 }, 'RealtimeTicketError:INVALID_EXPIRY:实时连接票据有效期无效'],
    ['10.5 seconds', { expiresInSeconds: 10.5 }, 'RealtimeTicketError:INVALID_EXPIRY:实时连接票据有效期无效'],
    [
      'a relative URL',
      { websocketUrl: '/realtime' },
      'RealtimeTicketError:INVALID_WEBSOCKET_URL:实时连接地址无效',
    ],
    [
      'an https URL',
      { websocketUrl: 'https://x.test/r' },
      'RealtimeTicketError:UNSUPPORTED_WEBSOCKET_PROTOCOL:实时连接地址协议无效',
    ],
    ['a ws URL', { websocketUrl: 'ws://x.test/r' }, `ws://x.test/r?ticket=${'t'.repeat(32)}`],
    [
      '10 s and an old ticket parameter',
      { expiresInSeconds: 10, websocketUrl: 'wss://x.test/r?a=1&ticket=old&b=2' },
      `wss://x.test/r?a=1&ticket=${'t'.repeat(32)}&b=2`,
    ],
    [
      '300 s',
      { expiresInSeconds: 300 },
      'wss://127.0.0.1:10338/admin/communication-center/v1/realtime?ticket=' + 't'.repeat(32),
    ],
  ])('%s', (_name, overrides, expected) => {
    expect(ticketOutcome(overrides)).toBe(expected);
  });

  it('refuses a reply that is not a record', () => {
    expect(() => validateRealtimeTicket(null)).toThrow('实时连接票据无效');
  });
});

function outcome(result: RealtimeParseResult): string {
  if (result.kind === 'ok') return 'ok';
  if (result.kind === 'unknown') return `unknown:${result.eventType}`;
  return `malformed:${result.reason}:${result.eventType ?? '-'}`;
}

const textFrame = (value: unknown) => JSON.stringify(value);
const withPayload = (payload: unknown) => frame('notification.created', notification({ payload }));

describe('parseRealtimeFrame', () => {
  const cycle: Record<string, unknown> = { a: 1 };
  cycle.self = cycle;

  it.each<[string, unknown, string]>([
    ['a text message', textFrame(messageFrame()), 'ok'],
    ['a record frame as it is', messageFrame(), 'ok'],
    ['a binary frame', new ArrayBuffer(4), 'malformed:INVALID_ENVELOPE:-'],
    ['not JSON', '{"eventType":', 'malformed:INVALID_JSON:-'],
    ['an array', '[1]', 'malformed:INVALID_ENVELOPE:-'],
    ['an unknown type', textFrame(frame('order.updated', {})), 'unknown:order.updated'],
    ['a numeric type', textFrame(frame('x', {}, { eventType: 7 })), 'malformed:INVALID_ENVELOPE:-'],
    [
      'an empty event id',
      textFrame(messageFrame(message(), { eventId: '' })),
      'malformed:INVALID_ENVELOPE:message.created',
    ],
    ['an extra top-level key', textFrame(messageFrame(message(), { extra: 1 })), 'ok'],
    [
      'a data extra key',
      textFrame(
        frame('read.updated', {
          conversationId: 'c',
          participantType: 'ADMIN',
          participantId: '1',
          readSequence: 0,
          updatedAt: '2026-01-05T09:07:00Z',
          extra: 1,
        }),
      ),
      'malformed:INVALID_PAYLOAD:read.updated',
    ],
    [
      'occurredAt without zone',
      textFrame(messageFrame(message(), { occurredAt: '2026-01-05T09:07:00' })),
      'malformed:INVALID_ENVELOPE:message.created',
    ],
    [
      'occurredAt with offset',
      textFrame(messageFrame(message(), { occurredAt: '2026-01-05T09:07:00.123+08:00' })),
      'ok',
    ],
    [
      'MIXED without attachments',
      messageFrame(message({ type: 'MIXED' })),
      'malformed:INVALID_PAYLOAD:message.created',
    ],
    [
      'TEXT with an attachment',
      messageFrame(message({ attachments: [attachment()] })),
      'malformed:INVALID_PAYLOAD:message.created',
    ],
    [
      'MEDIA with nine attachments',
      messageFrame(
        message({ type: 'MEDIA', text: null, attachments: Array.from({ length: 9 }, () => attachment()) }),
      ),
      'ok',
    ],
    [
      'ten attachments',
      messageFrame(message({ type: 'MIXED', attachments: Array.from({ length: 10 }, () => attachment()) })),
      'malformed:INVALID_PAYLOAD:message.created',
    ],
    [
      'an attachment size with a leading zero',
      messageFrame(message({ type: 'MEDIA', text: null, attachments: [attachment({ sizeBytes: '012' })] })),
      'malformed:INVALID_PAYLOAD:message.created',
    ],
    ...(
      [
        ['HTTPS://files.test/a.png', 'ok'],
        ['https://', 'malformed:INVALID_PAYLOAD:message.created'],
        ['ftp://files.test/a.png', 'malformed:INVALID_PAYLOAD:message.created'],
        ['/files/a.png', 'malformed:INVALID_PAYLOAD:message.created'],
      ] as const
    ).map(([url, expected]): [string, unknown, string] => [
      `an attachment URL ${url}`,
      messageFrame(message({ type: 'MEDIA', text: null, attachments: [attachment({ url })] })),
      expected,
    ]),
    ['a relative avatar', messageFrame(message({ senderAvatarUrl: '/avatars/1.png' })), 'ok'],
    [
      'an avatar with a blank',
      messageFrame(message({ senderAvatarUrl: ' https://a.test/1.png' })),
      'malformed:INVALID_PAYLOAD:message.created',
    ],
    [
      'inner conversation differs',
      frame('message.created', { conversationId: 'c-2', message: message() }),
      'malformed:INVALID_PAYLOAD:message.created',
    ],
    [
      'a DIRECT conversation',
      frame(
        'conversation.updated',
        conversation({
          type: 'DIRECT',
          directTargetType: 'OWNER',
          directTargetBusinessId: 'V10001',
          originAdminId: '1',
          originAdminName: '运营',
        }),
      ),
      'ok',
    ],
    [
      'a DIRECT conversation with a provider number',
      frame(
        'conversation.updated',
        conversation({
          type: 'DIRECT',
          directTargetType: 'OWNER',
          directTargetBusinessId: 'D10001',
          originAdminId: '1',
          originAdminName: '运营',
        }),
      ),
      'malformed:INVALID_PAYLOAD:conversation.updated',
    ],
    [
      'an ORDER conversation with a direct field',
      frame('conversation.updated', conversation({ directTargetType: 'OWNER' })),
      'malformed:INVALID_PAYLOAD:conversation.updated',
    ],
    [
      'a personal notification with an announcement id',
      frame('notification.created', notification({ notificationId: 'ANNOUNCEMENT:1' })),
      'malformed:INVALID_PAYLOAD:notification.created',
    ],
    [
      'read without readAt',
      frame('notification.created', notification({ read: true })),
      'malformed:INVALID_PAYLOAD:notification.created',
    ],
    [
      'an announcement published',
      frame(
        'notification.announcement.published',
        notification({ notificationId: 'ANNOUNCEMENT:a-1', kind: 'ANNOUNCEMENT' }),
      ),
      'ok',
    ],
    [
      'an empty title',
      frame('notification.created', notification({ title: '' })),
      'malformed:INVALID_PAYLOAD:notification.created',
    ],
    ['a payload of 8,192 bytes', withPayload({ k: 'x'.repeat(8192 - 8) }), 'ok'],
    [
      'a payload of 8,193 bytes',
      withPayload({ k: 'x'.repeat(8192 - 7) }),
      'malformed:INVALID_PAYLOAD:notification.created',
    ],
    [
      'a payload under 8,192 characters but over in bytes',
      withPayload({ k: '通'.repeat(2800) }),
      'malformed:INVALID_PAYLOAD:notification.created',
    ],
    ['a payload with a cycle', withPayload(cycle), 'malformed:INVALID_PAYLOAD:notification.created'],
    [
      'a payload with a big integer',
      withPayload({ n: 1n }),
      'malformed:INVALID_PAYLOAD:notification.created',
    ],
    [
      'a cancelled announcement',
      frame('notification.announcement.cancelled', { notificationId: 'ANNOUNCEMENT:a-1', documentId: 'a-1' }),
      'ok',
    ],
    ['a permission change', frame('admin.permissions.changed', { reason: 'ROLE_PERMISSIONS_CHANGED' }), 'ok'],
    [
      'an unknown system error code',
      frame('system.error', { code: 'NOPE', message: 'x', retryable: true }),
      'malformed:INVALID_PAYLOAD:system.error',
    ],
    [
      'a system error with modeVersion 0',
      frame('system.error', { code: 'INTERNAL_ERROR', message: 'x', retryable: true, modeVersion: 0 }),
      'malformed:INVALID_PAYLOAD:system.error',
    ],
  ])('%s', (_name, input, expected) => {
    expect(outcome(parseRealtimeFrame(input))).toBe(expected);
  });

  it('counts characters and UTF-8 bytes before parsing', () => {
    const pad = (filler: string, count: number) => {
      const ascii = message({ senderNameSnapshot: 'owner', text: 'hi' });
      const body = JSON.stringify(messageFrame(ascii, { pad: '' }));
      return body.replace('"pad":""', `"pad":"${filler.repeat(count)}"`);
    };
    const base = pad('', 0).length;
    expect(outcome(parseRealtimeFrame(pad('a', 65_536 - base)))).toBe('ok');
    expect(outcome(parseRealtimeFrame(pad('a', 65_537 - base)))).toBe('malformed:INVALID_ENVELOPE:-');
    expect(outcome(parseRealtimeFrame(pad('通', 30_000)))).toBe('malformed:INVALID_ENVELOPE:-');
    expect(outcome(parseRealtimeFrame('通'.repeat(30_000)))).toBe('malformed:INVALID_ENVELOPE:-');
  });

  it('keeps only known fields, copies the payload and freezes the whole event', () => {
    const payload = { nested: { n: 1 } };
    const result = parseRealtimeFrame({
      ...frame('notification.created', notification({ payload })),
      extra: true,
    });
    if (result.kind !== 'ok' || result.event.eventType !== 'notification.created') throw new Error('not ok');
    const { event } = result;
    expect(Object.keys(event).sort()).toEqual(['data', 'eventId', 'eventType', 'occurredAt', 'requestId']);
    expect(event.data.payload).toEqual(payload);
    expect(event.data.payload).not.toBe(payload);
    expect(event.data.resourceLabel).toBe('order');
    expect(Object.isFrozen(event.data.payload.nested)).toBe(true);
    expect(Object.isFrozen(payload)).toBe(false);

    const media = parseRealtimeFrame(
      messageFrame(message({ type: 'MEDIA', text: null, attachments: [attachment({ codec: 'h264' })] })),
    );
    if (media.kind !== 'ok' || media.event.eventType !== 'message.created') throw new Error('not ok');
    const parsedMessage = media.event.data.message;
    const [first] = parsedMessage.attachments;
    if (!first) throw new Error('no attachment');
    for (const part of [media.event.data, parsedMessage, parsedMessage.attachments, first])
      expect(Object.isFrozen(part)).toBe(true);
    expect(first).toMatchObject({ codec: 'h264', fileNo: null });
    expect(Object.hasOwn(first, 'expiresAt')).toBe(false);
  });

  it('summarises each type by its identifying fields', () => {
    const parsed = (value: unknown) => {
      const result = parseRealtimeFrame(value);
      if (result.kind !== 'ok') throw new Error(outcome(result));
      return realtimeEventSummary(result.event);
    };
    expect(parsed(messageFrame(message({ sequence: 7 })))).toMatchObject({
      conversationId: 'c-1',
      sequence: 7,
    });
    expect(
      parsed(frame('system.error', { code: 'REALTIME_SYNC_REQUIRED', message: 'x', retryable: true })),
    ).toMatchObject({
      errorCode: 'REALTIME_SYNC_REQUIRED',
      retryable: true,
    });
    expect(parsed(frame('notification.created', notification()))).toMatchObject({
      notificationId: 'PERSONAL:n-1',
    });
  });
});

describe('realtimeBackoff', () => {
  it.each([
    [0, 0, 1000],
    [0, 1, 1250],
    [1, 0.5, 2250],
    [3, 1, 9000],
    [4, 0, 15000],
    [10, 0.5, 15000],
    [-3, 2, 1250],
  ])('attempt %d with random %d waits %d ms', (attempt, random, delay) => {
    expect(realtimeBackoff(attempt, random)).toBe(delay);
  });
});

describe('realtime error texts', () => {
  it.each<[string, unknown, string]>([
    ['a ticket code', { code: 'INSECURE_WEBSOCKET_URL', message: 'ignored' }, '生产实时连接必须使用 WSS'],
    ['a server code', { code: 'REALTIME_SYNC_REQUIRED', message: '需要同步' }, '需要同步'],
    [
      'an HTTP failure',
      { code: 'INTERNAL_SERVER_ERROR', status: 500, message: 'stack trace at db.cpp' },
      '实时连接暂时不可用',
    ],
    ['no code', new Error('boom'), '实时连接暂时不可用'],
    [
      'an HTTP 500 sharing a server code',
      { code: 'INTERNAL_ERROR', status: 500, message: '数据库异常' },
      '实时连接暂时不可用',
    ],
    [
      'a server code with a URL',
      { code: 'INTERNAL_ERROR', message: '失败 wss://h.test/r?ticket=abc 重试' },
      '失败 [已隐藏连接地址] 重试',
    ],
  ])('%s', (_name, error, expected) => {
    expect(realtimeErrorMessage(error)).toBe(expected);
  });

  it.each([
    ['a URL with a ticket', 'see WSS://h.test:1/r?ticket=secret&x=1 now', 'see [已隐藏连接地址] now'],
    [
      'a ticket outside a URL',
      'query ?ticket=secret&x=1 and &ticket=two',
      'query ?ticket=[已隐藏]&x=1 and &ticket=[已隐藏]',
    ],
    ['a scheme inside a word', 'xhttps://a', 'xhttps://a'],
    ['300 characters', 'a'.repeat(300), 'a'.repeat(240)],
  ])('redacts %s', (_name, input, expected) => {
    expect(redactRealtimeText(input)).toBe(expected);
  });

  it('builds a frozen record with the code fallback', () => {
    const record = realtimeErrorRecord({}, '2026-01-05T09:07:00.000Z', true);
    expect(record).toEqual({
      at: '2026-01-05T09:07:00.000Z',
      code: 'REALTIME_CONNECT_FAILED',
      message: '实时连接暂时不可用',
      retryable: true,
    });
    expect(Object.isFrozen(record)).toBe(true);
  });
});
