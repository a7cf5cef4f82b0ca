import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConversationMessage, MessagePage } from './communication-types';

const adminRequest = vi.hoisted(() => vi.fn());
vi.mock('@/api/client', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/api/client')>()),
  adminRequest,
}));

const { communicationApi, conversationListQuery, fetchMessagesAfter } = await import('./communication-api');

const m = (sequence: number): ConversationMessage => ({
  id: `m${sequence}`,
  conversationId: 'c1',
  sequence,
  clientMessageId: `x${sequence}`,
  senderType: 'OWNER',
  senderId: 'V1',
});
const page = (sequences: number[], hasMore: boolean, latestSequence = 20): MessagePage => ({
  items: sequences.map(m),
  page: { nextCursor: null, hasMore },
  latestSequence,
});

describe('fetchMessagesAfter', () => {
  it('asks after the last item of each page and stops at the last page', async () => {
    const pages = [page([11, 12], true), page([13], false, 13)];
    const list = vi.fn(
      async (_id: string, _position: { afterSequence: number }) => pages.shift() ?? page([], false),
    );
    const result = await fetchMessagesAfter(list, 'c1', 10);
    expect(list.mock.calls.map((call) => call[1])).toEqual([{ afterSequence: 10 }, { afterSequence: 12 }]);
    expect(result).toEqual({ latestSequence: 13, messages: [m(11), m(12), m(13)] });
  });

  it('ends on an empty last page', async () => {
    const result = await fetchMessagesAfter(async () => page([], false, 10), 'c1', 10);
    expect(result).toEqual({ latestSequence: 10, messages: [] });
  });

  it.each([
    ['an empty page that claims more', page([], true)],
    ['a page that ends at the asked position', page([9, 10], true)],
    ['a last page behind the asked position', page([9], false)],
  ])('fails on %s', async (_name, reply) => {
    await expect(fetchMessagesAfter(async () => reply, 'c1', 10)).rejects.toThrow(
      '消息断线补偿序号没有向前推进',
    );
  });
});

describe('calls', () => {
  beforeEach(() => adminRequest.mockReset());

  it.each([
    [{ created: true, reopened: false }, true],
    [{ created: false, reopened: true }, true],
    [{ created: true }, false],
    [{ created: 'true', reopened: false }, false],
    [undefined, false],
  ])('a direct conversation with meta %j is accepted: %s', async (meta, accepted) => {
    adminRequest.mockResolvedValue({ data: { id: 'd1' }, meta });
    const call = communicationApi.createDirectConversation({ targetBusinessId: 'V12345' }, 'key');
    if (accepted) await expect(call).resolves.toEqual({ conversation: { id: 'd1' }, meta });
    else await expect(call).rejects.toThrow('创建一对一会话响应缺少 created/reopened 元数据');
  });

  it('sends a first direct message only with complete meta', async () => {
    adminRequest.mockResolvedValue({
      data: { conversation: { id: 'd1' }, message: m(1), meta: { created: true, reopened: false } },
    });
    await expect(
      communicationApi.sendDirectConversationMessage(
        { targetBusinessId: 'V12345', clientMessageId: 'a' },
        'k',
      ),
    ).rejects.toThrow('创建一对一会话并发送首条消息的响应缺少结果元数据');
  });

  it('leaves out empty attachment lists and encodes path segments', async () => {
    adminRequest.mockResolvedValue({ data: m(1) });
    await communicationApi.sendMessage(
      'a/b',
      { clientMessageId: 'x', text: 'hi', attachmentFileIds: [] },
      'key-1',
    );
    expect(adminRequest).toHaveBeenCalledWith(
      '/admin/communication-center/v1/conversations/a%2Fb/messages',
      expect.objectContaining({
        body: { clientMessageId: 'x', text: 'hi' },
        idempotencyKey: 'key-1',
        method: 'POST',
      }),
    );
  });

  it('uploads through the native multipart path with three minutes to finish', async () => {
    adminRequest.mockResolvedValue({ data: { documentId: 'f1' } });
    const file = new File(['x'], 'a.png', { type: 'image/png' });
    await communicationApi.uploadCommunicationAttachment(file);
    expect(adminRequest).toHaveBeenCalledWith(
      '/admin/communication-center/v1/attachments',
      expect.objectContaining({ multipartFile: file, timeout: 180_000, method: 'POST' }),
    );
    expect(adminRequest.mock.calls[0]?.[1]).not.toHaveProperty('idempotencyKey');
  });

  it('sends only the filters that narrow the list', () => {
    expect(
      conversationListQuery(
        { type: 'ALL', status: 'OPEN', assigneeAdminId: 'UNASSIGNED', unreadOnly: false, q: '  ' },
        undefined,
      ),
    ).toEqual({
      cursor: undefined,
      limit: 50,
      type: undefined,
      status: 'OPEN',
      assigneeAdminId: 'UNASSIGNED',
      unreadOnly: undefined,
      q: undefined,
    });
    expect(
      conversationListQuery(
        { type: 'DIRECT', status: 'ALL', assigneeAdminId: 'ALL', unreadOnly: true, q: ' O1 ' },
        'cur',
      ),
    ).toMatchObject({
      cursor: 'cur',
      type: 'DIRECT',
      status: undefined,
      assigneeAdminId: undefined,
      unreadOnly: true,
      q: 'O1',
    });
  });
});
