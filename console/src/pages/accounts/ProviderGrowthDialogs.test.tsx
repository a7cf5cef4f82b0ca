import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider, focusManager, onlineManager } from '@tanstack/react-query';
import {
  json,
  startScriptedServer,
  type ScriptedServer,
  type SentRequest,
} from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { Dialog, DialogContent } from '@/components/ui/dialog';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { subscribeMessages, type GlobalMessage } from '@/messages/message-bus';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { clearSession, setSession } from '@/session/session-store';
import { ProviderDialogHeader } from './ProviderGrowthDialogs';
import { ServiceProviderAccountsPage } from './ServiceProviderAccountsPage';

// Interaction tests drive real components; a loaded machine must not fail them.
vi.setConfig({ testTimeout: 30_000 });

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
  growthPoints: 1200,
  levelProtectedUntil: null,
  activeOrderCount: 0,
  completedOrderCount: 8,
  averageRating: 4.5,
  reviewCount: 9,
  ...change,
});
const first = provider('D100001');
const second = provider('D100002');
const dictionaries = [
  {
    code: 'SERVICE_PROVIDER_LEVEL',
    items: [
      { value: 'BRONZE', label: '青铜', selectable: true },
      { value: 'GOLD', label: '黄金', selectable: true },
    ],
  },
  {
    code: 'SERVICE_PROVIDER_GROWTH_EVENT_TYPE',
    items: [{ value: 'MANUAL_ADJUSTMENT', label: '人工调整', selectable: true }],
  },
  { code: 'ACTOR_TYPE', items: [{ value: 'SYSTEM', label: '系统', selectable: true }] },
  { code: 'SETTLEMENT_STATUS', items: [{ value: 'SETTLED', label: '已结算', selectable: true }] },
];

let server: ScriptedServer;
let stop: () => void;
let messages: GlobalMessage[];
let unsubscribe: () => void;
// Answers everything the page's list and dictionaries do not.
let answer: (request: SentRequest) => Response;

const sent = (method: string, tail: RegExp) =>
  server.requests.filter((r) => r.method === method && tail.test(r.url.pathname));
const lists = () => sent('GET', /\/service-providers$/);
const bodyOf = (request: SentRequest | undefined) => JSON.parse(String(request?.body)) as unknown;
const texts = (type: GlobalMessage['type']) => messages.filter((m) => m.type === type).map((m) => m.content);

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 't', user: { id: 1, roles: [{ code: 'strapi-super-admin' }] } });
  setSession('t', { id: 1, username: 'root', roles: [{ code: 'strapi-super-admin' }] });
  setPermissions(['service-provider.read', 'service-provider.growth.manage']);
  messages = [];
  unsubscribe = subscribeMessages((message) => messages.push(message));
  answer = () => json({ error: { code: 'UNEXPECTED', message: 'unexpected' } }, 500);
  server.handle((request) => {
    const path = request.url.pathname;
    if (path.includes('business-semantics')) return json({ data: { dictionaries } });
    if (request.method === 'GET' && path.endsWith('/service-providers'))
      return json({ data: [first, second], meta: { page: 1, pageSize: 20, total: 2, pageCount: 1 } });
    return answer(request);
  });
});
afterEach(() => {
  unsubscribe();
  clearSession();
  stop();
  resetPermissions();
});

async function openFromCard(no: string, item: string, dialogName: string) {
  if (!screen.queryByRole('article', { name: new RegExp(no) })) {
    await act(async () => {
      render(
        <QueryClientProvider client={createAdminQueryClient()}>
          <BusinessSemanticsProvider>
            <ServiceProviderAccountsPage />
          </BusinessSemanticsProvider>
        </QueryClientProvider>,
      );
    });
  }
  const card = await screen.findByRole('article', { name: new RegExp(no) });
  await userEvent.click(within(card).getByRole('button', { name: /^绩效成长/ }));
  await userEvent.click(await screen.findByRole('menuitem', { name: item }));
  return screen.findByRole('dialog', { name: dialogName });
}

describe('growth adjustment', () => {
  it.each(['0', '1.5', '1000001', '1e3', '+5'])(
    'refuses %j with the rule in place of the hint',
    async (typed) => {
      const dialog = await openFromCard('D100001', '调整成长值', '调整成长值');
      expect(within(dialog).getByText(/当前成长值 1200，资料 v3/)).toBeInTheDocument();
      await userEvent.type(within(dialog).getByLabelText('调整原因'), '赛季补发奖励');
      await userEvent.type(within(dialog).getByLabelText('调整分值'), typed);
      expect(within(dialog).getByText('成长值必须为 -1000000 至 1000000 之间的非零整数')).toBeInTheDocument();
      expect(within(dialog).queryByText('系统会保证调整后的成长值不低于配置的最低值。')).toBeNull();
      expect(within(dialog).getByRole('button', { name: '确认调整' })).toBeDisabled();
    },
  );

  it('sends -1000000 with the list version, then refreshes the list and closes', async () => {
    answer = (request) =>
      request.url.pathname.endsWith('/growth-adjustments')
        ? json({ data: { points: -1_000_000, balanceAfter: 0 } }, 201)
        : json({ error: { code: 'X', message: 'x' } }, 500);
    const dialog = await openFromCard('D100001', '调整成长值', '调整成长值');
    const confirm = within(dialog).getByRole('button', { name: '确认调整' });
    await userEvent.type(within(dialog).getByLabelText('调整分值'), '-1000000');
    expect(confirm).toBeDisabled();
    await userEvent.type(within(dialog).getByLabelText('调整原因'), ' 四个字 ');
    expect(within(dialog).getByText('调整原因至少需填写 5 个字')).toBeInTheDocument();
    expect(confirm).toBeDisabled();
    await userEvent.type(within(dialog).getByLabelText('调整原因'), '违规扣减');
    const listsBefore = lists().length;
    await userEvent.click(confirm);
    await waitFor(() => expect(texts('success')).toEqual(['成长值已调整 -1000000，当前余额 0']));
    const [request] = sent('POST', /\/service-providers\/doc-D100001\/growth-adjustments$/);
    expect(bodyOf(request)).toEqual({
      points: -1_000_000,
      expectedProfileVersion: 3,
      reason: '四个字 违规扣减',
    });
    expect(request?.header('Idempotency-Key')).toBeTruthy();
    await waitFor(() => expect(lists().length).toBeGreaterThan(listsBefore));
    expect(screen.queryByRole('dialog', { name: '调整成长值' })).toBeNull();
  });
});

describe('growth recalculation', () => {
  const previewWith = (delta: number) => (request: SentRequest) => {
    const path = request.url.pathname;
    if (path.endsWith('/doc-D100001')) return json({ data: { ...first, profileVersion: 7 } });
    if (path.endsWith('/growth-rebuild/preview'))
      return json({
        data: {
          configurationVersion: 4,
          currentPoints: 1200,
          targetPoints: 1200 + delta,
          delta,
          targetLevel: 'GOLD',
        },
      });
    if (path.endsWith('/growth-rebuild'))
      return json({ data: { currentPoints: 1200, targetPoints: 1200 + delta } });
    return json({ error: { code: 'X', message: 'x' } }, 500);
  };

  it('offers no recalculation at delta 0, whatever the reason', async () => {
    answer = previewWith(0);
    const dialog = await openFromCard('D100001', '成长值重算', '成长值重算');
    expect(await within(dialog).findByText('配置 v4')).toBeInTheDocument();
    await userEvent.type(within(dialog).getByLabelText('重算原因'), '规则调整后复核');
    const idle = within(dialog).getByRole('button', { name: '无需重算' });
    expect(idle).toBeDisabled();
    await userEvent.click(idle);
    expect(sent('POST', /growth-rebuild$/)).toHaveLength(0);
    expect(within(dialog).queryByRole('button', { name: '执行重算' })).toBeNull();
  });

  it('keeps the reviewed preview through a reconnection and a return to the window', async () => {
    answer = previewWith(-150);
    const dialog = await openFromCard('D100001', '成长值重算', '成长值重算');
    expect(await within(dialog).findByText('资料 v7')).toBeInTheDocument();
    const previews = () => sent('GET', /\/growth-rebuild\/preview$/).length;
    act(() => {
      onlineManager.setOnline(false);
      onlineManager.setOnline(true);
      focusManager.setFocused(false);
      focusManager.setFocused(true);
    });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(previews()).toBe(1);
    await userEvent.click(within(dialog).getByRole('button', { name: '重新预览' }));
    await waitFor(() => expect(previews()).toBe(2));
    act(() => focusManager.setFocused(undefined));
  });

  it('reads a fresh profile version first and binds the recalculation to the preview', async () => {
    answer = previewWith(-150);
    const dialog = await openFromCard('D100001', '成长值重算', '成长值重算');
    expect(await within(dialog).findByText('资料 v7')).toBeInTheDocument();
    expect(within(dialog).getByText('-150')).toBeInTheDocument();
    const reads = server.requests.filter((r) => r.method === 'GET' && r.url.pathname.includes('doc-D100001'));
    expect(reads.map((r) => r.url.pathname.replace(/.*doc-D100001/, ''))).toEqual([
      '',
      '/growth-rebuild/preview',
    ]);

    const run = within(dialog).getByRole('button', { name: '执行重算' });
    expect(run).toBeDisabled();
    await userEvent.type(within(dialog).getByLabelText('重算原因'), '规则调整后复核');
    const listsBefore = lists().length;
    await userEvent.click(run);
    await waitFor(() => expect(texts('success')).toEqual(['成长值重算完成：1200 → 1050']));
    expect(bodyOf(sent('POST', /growth-rebuild$/)[0])).toEqual({
      expectedProfileVersion: 7,
      expectedConfigurationVersion: 4,
      reason: '规则调整后复核',
    });
    await waitFor(() => expect(lists().length).toBeGreaterThan(listsBefore));
    expect(screen.queryByRole('dialog', { name: '成长值重算' })).toBeNull();
  });
});

describe('growth history', () => {
  const entry = (n: number, change: Record<string, unknown> = {}) => ({
    documentId: `e${n}`,
    eventNo: `G${n}`,
    eventType: 'MANUAL_ADJUSTMENT',
    occurredAt: new Date(2026, 2, 4, 21, 5).toISOString(),
    points: 5,
    balanceAfter: 1205,
    levelBefore: 'BRONZE',
    levelAfter: 'GOLD',
    actorNameSnapshot: '运营小王',
    actorType: 'ADMIN',
    reason: '赛季补发',
    ...change,
  });

  it('pages the ledger with its footer and starts again at page 1 for another provider', async () => {
    answer = (request) => {
      const page = Number(request.url.searchParams.get('page'));
      return json({
        data: [
          page === 1
            ? entry(1)
            : entry(2, { points: -20, actorNameSnapshot: null, actorType: 'SYSTEM', reason: null }),
        ],
        meta: { page, pageSize: 20, pageCount: 3, total: 41, growthPoints: 12345, level: 'GOLD' },
      });
    };
    const ledger = () =>
      sent('GET', /\/growth-events$/).map((r) => [
        r.url.pathname.replace(/.*\/service-providers\//, ''),
        r.url.searchParams.get('page'),
      ]);
    let dialog = await openFromCard('D100001', '成长记录', '成长记录');
    expect(await within(dialog).findByText('共 41 条 · 第 1 / 3 页')).toBeInTheDocument();
    expect(within(dialog).getByText('12,345')).toBeInTheDocument();
    const row = within(dialog).getByText('赛季补发').closest('li') as HTMLElement;
    expect(within(row).getByText('+5')).toBeInTheDocument();
    expect(within(row).getByText('余额 1205')).toBeInTheDocument();
    expect(within(row).getByText('青铜 → 黄金')).toBeInTheDocument();
    expect(within(row).getByText('2026/03/04 21:05')).toBeInTheDocument();
    expect(within(row).getByText('人工调整')).toHaveAttribute('title', 'MANUAL_ADJUSTMENT');
    expect(within(dialog).getByRole('button', { name: '上一页' })).toBeDisabled();

    await userEvent.click(within(dialog).getByRole('button', { name: '下一页' }));
    expect(await within(dialog).findByText('共 41 条 · 第 2 / 3 页')).toBeInTheDocument();
    const system = (await within(dialog).findByText('系统业务事件')).closest('li') as HTMLElement;
    expect(within(system).getByText('-20')).toBeInTheDocument();
    expect(within(system).getByText('系统')).toBeInTheDocument();
    expect(within(dialog).getByRole('button', { name: '上一页' })).toBeEnabled();

    await userEvent.click(within(dialog).getByRole('button', { name: '关闭' }));
    dialog = await openFromCard('D100002', '成长记录', '成长记录');
    expect(await within(dialog).findByText('共 41 条 · 第 1 / 3 页')).toBeInTheDocument();
    expect(ledger()).toEqual([
      ['doc-D100001/growth-events', '1'],
      ['doc-D100001/growth-events', '2'],
      ['doc-D100002/growth-events', '1'],
    ]);
  });
});

describe('performance detail', () => {
  it('loads without conditions, then sends the chosen game and leaves it out for all games', async () => {
    answer = (request) => {
      const path = request.url.pathname;
      if (path.endsWith('/doc-D100001'))
        return json({ data: { ...first, gameDomains: [{ gameId: 'game-7', gameName: '王者荣耀' }] } });
      if (path.endsWith('/statistics'))
        return json({
          data: {
            completedOrderCount: 12,
            assignmentRejectionCount: 1,
            assignmentAcceptanceTimeoutCount: 2,
            afterSaleCount: 0,
            activeOrderCount: 3,
            reviewCount: 9,
            averageRating: 4.5,
            settlementSummary: request.url.searchParams.has('gameId') ? {} : { SETTLED: 123456 },
          },
        });
      return json({ error: { code: 'X', message: 'x' } }, 500);
    };
    const statistics = () => sent('GET', /\/statistics$/).map((r) => Object.fromEntries(r.url.searchParams));
    const dialog = await openFromCard('D100001', '绩效明细', '绩效明细');
    expect(await within(dialog).findByText('¥1,234.56')).toBeInTheDocument();
    expect(within(dialog).getByText('已结算')).toBeInTheDocument();
    expect(within(dialog).getByText('4.50')).toBeInTheDocument();
    expect(statistics()).toEqual([{}]);

    const game = within(dialog).getByRole('combobox', { name: '游戏范围' });
    await waitFor(() => expect(game).not.toHaveAttribute('aria-disabled', 'true'));
    await userEvent.click(game);
    await userEvent.click(await screen.findByRole('option', { name: '王者荣耀' }));
    await userEvent.click(within(dialog).getByRole('button', { name: '查询绩效' }));
    expect(await within(dialog).findByText('当前范围内暂无结算记录')).toBeInTheDocument();

    await userEvent.click(game);
    await userEvent.click(await screen.findByRole('option', { name: '全部游戏' }));
    await userEvent.click(within(dialog).getByRole('button', { name: '查询绩效' }));
    // All games is the first query again, served from the cache rather than sent as a game.
    expect(await within(dialog).findByText('¥1,234.56')).toBeInTheDocument();
    expect(statistics()).toEqual([{}, { gameId: 'game-7' }]);
  });
});

describe('dialog header', () => {
  it.each([
    ['an image', { avatarUrl: '/files/a.png', displayName: 'ace' }, 'A', 'ace · '],
    ['the first character without an image', { avatarUrl: null, displayName: 'ace' }, 'A', 'ace · '],
    ['"打" without image or name', { avatarUrl: null, displayName: '  ' }, '打', ''],
  ])('shows %s', (_, who, fallback, name) => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <Dialog open>
            <DialogContent aria-label="成长记录">
              <ProviderDialogHeader
                provider={{ ...who, serviceProviderNo: 'D100009', level: 'GOLD' }}
                icon={null}
                title="成长记录"
                description="不可变成长账本"
              />
            </DialogContent>
          </Dialog>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
    const dialog = screen.getByRole('dialog', { name: '成长记录' });
    const image = dialog.querySelector('[data-slot="avatar-image"]');
    expect(image?.getAttribute('src') ?? null).toBe(who.avatarUrl);
    expect(dialog.querySelector('[data-slot="avatar-fallback"]')).toHaveTextContent(fallback);
    expect(within(dialog).getByText(`${name}D100009 · 不可变成长账本`)).toBeInTheDocument();
  });
});
