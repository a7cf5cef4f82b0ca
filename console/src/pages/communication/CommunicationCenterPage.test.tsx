import { afterEach, beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import {
  json,
  startScriptedServer,
  type Handler,
  type ScriptedServer,
  type SentRequest,
} from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { subscribeMessages } from '@/messages/message-bus';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { AdminRealtimeProvider, createAdminRealtimeHub } from '@/realtime/provider';
import { FakeEnvironment } from '@/realtime/testing/fake-environment';
import { clearSession, setSession } from '@/session/session-store';
import { communicationKeys } from './communication-api';
import { CommunicationCenterPage } from './CommunicationCenterPage';

const BASE = '/admin/communication-center/v1';
let server: ScriptedServer;
let stop: () => void;
let mode: string;
let conversations: Record<string, Record<string, unknown>>;
let transferReplies: Response[];
let queryClient: ReturnType<typeof createAdminQueryClient>;
let baseHandler: Handler;

function conversation(id: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id,
    type: 'SUPPORT',
    status: 'OPEN',
    version: 3,
    orderId: null,
    orderNo: null,
    subject: `咨询 ${id}`,
    counterpart: {
      participantType: 'OWNER',
      participantId: 'V1',
      profileId: null,
      businessId: 'V10001',
      displayName: '老板甲',
    },
    assigneeAdminId: null,
    assigneeAdminName: null,
    latestSequence: 1,
    readSequence: 1,
    unreadCount: 0,
    updatedAt: '2026-01-05T09:07:00.000Z',
    ...extra,
  };
}

const bodyOf = (request: SentRequest | undefined) =>
  typeof request?.body === 'string' ? (JSON.parse(request.body) as unknown) : null;
const sent = (method: string, suffix: string) =>
  server.requests.filter((r) => r.method === method && r.url.pathname.endsWith(suffix));

async function showPage(
  permissions: string[],
  url: string | { pathname: string; state: unknown } = '/order-operations/communication-center',
) {
  setPermissions(permissions);
  const hub = createAdminRealtimeHub(new FakeEnvironment());
  queryClient = createAdminQueryClient();
  await act(async () => {
    render(
      <QueryClientProvider client={queryClient}>
        <AdminRealtimeProvider hub={hub} windowLabel={null}>
          <BusinessSemanticsProvider>
            <MemoryRouter initialEntries={[url]}>
              <Routes>
                <Route path="/order-operations/communication-center" element={<CommunicationCenterPage />} />
              </Routes>
            </MemoryRouter>
          </BusinessSemanticsProvider>
        </AdminRealtimeProvider>
      </QueryClientProvider>,
    );
  });
}

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 7 } });
  setSession('token-1', { id: 7, username: '坐席七' });
  mode = 'ACTIVE';
  transferReplies = [];
  conversations = { s1: conversation('s1') };
  baseHandler = (request) => {
    const path = request.url.pathname;
    if (path.includes('dictionaries')) return json({ data: [] });
    if (path === `${BASE}/capabilities`)
      return json({ data: { mode, directConversationAccessMode: 'PER_ADMIN_ISOLATED' } });
    if (path === `${BASE}/assignees`)
      return json({
        data: [
          { adminId: '8', displayName: '坐席八' },
          { adminId: '9', displayName: '坐席九' },
        ],
      });
    if (path === `${BASE}/conversations`)
      return json({
        data: { items: Object.values(conversations), page: { nextCursor: null, hasMore: false } },
      });
    if (path === `${BASE}/direct-conversations/messages`) {
      const direct = conversation('d9', {
        type: 'DIRECT',
        assigneeAdminId: '7',
        directTargetBusinessId: 'V12345',
      });
      conversations.d9 = direct;
      const message = {
        id: 'm1',
        conversationId: 'd9',
        sequence: 1,
        clientMessageId: 'x',
        senderType: 'ADMIN',
        senderId: '7',
        senderNameSnapshot: '坐席七',
        text: '您好',
      };
      return json({
        data: { conversation: direct, message, meta: { created: true, reopened: false, duplicate: false } },
      });
    }
    const match = /^\/admin\/communication-center\/v1\/conversations\/([^/]+)(?:\/(\w+))?$/.exec(path);
    const id = match?.[1] ?? '';
    const tail = match?.[2];
    if (tail === undefined) return json({ data: conversations[id] });
    if (tail === 'messages')
      return json({ data: { items: [], page: { nextCursor: null, hasMore: false }, latestSequence: 0 } });
    if (tail === 'claim') return json({ data: { ...conversations[id], assigneeAdminId: '7', version: 4 } });
    if (tail === 'transfer') return transferReplies.shift() ?? json({ data: conversations[id] });
    if (tail === 'read') return json({ data: { readSequence: 1 } });
    return json({ data: {} });
  };
  server.handle(baseHandler);
});
afterEach(() => {
  clearSession();
  stop();
  resetPermissions();
});

const READ = 'communication-center.read';
const REPLY = 'communication-center.reply';
const ASSIGN = 'communication-center.assign';

describe('CommunicationCenterPage', () => {
  it('shows only the missing permission without communication-center.read', async () => {
    await showPage([REPLY]);
    expect(screen.getByText('当前账号缺少 communication-center.read 权限')).toBeTruthy();
    expect(server.requests.filter((r) => r.url.pathname.startsWith(BASE))).toHaveLength(0);
  });

  it('fetches no lists while the module is disabled', async () => {
    mode = 'DISABLED';
    await showPage([READ]);
    expect(await screen.findByText('后端通讯模块当前为停用状态')).toBeTruthy();
    expect(sent('GET', '/conversations')).toHaveLength(0);
  });

  it('lists the URL query among open conversations and lets an operator who can assign claim before replying', async () => {
    const user = userEvent.setup();
    await showPage([READ, REPLY, ASSIGN], '/order-operations/communication-center?q=%20O1%20');
    const claim = await screen.findByRole('button', { name: '认领' });
    const list = sent('GET', '/conversations')[0];
    expect(Object.fromEntries(list?.url.searchParams ?? [])).toEqual({
      limit: '50',
      status: 'OPEN',
      q: 'O1',
    });
    expect(screen.getByLabelText('回复消息').getAttribute('placeholder')).toBe('请先认领客服会话后开始回复');

    await user.click(claim);
    await waitFor(() => expect(sent('POST', '/claim')).toHaveLength(1));
    expect(bodyOf(sent('POST', '/claim')[0])).toEqual({ expectedVersion: 3 });
    expect(sent('POST', '/claim')[0]?.header('Idempotency-Key')).toBeTruthy();
  });

  it('reuses the transfer key after a failure and draws a new one when the reason changes', async () => {
    const user = userEvent.setup();
    conversations = { s1: conversation('s1', { assigneeAdminId: '8', assigneeAdminName: '坐席八' }) };
    transferReplies = [
      json({ error: { code: 'X', message: '网络抖动' } }, 503),
      json({ error: { code: 'X', message: '网络抖动' } }, 503),
    ];
    await showPage([READ, REPLY, ASSIGN]);
    await user.click(await screen.findByRole('button', { name: '转派' }));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByLabelText('转派原因'), '交接班');
    const submit = within(dialog).getByRole('button', { name: '确认提交' });
    await user.click(submit);
    await waitFor(() => expect(sent('POST', '/transfer')).toHaveLength(1));
    await waitFor(() => expect(submit.getAttribute('data-disabled')).toBeNull());
    await user.click(submit);
    await waitFor(() => expect(sent('POST', '/transfer')).toHaveLength(2));
    await user.type(within(dialog).getByLabelText('转派原因'), '。');
    await waitFor(() => expect(submit.getAttribute('data-disabled')).toBeNull());
    await user.click(submit);
    await waitFor(() => expect(sent('POST', '/transfer')).toHaveLength(3));

    const keys = sent('POST', '/transfer').map((r) => r.header('Idempotency-Key'));
    expect(keys[1]).toBe(keys[0]);
    expect(keys[2]).not.toBe(keys[0]);
    expect(bodyOf(sent('POST', '/transfer')[0])).toEqual({
      assigneeAdminId: '9',
      expectedVersion: 3,
      reason: '交接班',
    });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('keeps an older-page press that a refetch of the thread cancels', async () => {
    const user = userEvent.setup();
    const message = (sequence: number) => ({
      id: `m${sequence}`,
      conversationId: 's1',
      sequence,
      clientMessageId: `c${sequence}`,
      senderType: 'OWNER',
      senderId: 'V1',
      senderNameSnapshot: '老板甲',
      text: `第${sequence}条`,
      attachments: [],
      createdAt: `2026-01-05T09:0${sequence}:00.000Z`,
    });
    conversations = { s1: conversation('s1', { latestSequence: 3, readSequence: 3 }) };
    let releaseFirstOlder: () => void = () => {};
    let olderAsks = 0;
    server.handle(async (request) => {
      if (!request.url.pathname.endsWith('/conversations/s1/messages')) return baseHandler(request);
      if (request.url.searchParams.get('cursor') === null)
        return json({
          data: {
            items: [message(2), message(3)],
            page: { nextCursor: 'older', hasMore: true },
            latestSequence: 3,
          },
        });
      olderAsks += 1;
      if (olderAsks === 1) await new Promise<void>((resolve) => (releaseFirstOlder = resolve));
      return json({
        data: { items: [message(1)], page: { nextCursor: null, hasMore: false }, latestSequence: 3 },
      });
    });
    await showPage([READ, REPLY]);
    await user.click(await screen.findByRole('button', { name: /咨询 s1/ }));
    await user.click(await screen.findByRole('button', { name: '加载更早的历史记录' }));
    await waitFor(() => expect(olderAsks).toBe(1));

    // What a realtime batch does: refetch the thread while its older page is on the way.
    await act(() => queryClient.invalidateQueries({ queryKey: communicationKeys.messages('s1') }));
    releaseFirstOlder();
    expect(await screen.findByText('第1条')).toBeTruthy();
    expect(screen.getByText('第3条')).toBeTruthy();
    expect(olderAsks).toBe(2);
  });

  it('opens a draft handed over by an order page and creates the conversation with the first message', async () => {
    const user = userEvent.setup();
    const toasts: unknown[] = [];
    const unsubscribe = subscribeMessages((message) => toasts.push(message.content));
    onTestFinished(unsubscribe);
    const draft = {
      draftId: 'order-direct:OWNER:V12345:o1',
      targetBusinessId: 'V12345',
      targetType: 'OWNER',
      targetDisplayName: '老板甲',
      subject: '来自客服订单会话',
      sourceOrderId: 'o1',
    };
    await showPage([READ, REPLY], {
      pathname: '/order-operations/communication-center',
      state: { orderDirectConversationDraft: draft },
    });
    expect(await screen.findByText('当前仅为本地聊天窗口；发送第一条消息后才会创建会话')).toBeTruthy();
    expect(screen.getByRole('tab', { name: '主动' }).getAttribute('aria-selected')).toBe('true');
    expect(await screen.findByText('尚未发送消息，仅保存在本地')).toBeTruthy();

    await user.type(screen.getByLabelText('回复消息'), '您好{Enter}');
    await waitFor(() => expect(sent('POST', '/direct-conversations/messages')).toHaveLength(1));
    expect(bodyOf(sent('POST', '/direct-conversations/messages')[0])).toMatchObject({
      targetBusinessId: 'V12345',
      subject: '来自客服订单会话',
      text: '您好',
    });
    expect(await screen.findByText('您好')).toBeTruthy();
    await waitFor(() => expect(screen.queryByText('尚未发送消息，仅保存在本地')).toBeNull());
    expect(toasts).toContain('一对一会话已创建，首条消息已发送');
  });
});
