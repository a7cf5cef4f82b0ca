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

const provider = {
  documentId: 'doc-1',
  serviceProviderNo: 'D100001',
  displayName: '王牌',
  avatarUrl: null,
  profileVersion: 3,
  blocked: false,
  workStatus: 'AVAILABLE',
  displayStatus: 'VISIBLE',
  availableForBooking: true,
  featured: false,
  level: 'GOLD',
  growthPoints: 100,
  levelProtectedUntil: null,
  activeOrderCount: 0,
  completedOrderCount: 1,
  averageRating: null,
  reviewCount: 0,
};
const twoGames = {
  gameDomains: [
    { gameId: 'g1', gameName: '王者荣耀' },
    { gameId: 'g2', gameName: '和平精英' },
  ],
  gameIds: ['g1', 'g2'],
};
const detailWith = (change: Record<string, unknown>) => ({
  ...provider,
  bio: null,
  historicalRecordSummary: null,
  gameDomains: [],
  gameIds: [],
  capabilities: [],
  attributeBindings: [],
  strictGameAttributeMatch: false,
  ...change,
});
const dictionaries = [
  {
    code: 'SERVICE_PROVIDER_CAPABILITY_SCOPE',
    items: [
      { value: 'SERVICE', label: '服务类型', selectable: true },
      { value: 'PACKAGE', label: '套餐', selectable: true },
    ],
  },
  {
    code: 'SERVICE_PROVIDER_SHOWCASE_STATUS',
    items: [
      { value: 'VISIBLE', label: '展示中', selectable: true },
      { value: 'HIDDEN', label: '已隐藏', selectable: true },
    ],
  },
];
const page = (items: unknown[]) => ({
  data: items,
  meta: { page: 1, pageSize: 100, total: items.length, pageCount: 1 },
});
const tree = {
  configVersion: 1,
  optionLinks: [],
  nodes: [
    {
      documentId: 'a-rank',
      code: 'RANK',
      name: '段位',
      status: 'ENABLED',
      options: [{ documentId: 'o-king', code: 'KING', name: '王者', status: 'ENABLED' }],
      children: [],
    },
  ],
};

const plans = [
  {
    documentId: 'pl-d',
    planCode: 'DEFAULT',
    name: '标准方案',
    rateBps: 2000,
    status: 'ENABLED',
    isDefault: true,
    version: 2,
  },
  {
    documentId: 'pl-v',
    planCode: 'VIP',
    name: '金牌方案',
    rateBps: 1550,
    status: 'ENABLED',
    isDefault: false,
    version: 1,
  },
];

let server: ScriptedServer;
let stop: () => void;
let messages: GlobalMessage[];
let unsubscribe: () => void;
let details: ReturnType<typeof detailWith>[];
let command: (request: SentRequest) => Response;
let showcase: unknown[];
let binding: Record<string, unknown>;

const sent = (method: string, path: RegExp) =>
  server.requests.filter((r) => r.method === method && path.test(r.url.pathname));
const bodyOf = (request: SentRequest | undefined) =>
  JSON.parse(String(request?.body)) as Record<string, unknown>;
const texts = (type: GlobalMessage['type']) => messages.filter((m) => m.type === type).map((m) => m.content);

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 't', user: { id: 1, roles: [] } });
  setSession('t', { id: 1, username: 'op', roles: [] });
  setPermissions(['service-provider.read', 'service-provider.manage']);
  messages = [];
  unsubscribe = subscribeMessages((message) => messages.push(message));
  details = [detailWith({})];
  showcase = [];
  binding = {};
  command = () => json({ error: { code: 'UNEXPECTED', message: 'unexpected' } }, 500);
  server.handle((request) => {
    const path = request.url.pathname;
    if (path.includes('business-semantics')) return json({ data: { dictionaries } });
    if (request.method !== 'GET') return command(request);
    if (path.endsWith('/service-providers')) return json(page([provider]));
    if (path.endsWith('/service-providers/doc-1'))
      return json({ data: details.length > 1 ? details.shift() : details[0] });
    if (path.endsWith('/service-types'))
      return json(page([{ documentId: 't1', code: 'PLAY', name: '陪玩', status: 'ENABLED' }]));
    if (path.endsWith('/packages'))
      return json(
        page([
          {
            documentId: 'k1',
            packageCode: 'P1',
            name: '上分套餐',
            status: 'ENABLED',
            serviceTypeIds: ['t1'],
          },
        ]),
      );
    if (path.endsWith('/attribute-tree')) return json({ data: tree });
    if (path.endsWith('/showcase')) return json({ data: showcase });
    if (path.endsWith('/service-provider-rate-bindings')) return json(page([binding]));
    if (path.endsWith('/commission-rate-plans')) return json(page(plans));
    return json({ error: { code: 'NOT_FOUND', message: 'x' } }, 404);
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
  return screen.findByRole('article', { name: '王牌 D100001' });
}

async function choose(scope: HTMLElement, field: string, option: string | RegExp) {
  await userEvent.click(within(scope).getByRole('combobox', { name: field }));
  await userEvent.click(await screen.findByRole('option', { name: option }));
}

async function openCapabilities() {
  const card = await renderPage();
  await userEvent.click(within(card).getByRole('button', { name: '服务' }));
  const dialog = await screen.findByRole('dialog', { name: '王牌 · 服务能力配置' });
  await within(dialog).findByRole('region', { name: '服务与套餐能力' });
  return dialog;
}

describe('capabilities dialog', () => {
  it('reads the first game tree only and sends PACKAGE → SERVICE with packageId null', async () => {
    details = [
      detailWith({
        ...twoGames,
        capabilities: [
          {
            scope: 'PACKAGE',
            serviceTypeId: 't1',
            packageId: 'k1',
            primary: true,
            sortOrder: 1,
            status: 'ACTIVE',
          },
          {
            scope: 'SERVICE',
            serviceTypeId: 't-old',
            packageId: null,
            primary: false,
            sortOrder: 0,
            status: 'INACTIVE',
          },
        ],
      }),
    ];
    command = (request) =>
      request.method === 'PUT'
        ? json({ data: detailWith({ ...twoGames, profileVersion: 4 }) })
        : json({ error: { code: 'X', message: 'x' } }, 500);
    const dialog = await openCapabilities();
    const entry = within(dialog).getByRole('listitem', { name: '第 1 项服务能力' });
    expect(within(dialog).getByText('1 项配置')).toBeInTheDocument();
    expect(within(entry).getByRole('combobox', { name: '指定套餐' })).toHaveTextContent('上分套餐');

    await userEvent.click(within(dialog).getByRole('button', { name: '添加属性' }));
    await choose(dialog, '游戏属性', '[王者荣耀] 段位');
    await choose(dialog, '指定选项 (可空)', '王者');
    await choose(entry, '能力范围', '服务类型');
    expect(within(entry).getByRole('combobox', { name: '指定套餐' })).toHaveTextContent('适用该服务全部套餐');
    await userEvent.click(within(dialog).getByRole('switch', { name: '严格属性匹配开关' }));
    expect(within(dialog).getByText('严格匹配')).toBeInTheDocument();

    const listsBefore = sent('GET', /\/service-providers$/).length;
    await userEvent.click(within(dialog).getByRole('button', { name: '保存服务能力' }));
    await waitFor(() => expect(texts('success')).toEqual(['打手服务能力配置已保存']));
    expect(sent('GET', /attribute-tree$/).map((r) => r.url.pathname)).toEqual([
      '/esports/v1/games/g1/attribute-tree',
    ]);
    const put = sent('PUT', /capabilities$/);
    expect(put.map((r) => r.url.pathname)).toEqual(['/esports/v1/service-providers/doc-1/capabilities']);
    expect(bodyOf(put[0])).toEqual({
      capabilities: [{ scope: 'SERVICE', serviceTypeId: 't1', packageId: null, primary: true, sortOrder: 1 }],
      attributeBindings: [
        { attributeId: 'a-rank', optionId: 'o-king', proficiency: 'FAMILIAR', primary: false, sortOrder: 1 },
      ],
      strictGameAttributeMatch: true,
      expectedProfileVersion: 3,
    });
    await waitFor(() => expect(sent('GET', /\/service-providers$/).length).toBeGreaterThan(listsBefore));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('offers plain id fields without games, keeps a binding with only an option, refuses one with neither', async () => {
    command = (request) =>
      request.method === 'PUT'
        ? json({ error: { code: 'ORDER_VERSION_CONFLICT', message: '版本已变化' } }, 409)
        : json({ error: { code: 'X', message: 'x' } }, 500);
    details = [detailWith({}), detailWith({ profileVersion: 5, strictGameAttributeMatch: true })];
    const dialog = await openCapabilities();
    expect(within(dialog).getByText('尚未配置任何属性与选项绑定')).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole('button', { name: '添加第一条属性绑定' }));
    await userEvent.click(within(dialog).getByRole('button', { name: '保存服务能力' }));
    await waitFor(() => expect(texts('error')).toEqual(['属性绑定项至少需要选择属性或选项']));
    expect(sent('PUT', /capabilities$/)).toHaveLength(0);

    expect(within(dialog).queryByRole('combobox', { name: '游戏属性' })).toBeNull();
    await userEvent.type(within(dialog).getByPlaceholderText('选项文档 ID（留空表示全部）'), 'o-typed');
    expect(within(dialog).getByPlaceholderText('输入属性文档 ID')).toHaveValue('');
    await userEvent.click(within(dialog).getByRole('button', { name: '保存服务能力' }));
    await waitFor(() => expect(texts('warning')).toEqual(['能力资料版本已变化，已重新加载最新内容']));
    expect(bodyOf(sent('PUT', /capabilities$/)[0]).attributeBindings).toEqual([
      { optionId: 'o-typed', proficiency: 'FAMILIAR', primary: true, sortOrder: 1 },
    ]);
    expect(sent('GET', /attribute-tree$/)).toHaveLength(0);
    // The reload refills the editor from the new detail, still open.
    await waitFor(() => expect(within(dialog).getByText('尚未配置任何属性与选项绑定')).toBeInTheDocument());
    expect(within(dialog).getByText('严格匹配')).toBeInTheDocument();
  });
});

describe('showcase dialog', () => {
  const item = {
    documentId: 's1',
    title: '赛季高光',
    description: '国服前十',
    imageUrl: null,
    itemType: 'ACHIEVEMENT',
    status: 'VISIBLE',
    sortOrder: 2,
  };
  const openShowcase = async () => {
    const card = await renderPage();
    await userEvent.click(within(card).getByRole('button', { name: /^展示运营/ }));
    await userEvent.click(await screen.findByRole('menuitem', { name: '展示素材管理' }));
    return screen.findByRole('dialog', { name: '王牌 · 展示运营' });
  };

  it.each(['-1', '2.5', '1e2'])('refuses the sort order %s before sending', async (sortOrder) => {
    showcase = [item];
    const dialog = await openShowcase();
    await userEvent.click(await within(dialog).findByRole('button', { name: '编辑展示项' }));
    await userEvent.clear(within(dialog).getByLabelText('排序'));
    await userEvent.type(within(dialog).getByLabelText('排序'), sortOrder);
    await userEvent.click(within(dialog).getByRole('button', { name: '保存展示项' }));
    await waitFor(() => expect(texts('error')).toEqual(['排序必须是非负整数']));
    expect(sent('PATCH', /./)).toHaveLength(0);
  });

  it('edits without a new file id, keeping the image, then returns to a new item', async () => {
    showcase = [item];
    command = (request) =>
      request.method === 'PATCH'
        ? json({ data: { ...item, title: '新标题' } })
        : json({ error: { code: 'X', message: 'x' } }, 500);
    const dialog = await openShowcase();
    expect(
      within(dialog).getByText('当前后端尚未校验图片文件用途与归属；提交前必须人工核验图片标识。'),
    ).toBeInTheDocument();
    expect(await within(dialog).findByText('无图')).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole('button', { name: '编辑展示项' }));
    const form = within(dialog).getByRole('form', { name: '编辑展示项' });
    expect(within(form).getByLabelText('替换图片文件 ID（留空保持原图）')).toHaveValue('');
    await userEvent.clear(within(form).getByLabelText('标题'));
    await userEvent.type(within(form).getByLabelText('标题'), ' 新标题 ');
    await userEvent.click(within(form).getByRole('switch'));
    await userEvent.click(within(form).getByRole('button', { name: '保存展示项' }));
    await waitFor(() => expect(texts('success')).toEqual(['展示项已更新']));
    const patch = sent('PATCH', /./);
    expect(patch.map((r) => r.url.pathname)).toEqual(['/esports/v1/service-provider-showcase/s1']);
    expect(bodyOf(patch[0])).toEqual({
      title: '新标题',
      description: '国服前十',
      status: 'HIDDEN',
      sortOrder: 2,
    });
    const fresh = await within(dialog).findByRole('form', { name: '新建展示项' });
    expect(within(fresh).getByLabelText('排序')).toHaveValue('1');
    expect(within(fresh).getByLabelText('图片文件 ID')).toHaveValue('');
  });

  it('shows a reader the items without any way to change them', async () => {
    setPermissions(['service-provider.read']);
    showcase = [item];
    const dialog = await openShowcase();
    expect(within(dialog).getByText('只读查看该打手当前的公开展示素材。')).toBeInTheDocument();
    expect(await within(dialog).findByText('赛季高光')).toBeInTheDocument();
    expect(within(dialog).queryByRole('button', { name: '编辑展示项' })).toBeNull();
    expect(within(dialog).queryByRole('button', { name: '新建' })).toBeNull();
    expect(within(dialog).queryByRole('form')).toBeNull();
  });
});

describe('commission dialog', () => {
  const defaultBinding = {
    serviceProviderId: 'doc-1',
    serviceProviderNo: 'D100001',
    displayName: '王牌',
    bindingType: 'DEFAULT',
    commissionRatePlan: null,
    effectivePlan: { documentId: 'pl-d', name: '标准方案', planCode: 'DEFAULT', rateBps: 2000, version: 2 },
    profileVersion: 3,
  };
  const openCommission = async () => {
    const card = await renderPage();
    await userEvent.click(within(card).getByRole('button', { name: '佣金' }));
    const dialog = await screen.findByRole('dialog', { name: '王牌 · 佣金方案配置' });
    await within(dialog).findByText('编码 DEFAULT · 方案版本 v2');
    return dialog;
  };

  it.each([
    ['commission-rate.read', false],
    ['commission-rate.manage', true],
  ])('with only %s the change section shows: %s', async (right, changes) => {
    setPermissions(['service-provider.read', right]);
    binding = defaultBinding;
    const dialog = await openCommission();
    expect(within(dialog).getByText('20%')).toBeInTheDocument();
    expect(within(dialog).getByText('系统默认')).toBeInTheDocument();
    expect(sent('GET', /service-provider-rate-bindings$/)[0]?.url.searchParams.get('keyword')).toBe(
      'D100001',
    );
    expect(within(dialog).queryByRole('region', { name: '更换佣金方案' }) !== null).toBe(changes);
    expect(sent('GET', /commission-rate-plans$/).length > 0).toBe(changes);
  });

  it('needs a 5-character trimmed reason to change the plan, then sends it with the binding version', async () => {
    setPermissions(['service-provider.read', 'commission-rate.manage']);
    binding = defaultBinding;
    command = (request) =>
      request.method === 'POST'
        ? json({
            data: {
              ...defaultBinding,
              bindingType: 'EXPLICIT',
              commissionRatePlan: plans[1],
              effectivePlan: { ...plans[1] },
              profileVersion: 4,
            },
          })
        : json({ error: { code: 'X', message: 'x' } }, 500);
    const dialog = await openCommission();
    expect(within(dialog).queryByRole('button', { name: '确认更换方案' })).toBeNull();
    await choose(dialog, '选择目标方案', /^金牌方案/);
    expect(within(dialog).getByText('已选择新方案')).toBeInTheDocument();
    expect(within(dialog).getByText('方案编码 VIP · 比例 15.5%')).toBeInTheDocument();
    const confirm = within(dialog).getByRole('button', { name: '确认更换方案' });
    const reason = within(dialog).getByLabelText('更换原因 / 审计说明');
    await userEvent.type(reason, '  四个字啊  ');
    expect(within(dialog).getByText('更换原因至少需填写 5 个字')).toBeInTheDocument();
    expect(confirm).toBeDisabled();
    await userEvent.clear(reason);
    await userEvent.type(reason, ' 合作政策调整 ');
    expect(within(dialog).queryByText('更换原因至少需填写 5 个字')).toBeNull();
    await userEvent.click(confirm);
    await waitFor(() => expect(texts('success')).toEqual(['佣金方案已更换为“金牌方案”']));
    const post = sent('POST', /commission-rate-plan$/);
    expect(post.map((r) => r.url.pathname)).toEqual([
      '/admin/payment-center/v1/service-providers/doc-1/commission-rate-plan',
    ]);
    expect(bodyOf(post[0])).toEqual({ planId: 'pl-v', reason: '合作政策调整', expectedVersion: 3 });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
  it('reloads the binding after a refused change and keeps the dialog open', async () => {
    setPermissions(['service-provider.read', 'commission-rate.manage']);
    binding = defaultBinding;
    command = () => json({ error: { code: 'ORDER_VERSION_CONFLICT', message: '打手资料版本已变化' } }, 409);
    const dialog = await openCommission();
    await choose(dialog, '选择目标方案', /^金牌方案/);
    await userEvent.type(within(dialog).getByLabelText('更换原因 / 审计说明'), '合作政策调整');
    const reads = sent('GET', /service-provider-rate-bindings$/).length;
    await userEvent.click(within(dialog).getByRole('button', { name: '确认更换方案' }));
    await waitFor(() => expect(texts('error')).toEqual(['打手资料版本已变化']));
    await waitFor(() => expect(sent('GET', /service-provider-rate-bindings$/).length).toBe(reads + 1));
    expect(screen.getByRole('dialog', { name: '王牌 · 佣金方案配置' })).toBeInTheDocument();
  });
});
