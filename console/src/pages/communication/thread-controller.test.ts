import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '@/api/client';
import type { RealtimeEnvelope } from '@/realtime/protocol';
import { fetchMessagesAfter } from './communication-api';
import type {
  Conversation,
  ConversationMessage,
  MessageAttachment,
  MessagePage,
} from './communication-types';
import { ThreadController, type ThreadApi } from './thread-controller';

const CID = 'c1';

function msg(sequence: number, extra: Partial<ConversationMessage> = {}): ConversationMessage {
  return {
    id: `m${sequence}`,
    conversationId: CID,
    sequence,
    clientMessageId: `owner:${sequence}`,
    senderType: 'OWNER',
    senderId: 'V10001',
    text: `t${sequence}`,
    ...extra,
  };
}

function range(from: number, to: number): ConversationMessage[] {
  return Array.from({ length: to - from + 1 }, (_, i) => msg(from + i));
}

function detail(latestSequence: number, extra: Partial<Conversation> = {}): Conversation {
  return {
    id: CID,
    type: 'ORDER',
    status: 'OPEN',
    version: latestSequence,
    orderId: 'o1',
    orderNo: 'O1',
    subject: null,
    counterpart: null,
    assigneeAdminId: null,
    assigneeAdminName: null,
    latestSequence,
    readSequence: 0,
    unreadCount: latestSequence,
    ...extra,
  };
}

const created = (message: ConversationMessage): RealtimeEnvelope =>
  ({
    eventType: 'message.created',
    eventId: `e${message.sequence}`,
    occurredAt: '2026-01-05T09:07:00.000Z',
    requestId: 'r',
    data: { conversationId: message.conversationId, message },
  }) as unknown as RealtimeEnvelope;

const settle = async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A server that holds a conversation's messages; the thread reads it through the real page walk. */
function harness(
  options: { server?: ConversationMessage[]; listMessages?: ThreadApi['fetchMessagesAfter'] } = {},
) {
  const server = { messages: options.server ?? range(1, 10) };
  const latest = () => server.messages.at(-1)?.sequence ?? 0;
  const listMessages = vi.fn(
    async (_id: string, position: { afterSequence: number }, limit: number): Promise<MessagePage> => {
      const after = server.messages.filter((m) => m.sequence > position.afterSequence);
      return {
        items: after.slice(0, limit),
        page: { nextCursor: null, hasMore: after.length > limit },
        latestSequence: latest(),
      };
    },
  );
  const timers: { ms: number; run: () => void; cancelled: boolean }[] = [];
  const cacheDetails = new Map<string, Conversation>();
  let ids = 0;
  const api = {
    fetchMessagesAfter: vi.fn(
      options.listMessages ??
        ((id: string, sequence: number, signal: AbortSignal) =>
          fetchMessagesAfter(listMessages, id, sequence, signal)),
    ),
    getConversation: vi.fn(async () => detail(latest())),
    sendMessage: vi.fn<ThreadApi['sendMessage']>(),
    sendDirectConversationMessage: vi.fn<ThreadApi['sendDirectConversationMessage']>(),
    markConversationRead: vi.fn(async (_id: string, readSequence: number) => ({ readSequence })),
    deleteCommunicationAttachment: vi.fn(async () => undefined),
    uploadCommunicationAttachment: vi.fn<ThreadApi['uploadCommunicationAttachment']>(),
  };
  const cache = {
    getDetail: (id: string) => cacheDetails.get(id),
    setDetail: vi.fn((id: string, value: Conversation) => void cacheDetails.set(id, value)),
    invalidateQueues: vi.fn(),
    invalidateCapabilities: vi.fn(),
    removeConversation: vi.fn(),
  };
  const view = { visible: true, near: true };
  const notices = { error: vi.fn(), warning: vi.fn(), success: vi.fn() };
  const controller = new ThreadController({
    api,
    cache,
    view: { documentVisible: () => view.visible, nearBottom: () => view.near },
    notices,
    timers: {
      setTimeout: (run, ms) => {
        const timer = { ms, run, cancelled: false };
        timers.push(timer);
        return timer;
      },
      clearTimeout: (handle) => {
        (handle as { cancelled: boolean }).cancelled = true;
      },
    },
    random: () => 0,
    newId: () => `id-${++ids}`,
  });
  controller.mount();
  controller.setContext({ canRead: true, canSend: true, disabled: false, capabilities: { mode: 'ACTIVE' } });
  const waiting = () => timers.filter((t) => !t.cancelled);
  const fireNext = async () => {
    const timer = waiting()[0];
    if (!timer) throw new Error('no timer waits');
    timer.cancelled = true;
    timer.run();
    await settle();
    return timer.ms;
  };
  /** Selects the conversation and lets its first message page arrive. */
  const open = async (id = CID) => {
    controller.switchConversation(id);
    controller.setServerPages(id, [
      { items: [...server.messages], page: { nextCursor: null, hasMore: false }, latestSequence: latest() },
    ]);
    await settle();
  };
  const sequences = () => controller.getSnapshot().displayed.map((m) => m.sequence);
  return { controller, api, cache, view, notices, server, listMessages, waiting, fireNext, open, sequences };
}

describe('thread synchronisation', () => {
  it('adds 11, repairs the hole before 13 and keeps the read target below the hole until then', async () => {
    const h = harness();
    await h.open();
    const held = deferred<{ latestSequence: number; messages: ConversationMessage[] }>();
    h.api.fetchMessagesAfter.mockImplementationOnce(() => held.promise);

    h.controller.onRealtimeEvent(created(msg(11)));
    expect(h.controller.getSnapshot().syncedSequence).toBe(11);
    expect(h.api.fetchMessagesAfter).not.toHaveBeenCalled();

    h.server.messages = range(1, 13);
    h.controller.onRealtimeEvent(created(msg(13)));
    expect(h.api.fetchMessagesAfter).toHaveBeenCalledWith(CID, 11, expect.any(AbortSignal));
    h.controller.evaluateReadTarget();
    await settle();
    expect(h.controller.getSnapshot().readTarget).toBe(11);
    expect(h.api.markConversationRead).toHaveBeenLastCalledWith(
      CID,
      11,
      expect.any(String),
      expect.any(AbortSignal),
    );

    held.resolve({ latestSequence: 13, messages: [msg(12), msg(13)] });
    await settle();
    expect(h.sequences()).toEqual(range(1, 13).map((m) => m.sequence));
    expect(h.controller.getSnapshot()).toMatchObject({ syncedSequence: 13, gap: false });
    h.controller.evaluateReadTarget();
    await settle();
    expect(h.api.markConversationRead).toHaveBeenLastCalledWith(
      CID,
      13,
      expect.any(String),
      expect.any(AbortSignal),
    );
    expect(h.notices.error).not.toHaveBeenCalled();
  });

  it('keeps the drawn thread when a re-read page brings equal copies, and takes a changed one', async () => {
    const h = harness();
    await h.open();
    const page = (items: ConversationMessage[]) => [
      { items, page: { nextCursor: null, hasMore: false }, latestSequence: 10 },
    ];
    const drawn = h.controller.getSnapshot().displayed;
    h.controller.setServerPages(CID, page(range(1, 10)));
    expect(h.controller.getSnapshot().displayed).toBe(drawn);

    h.controller.setServerPages(CID, page([...range(1, 9), msg(10, { text: '已编辑' })]));
    const changed = h.controller.getSnapshot().displayed;
    expect(changed).not.toBe(drawn);
    expect(changed.at(-1)?.text).toBe('已编辑');
  });

  it('retries a catch-up that never advances after 1, 2, 4, 8, 15 and 15 s, telling the operator once', async () => {
    const h = harness();
    await h.open();
    // The server claims 12 but keeps answering with 10 when asked for what follows it.
    h.api.getConversation.mockImplementation(async () => detail(12));
    h.listMessages.mockImplementation(async () => ({
      items: [msg(10)],
      page: { nextCursor: null, hasMore: true },
      latestSequence: 12,
    }));
    h.controller.onReconcile('SEQUENCE_GAP', { conversationId: CID });
    await settle();

    const delays: number[] = [];
    for (let i = 0; i < 6; i += 1) delays.push(await h.fireNext());
    expect(delays).toEqual([1000, 2000, 4000, 8000, 15_000, 15_000]);
    expect(h.notices.error).toHaveBeenCalledTimes(1);
    expect(h.notices.error).toHaveBeenCalledWith('消息断线补偿序号没有向前推进');
    expect(h.controller.getSnapshot().syncedSequence).toBe(10);
  });

  it('finishes a catch-up that finds nothing new without a failure', async () => {
    const h = harness();
    await h.open();
    h.controller.onReconcile('CONNECTED');
    await settle();
    expect(h.listMessages).toHaveBeenCalledWith(CID, { afterSequence: 10 }, 100, expect.any(AbortSignal));
    expect(h.notices.error).not.toHaveBeenCalled();
    expect(h.waiting()).toHaveLength(0);
    expect(h.cache.invalidateQueues).toHaveBeenCalledWith(CID);
    expect(h.cache.invalidateCapabilities).toHaveBeenCalled();
  });

  it('does not add a realtime copy that holds a known sequence under another id, and catches up instead', async () => {
    const h = harness();
    await h.open();
    h.controller.onRealtimeEvent(created(msg(11)));
    h.server.messages = range(1, 12);
    h.controller.onRealtimeEvent(created(msg(11, { id: 'impostor' })));
    await settle();
    expect(h.api.fetchMessagesAfter).toHaveBeenCalledWith(CID, 11, expect.any(AbortSignal));
    const shown = h.controller.getSnapshot().displayed;
    expect(shown.map((m) => m.id).slice(-2)).toEqual(['m11', 'm12']);
    expect(h.controller.getSnapshot()).toMatchObject({ syncedSequence: 12, gap: false });
  });

  it('forgets a conversation whose catch-up answers 404', async () => {
    const h = harness();
    await h.open();
    h.api.getConversation.mockRejectedValue(
      new ApiError({ status: 404, code: 'NOT_FOUND', message: 'gone' }),
    );
    h.controller.onReconcile('FOREGROUND', { conversationId: CID });
    await settle();
    expect(h.controller.getSnapshot().selectedId).toBeNull();
    expect(h.cache.removeConversation).toHaveBeenCalledWith(CID);
    expect(h.notices.error).not.toHaveBeenCalled();
  });
});

describe('generation guard', () => {
  it('drops a catch-up reply that lands after a switch, and aborts its request', async () => {
    const h = harness();
    await h.open();
    const held = deferred<{ latestSequence: number; messages: ConversationMessage[] }>();
    let signal: AbortSignal | undefined;
    h.api.fetchMessagesAfter.mockImplementationOnce((_id, _seq, given) => {
      signal = given;
      return held.promise;
    });
    h.controller.onReconcile('SOCKET_CLOSED');
    h.controller.switchConversation('c2');
    h.controller.setServerPages('c2', [
      {
        items: [msg(1, { id: 'other', conversationId: 'c2' })],
        page: { nextCursor: null, hasMore: false },
        latestSequence: 1,
      },
    ]);
    held.resolve({ latestSequence: 11, messages: [msg(11)] });
    await settle();
    expect(signal?.aborted).toBe(true);
    expect(h.controller.getSnapshot().displayed.map((m) => m.id)).toEqual(['other']);
    expect(h.cache.setDetail).not.toHaveBeenCalled();
  });

  it('ignores realtime messages of other conversations and pages of a conversation no longer shown', async () => {
    const h = harness();
    await h.open();
    h.controller.onRealtimeEvent(created(msg(11, { conversationId: 'c2' })));
    h.controller.setServerPages('c2', [
      {
        items: [msg(1, { id: 'x', conversationId: 'c2' })],
        page: { nextCursor: null, hasMore: false },
        latestSequence: 1,
      },
    ]);
    expect(h.sequences()).toEqual(range(1, 10).map((m) => m.sequence));
    expect(h.api.fetchMessagesAfter).not.toHaveBeenCalled();
  });

  it('stops catching up on SYNC_REQUIRED, and a forced run cancels a waiting retry', async () => {
    const h = harness();
    await h.open();
    let signal: AbortSignal | undefined;
    h.api.fetchMessagesAfter.mockImplementationOnce((_id, _seq, given) => {
      signal = given;
      return new Promise(() => undefined);
    });
    h.controller.onReconcile('CONNECTED');
    h.controller.onReconcile('SYNC_REQUIRED');
    expect(signal?.aborted).toBe(true);
    expect(h.controller.getSnapshot().gap).toBe(false);

    h.api.getConversation.mockRejectedValueOnce(
      new ApiError({ status: 500, code: 'X', message: '暂不可用' }),
    );
    h.controller.compensateMessages(false);
    await settle();
    expect(h.waiting()).toHaveLength(1);
    h.controller.compensateMessages(false);
    expect(h.api.fetchMessagesAfter).toHaveBeenCalledTimes(2);
    h.controller.compensateMessages(true);
    await settle();
    expect(h.waiting()).toHaveLength(0);
    expect(h.api.fetchMessagesAfter).toHaveBeenCalledTimes(3);
    expect(h.controller.getSnapshot().gap).toBe(false);
  });
});

describe('read position', () => {
  it('does not move the view or the read position when scrolled up past 80 px', async () => {
    const h = harness();
    await h.open();
    h.controller.markScrolled();
    h.view.near = false;
    h.controller.onRealtimeEvent(created(msg(11)));
    h.controller.evaluateReadTarget();
    await settle();
    expect(h.controller.getSnapshot()).toMatchObject({ scrollToEnd: false, readTarget: 0 });
    expect(h.api.markConversationRead).not.toHaveBeenCalled();

    h.view.near = true;
    h.controller.onRealtimeEvent(created(msg(12)));
    expect(h.controller.getSnapshot().scrollToEnd).toBe(true);
  });

  it('sends nothing for a hidden window and never reports behind what the server already has', async () => {
    const h = harness();
    await h.open();
    h.controller.detailLoaded(CID, detail(10, { readSequence: 10 }));
    await settle();
    expect(h.api.markConversationRead).not.toHaveBeenCalled();
    h.view.visible = false;
    h.controller.onRealtimeEvent(created(msg(11)));
    h.controller.evaluateReadTarget();
    await settle();
    expect(h.api.markConversationRead).not.toHaveBeenCalled();
  });

  it('reports again when the target moved while a report ran, and not when the server answers lower', async () => {
    const h = harness();
    await h.open();
    const first = deferred<{ readSequence: number }>();
    h.api.markConversationRead.mockReturnValueOnce(first.promise);
    h.controller.evaluateReadTarget();
    h.controller.onRealtimeEvent(created(msg(11)));
    h.controller.evaluateReadTarget();
    expect(h.api.markConversationRead).toHaveBeenCalledTimes(1);
    first.resolve({ readSequence: 10 });
    await settle();
    expect(h.api.markConversationRead.mock.calls.map((call) => call[1])).toEqual([10, 11]);

    // A server that keeps the position at 11 however far it is asked is not asked again and again.
    h.api.markConversationRead.mockResolvedValue({ readSequence: 11 });
    h.controller.onRealtimeEvent(created(msg(12)));
    h.controller.evaluateReadTarget();
    await settle();
    expect(h.api.markConversationRead.mock.calls.map((call) => call[1])).toEqual([10, 11, 12]);
  });

  it('retries a failed read report after the back-off, telling the operator once', async () => {
    const h = harness();
    await h.open();
    h.api.markConversationRead.mockRejectedValueOnce(new ApiError({ status: 500, code: 'X', message: 'x' }));
    h.api.markConversationRead.mockRejectedValueOnce(new ApiError({ status: 500, code: 'X', message: 'x' }));
    h.controller.evaluateReadTarget();
    await settle();
    expect(await h.fireNext()).toBe(1000);
    expect(await h.fireNext()).toBe(2000);
    expect(h.api.markConversationRead).toHaveBeenCalledTimes(3);
    expect(h.controller.getSnapshot().readReported).toBe(10);
    expect(h.notices.error).toHaveBeenCalledTimes(1);
    expect(h.notices.error).toHaveBeenCalledWith('更新会话已读位置失败，将自动重试');
  });
});

describe('sending', () => {
  it('shows a message once when its realtime echo arrives before the reply', async () => {
    const h = harness();
    await h.open();
    const reply = deferred<ConversationMessage>();
    h.api.sendMessage.mockReturnValue(reply.promise);
    h.controller.setText('  你好  ');
    h.controller.submit();
    const pending = h.controller.getSnapshot().pendingSend;
    expect(pending).toMatchObject({ status: 'SENDING', text: '你好' });

    const own = msg(11, { senderType: 'ADMIN', clientMessageId: pending?.clientMessageId ?? '' });
    h.controller.onRealtimeEvent(created(own));
    expect(h.controller.getSnapshot().pendingSend).toBeNull();
    reply.resolve(own);
    await settle();
    expect(h.sequences().filter((s) => s === 11)).toHaveLength(1);
    expect(h.controller.getSnapshot().pendingSend).toBeNull();
    expect(h.controller.getSnapshot().readReported).toBe(11);
    expect(h.api.markConversationRead).not.toHaveBeenCalledWith(
      CID,
      11,
      expect.anything(),
      expect.anything(),
    );
  });

  it('retries a failed send with the same client message id, key and attachments', async () => {
    const h = harness();
    await h.open();
    h.api.uploadCommunicationAttachment.mockResolvedValue(attachment('f1'));
    h.controller.chooseFile(new File(['x'], 'a.png', { type: 'image/png' }));
    await settle();
    h.api.sendMessage.mockRejectedValueOnce(
      new ApiError({ status: 0, code: 'REQUEST_TIMEOUT', message: '请求超时，请稍后重试' }),
    );
    h.controller.setText('hi');
    h.controller.submit();
    await settle();
    const failed = h.controller.getSnapshot().pendingSend;
    expect(failed).toMatchObject({
      status: 'FAILED',
      error: '请求超时，请稍后重试',
      attachmentFileIds: ['f1'],
    });
    expect(h.notices.error).toHaveBeenCalledWith('请求超时，请稍后重试；可使用原幂等标识重试');

    h.api.sendMessage.mockResolvedValueOnce(msg(11, { senderType: 'ADMIN' }));
    h.controller.retrySend();
    await settle();
    const [first, second] = h.api.sendMessage.mock.calls;
    expect(second).toEqual(first);
    expect(first?.[1]).toMatchObject({ attachmentFileIds: ['f1'], text: 'hi' });
    expect(h.controller.getSnapshot().pendingSend).toBeNull();
    expect(h.sequences().at(-1)).toBe(11);
  });

  it('keeps the selection while a send has failed, and lets go once it is discarded', async () => {
    const h = harness();
    await h.open();
    h.api.sendMessage.mockRejectedValueOnce(new ApiError({ status: 500, code: 'X', message: '' }));
    h.controller.setText('hi');
    h.controller.submit();
    await settle();
    expect(h.controller.switchConversation('c2')).toBe(false);
    expect(h.notices.warning).toHaveBeenCalledWith('请先重试或放弃发送失败的消息，再切换会话');
    expect(h.controller.getSnapshot().selectedId).toBe(CID);
    h.controller.discardSend();
    expect(h.controller.switchConversation('c2')).toBe(true);
  });

  it('refuses a switch while sending', async () => {
    const h = harness();
    await h.open();
    h.api.sendMessage.mockReturnValue(new Promise(() => undefined));
    h.controller.setText('hi');
    h.controller.submit();
    expect(h.controller.switchConversation('c2')).toBe(false);
    expect(h.notices.warning).toHaveBeenCalledWith('消息正在发送，请等待发送完成后再切换会话');
  });

  it('stays silent when the clean-up after a timed-out send finds its attachments bound', async () => {
    const h = harness();
    await h.open();
    h.api.uploadCommunicationAttachment.mockResolvedValue(attachment('f1'));
    h.controller.chooseFile(new File(['x'], 'a.png', { type: 'image/png' }));
    await settle();
    h.api.sendMessage.mockRejectedValueOnce(
      new ApiError({ status: 0, code: 'REQUEST_TIMEOUT', message: '请求超时' }),
    );
    h.controller.setText('hi');
    h.controller.submit();
    await settle();
    h.notices.error.mockClear();
    h.api.deleteCommunicationAttachment.mockRejectedValue(
      new ApiError({ status: 409, code: 'COMMUNICATION_ATTACHMENT_BOUND', message: 'bound' }),
    );
    h.controller.discardSend();
    await settle();
    expect(h.api.deleteCommunicationAttachment).toHaveBeenCalledWith('f1');
    expect(h.controller.getSnapshot().pendingSend).toBeNull();
    expect(h.notices.error).not.toHaveBeenCalled();
  });

  it('opens the real conversation after the first message into a local draft', async () => {
    const h = harness();
    const draft = {
      draftId: 'order-direct:OWNER:V12345:o1',
      targetBusinessId: 'V12345',
      targetType: 'OWNER' as const,
      targetDisplayName: '老板',
      subject: '来自客服订单会话',
    };
    h.controller.setDraft(draft);
    h.controller.switchConversation(null, draft.draftId);
    const conversation = detail(8, { id: 'd9', type: 'DIRECT' });
    h.api.sendDirectConversationMessage.mockResolvedValue({
      conversation,
      message: msg(8, { conversationId: 'd9', senderType: 'ADMIN' }),
      meta: { created: false, reopened: false, duplicate: false },
    });
    h.controller.setText('hello');
    h.controller.submit();
    await settle();
    expect(h.api.sendDirectConversationMessage.mock.calls[0]?.[0]).toMatchObject({
      targetBusinessId: 'V12345',
      subject: '来自客服订单会话',
      text: 'hello',
    });
    expect(h.notices.success).toHaveBeenCalledWith('消息已发送到现有一对一会话');
    expect(h.controller.getSnapshot()).toMatchObject({
      selectedId: 'd9',
      draftId: null,
      draft: null,
      baseline: true,
      syncedSequence: 8,
      readReported: 8,
      pendingSend: null,
    });
    expect(h.cache.setDetail).toHaveBeenCalledWith('d9', conversation);
  });
});

function attachment(documentId: string, extra: Partial<MessageAttachment> = {}): MessageAttachment {
  return {
    documentId,
    mediaType: 'IMAGE',
    mimeType: 'image/png',
    originalFilename: 'a.png',
    sizeBytes: '1',
    validationStatus: 'PASSED',
    ...extra,
  };
}

describe('attachments', () => {
  it('deletes an upload that finishes after a switch and never shows it', async () => {
    const h = harness();
    await h.open();
    const upload = deferred<MessageAttachment>();
    h.api.uploadCommunicationAttachment.mockReturnValue(upload.promise);
    h.controller.chooseFile(new File(['x'], 'a.png', { type: 'image/png' }));
    h.controller.switchConversation('c2');
    upload.resolve(attachment('late'));
    await settle();
    expect(h.api.deleteCommunicationAttachment).toHaveBeenCalledWith('late');
    expect(h.controller.getSnapshot().readyAttachments).toEqual([]);
    expect(h.notices.error).not.toHaveBeenCalled();
  });

  it('deletes a file that failed the security check and says so', async () => {
    const h = harness();
    await h.open();
    h.api.uploadCommunicationAttachment.mockResolvedValue(
      attachment('bad', { validationStatus: 'REJECTED' }),
    );
    h.controller.chooseFile(new File(['x'], 'a.png', { type: 'image/png' }));
    await settle();
    expect(h.api.deleteCommunicationAttachment).toHaveBeenCalledWith('bad');
    expect(h.notices.error).toHaveBeenCalledWith('附件尚未通过安全校验，请重新选择');
    expect(h.controller.getSnapshot().readyAttachments).toEqual([]);
  });

  it('deletes the ready attachments on a switch, when sending is no longer allowed, and at unmount', async () => {
    const cases: [string, (h: ReturnType<typeof harness>) => void][] = [
      ['switch', (h) => h.controller.switchConversation('c2')],
      [
        'can send lost',
        (h) =>
          h.controller.setContext({
            canRead: true,
            canSend: false,
            disabled: false,
            capabilities: undefined,
          }),
      ],
      ['unmount', (h) => h.controller.unmount()],
    ];
    for (const [name, act] of cases) {
      const h = harness();
      await h.open();
      h.api.uploadCommunicationAttachment.mockResolvedValue(attachment('f1'));
      h.controller.chooseFile(new File(['x'], 'a.png', { type: 'image/png' }));
      await settle();
      act(h);
      await settle();
      expect(h.api.deleteCommunicationAttachment, name).toHaveBeenCalledWith('f1');
      expect(h.controller.getSnapshot().readyAttachments, name).toEqual([]);
    }
  });
});
