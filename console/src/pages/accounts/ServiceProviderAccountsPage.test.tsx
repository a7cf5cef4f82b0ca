import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import {
  json,
  startScriptedServer,
  type ScriptedServer,
  type SentRequest,
} from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { subscribeMessages, type GlobalMessage } from '@/messages/message-bus';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { clearSession, setSession } from '@/session/session-store';
import { ServiceProviderAccountsPage } from './ServiceProviderAccountsPage';

const provider = (no: string, change: Record<string, unknown> = {}) => ({
  documentId: `doc-${no}`,
  serviceProviderNo: no,
  displayName: `打手${no}`,
  avatarUrl: null,
  profileVersion: 3,
  blocked: false,
  workStatus: 'AVAILABLE',
  displayStatus: 'VISIBLE',
  availableForBooking: true,
  featured: false,
  level: 'GOLD',
  growthPoints: 12345,
  levelProtectedUntil: null,
  activeOrderCount: 0,
  completedOrderCount: 8,
  averageRating: null,
  reviewCount: 0,
  ...change,
});
const active = provider('D100001', {
  activeOrderCount: 2,
  averageRating: 4.5,
  reviewCount: 9,
  levelProtectedUntil: '2099-07-03T04:00:00.000Z',
});
const blocked = provider('D100002', { blocked: true, workStatus: 'PAUSED', availableForBooking: false });
const detail = (row: ReturnType<typeof provider>, change: Record<string, unknown> = {}) => ({
  ...row,
  bio: null,
  historicalRecordSummary: null,
  ...change,
});
const dictionaries = [
  {
    code: 'SERVICE_PROVIDER_WORK_STATUS',
    items: [
      { value: 'AVAILABLE', label: '接单中', selectable: true },
      { value: 'PAUSED', label: '暂停接单', selectable: true },
    ],
  },
  {
    code: 'SERVICE_PROVIDER_LEVEL',
    items: [
      { value: 'BRONZE', label: '青铜', selectable: true },
      { value: 'GOLD', label: '黄金', selectable: true },
    ],
  },
];

let server: ScriptedServer;
let stop: () => void;
let messages: GlobalMessage[];
let unsubscribe: () => void;
// Answers the route's commands; list and detail reads are scripted below.
let command: (request: SentRequest) => Response;
let detailReplies: ReturnType<typeof detail>[];

const lists = () =>
  server.requests.filter((r) => r.method === 'GET' && r.url.pathname.endsWith('/service-providers'));
const detailReads = () =>
  server.requests.filter((r) => r.method === 'GET' && /\/service-providers\/doc-/.test(r.url.pathname));
const texts = (type: GlobalMessage['type']) => messages.filter((m) => m.type === type).map((m) => m.content);

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 't', user: { id: 1, roles: [{ code: 'strapi-super-admin' }] } });
  setSession('t', { id: 1, username: 'root', roles: [{ code: 'strapi-super-admin' }] });
  setPermissions(['service-provider.read', 'service-provider.manage']);
  messages = [];
  unsubscribe = subscribeMessages((message) => messages.push(message));
  command = () => json({ error: { code: 'UNEXPECTED', message: 'unexpected' } }, 500);
  detailReplies = [];
  server.handle((request) => {
    const path = request.url.pathname;
    if (path.includes('business-semantics')) return json({ data: { dictionaries } });
    if (request.method === 'GET' && path.endsWith('/service-providers'))
      return json({ data: [active, blocked], meta: { page: 1, pageSize: 20, total: 2, pageCount: 1 } });
    if (request.method === 'GET' && path.includes('/service-providers/doc-'))
      return json({ data: detailReplies.length > 1 ? detailReplies.shift() : detailReplies[0] });
    return command(request);
  });
});
afterEach(() => {
  unsubscribe();
  clearSession();
  stop();
  resetPermissions();
});

async function renderPage() {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <ServiceProviderAccountsPage />
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
  return screen.findByRole('article', { name: `${active.displayName} D100001` });
}

async function openMenuItem(card: HTMLElement, menu: string, item: string) {
  await userEvent.click(within(card).getByRole('button', { name: new RegExp(`^${menu}`) }));
  await userEvent.click(await screen.findByRole('menuitem', { name: item }));
}

describe('provider accounts page', () => {
  it('shows blocked, busy, protected and unrated cards and applies the trimmed keyword on Enter', async () => {
    const card = await renderPage();
    expect(
      within(card).getByText('接单中', { selector: '[data-ribbon] *, [data-ribbon]' }),
    ).toBeInTheDocument();
    expect(within(card).getByText('4.50')).toBeInTheDocument();
    expect(within(card).getByRole('img', { name: '保级有效期至 2099-07-03' })).toBeInTheDocument();
    expect(within(card).getByRole('img', { name: '黄金等级徽章' })).toHaveAttribute(
      'src',
      '/assets/images/service-provider-ranks/gold.png',
    );
    const blockedCard = screen.getByRole('article', { name: `${blocked.displayName} D100002` });
    expect(within(blockedCard).getByText('该打手账户已被禁用')).toBeInTheDocument();
    expect(within(blockedCard).getByText('5.00')).toBeInTheDocument();
    expect(within(blockedCard).getByText('12,345')).toBeInTheDocument();
    expect(within(blockedCard).queryByRole('img', { name: /保级有效期至/ })).toBeNull();

    await userEvent.type(screen.getByLabelText('账号/名称'), '  D100001 {Enter}');
    await waitFor(() => expect(lists().at(-1)?.url.searchParams.get('keyword')).toBe('D100001'));
    expect(lists().at(-1)?.url.searchParams.get('page')).toBe('1');
  });

  it('keeps a blocked provider paused with the select disabled, and reloads the form on a version conflict', async () => {
    detailReplies = [detail(blocked), detail(blocked, { displayName: '新名字', profileVersion: 4 })];
    command = () => json({ error: { code: 'ORDER_VERSION_CONFLICT', message: '版本已变化' } }, 409);
    await renderPage();
    await openMenuItem(screen.getByRole('article', { name: /D100002/ }), '账号管理', '编辑基础资料');
    const dialog = await screen.findByRole('dialog', { name: '编辑打手资料' });
    const work = await within(dialog).findByRole('combobox', { name: '接单状态' });
    expect(work).toHaveAttribute('aria-disabled', 'true');
    expect(work).toHaveTextContent('暂停接单');
    expect(
      within(dialog).getByText('账号禁用期间固定为暂停；恢复账号后再手动调整为可接单'),
    ).toBeInTheDocument();

    await userEvent.click(within(dialog).getByRole('button', { name: '保存资料' }));
    await waitFor(() => expect(within(dialog).getByLabelText('展示名称')).toHaveValue('新名字'));
    expect(detailReads()).toHaveLength(2);
    expect(texts('warning')).toEqual(['资料版本已变化，已重新加载最新内容']);
    expect(screen.getByRole('dialog', { name: /编辑打手资料/ })).toBeInTheDocument();
  });

  it.each([
    [
      'active orders name them',
      { code: 'SERVICE_PROVIDER_HAS_ACTIVE_ORDERS', message: 'x', details: { orderNos: ['O1', 'O2'] } },
      'error',
      '该打手仍有关联订单 O1、O2，请先完成改派后再禁用账号',
      false,
    ],
    [
      'a stale version refreshes only the list',
      { code: 'ORDER_VERSION_CONFLICT', message: 'x' },
      'warning',
      '账号资料版本已变化，已刷新列表',
      true,
    ],
  ] as const)(
    'a refused blocking: %s, and the dialog stays open',
    async (_, error, type, text, refreshes) => {
      command = () => json({ error }, 409);
      const card = await renderPage();
      await openMenuItem(card, '账号管理', '禁用账号');
      const dialog = await screen.findByRole('dialog', { name: '禁用打手账号' });
      expect(within(dialog).getByText(/当前进行中订单数：2/)).toBeInTheDocument();
      const confirm = within(dialog).getByRole('button', { name: '确认执行' });
      await userEvent.type(within(dialog).getByLabelText('操作原因'), ' 四个字 ');
      expect(within(dialog).getByText('操作原因至少需填写 5 个字')).toBeInTheDocument();
      expect(confirm).toBeDisabled();
      await userEvent.type(within(dialog).getByLabelText('操作原因'), '再补充');
      const listsBefore = lists().length;
      await userEvent.click(confirm);
      await waitFor(() => expect(texts(type)).toEqual([text]));
      const sent = server.requests.find((r) => r.url.pathname.endsWith('/account-status'));
      expect(JSON.parse(String(sent?.body))).toMatchObject({ blocked: true, expectedProfileVersion: 3 });
      await waitFor(() => expect(lists().length > listsBefore).toBe(refreshes));
      expect(detailReads()).toHaveLength(0);
      expect(screen.getByRole('dialog', { name: '禁用打手账号' })).toBeInTheDocument();
    },
  );

  it('turns a typed d number to upper case and refuses four digits', async () => {
    const card = await renderPage();
    await openMenuItem(card, '账号管理', '修改 D 号');
    const dialog = await screen.findByRole('dialog', { name: '修改打手 D 号' });
    const confirm = within(dialog).getByRole('button', { name: '确认修改' });
    await userEvent.type(within(dialog).getByLabelText('操作原因'), '靓号变更申请');
    await userEvent.type(within(dialog).getByLabelText('当前管理员密码'), 'secret');
    await userEvent.type(within(dialog).getByLabelText('新 D 号'), 'd1234');
    await userEvent.type(within(dialog).getByLabelText('再次输入新 D 号'), 'd1234');
    expect(within(dialog).getByLabelText('新 D 号')).toHaveValue('D1234');
    expect(confirm).toBeDisabled();
    await userEvent.type(within(dialog).getByLabelText('新 D 号'), '5');
    await userEvent.type(within(dialog).getByLabelText('再次输入新 D 号'), '5');
    expect(within(dialog).getByLabelText('新 D 号')).toHaveValue('D12345');
    expect(confirm).toBeEnabled();
  });

  it('shows the temporary password once after creating an account', async () => {
    command = (request) =>
      request.method === 'POST'
        ? json({ data: { username: 'ace.one', temporaryPassword: 'Tmp-9x!Q2w' } }, 201)
        : json({ error: { code: 'X', message: 'x' } }, 500);
    await renderPage();
    await userEvent.click(screen.getByRole('button', { name: '新建账号' }));
    const dialog = await screen.findByRole('dialog', { name: '新建打手账号' });
    const create = within(dialog).getByRole('button', { name: '创建账号' });
    await userEvent.type(within(dialog).getByLabelText('登录账号'), '1ace');
    expect(
      within(dialog).getByText('登录账号需以英文字母开头，可包含数字、点、下划线和短横线，共 3-80 位'),
    ).toBeInTheDocument();
    await userEvent.clear(within(dialog).getByLabelText('登录账号'));
    await userEvent.type(within(dialog).getByLabelText('登录账号'), ' ace.one ');
    expect(create).toBeDisabled();
    await userEvent.type(within(dialog).getByLabelText('展示名称'), ' 王牌 ');
    await userEvent.click(create);

    const shown = await screen.findByRole('dialog', { name: '一次性临时密码' });
    expect(within(shown).getByText('Tmp-9x!Q2w')).toBeInTheDocument();
    expect(within(shown).getByText('登录账号：ace.one')).toBeInTheDocument();
    const sent = server.requests.find((r) => r.method === 'POST');
    expect(JSON.parse(String(sent?.body))).toEqual({
      username: 'ace.one',
      displayName: '王牌',
      bio: null,
      level: 'BRONZE',
      workStatus: 'PAUSED',
      displayStatus: 'HIDDEN',
      featured: false,
      historicalRecordSummary: null,
    });
    expect(texts('success')).toEqual(['打手账号已创建，请立即交付一次性临时密码']);
    await userEvent.click(within(shown).getByRole('button', { name: '我已安全记录并交付' }));
    await waitFor(() => expect(screen.queryByText('Tmp-9x!Q2w')).toBeNull());
  });
});
