import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { json, startScriptedServer, type ScriptedServer, type SentRequest } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { messageBus } from '@/messages/message-bus';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { CommissionBindingsPage } from './CommissionBindingsPage';
import { CommissionPlansPage } from './CommissionPlansPage';
import { WithdrawalsPage } from './WithdrawalsPage';
import type { CommissionRatePlan, ServiceProviderRateBinding, Withdrawal } from './commission-withdrawal-types';

let server: ScriptedServer;
let stop: () => void;
let answer: (request: SentRequest) => Response | undefined;
let toasts: { kind: string; text: string }[];

const page = (items: unknown[], pageNo = 1, pageCount = 1) =>
  json({ data: items, meta: { page: pageNo, pageSize: 100, pageCount, total: items.length } });

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  setPermissions(['*']);
  toasts = [];
  for (const kind of ['success', 'error', 'warning'] as const)
    vi.spyOn(messageBus, kind).mockImplementation((content) => {
      toasts.push({ kind, text: String(content) });
      return 0;
    });
  server.handle((request) => {
    if (request.url.pathname.includes('dictionaries')) return json({ data: [] });
    return answer(request) ?? json({ error: { code: 'NOT_SCRIPTED', message: '未编排' } }, 500);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  stop();
  resetPermissions();
});

async function show(node: ReactNode) {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>{node}</BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
}

const sent = (method: string, suffix: string) =>
  server.requests.filter((r) => r.method === method && r.url.pathname.endsWith(suffix));
const query = (request: SentRequest | undefined) => Object.fromEntries(request!.url.searchParams);
const bodyOf = (request: SentRequest | undefined) => JSON.parse(String(request!.body)) as unknown;

const plan = (n: number, over: Partial<CommissionRatePlan> = {}): CommissionRatePlan => ({
  documentId: `plan-${n}`,
  planCode: `TIER_${n}`,
  name: `阶梯方案 ${n}`,
  rateBps: 6000 + n,
  status: 'ENABLED',
  isDefault: n === 1,
  version: 1,
  ...over,
});

/** 250 plans, answered 100 a page as the server does. */
function planPages(request: SentRequest): Response | undefined {
  if (!request.url.pathname.endsWith('/commission-rate-plans')) return undefined;
  const q = query(request);
  const pageNo = Number(q.page);
  const items = Array.from({ length: pageNo < 3 ? 100 : 50 }, (_, i) => plan((pageNo - 1) * 100 + i + 1));
  return json({ data: items, meta: { page: pageNo, pageSize: 100, pageCount: 3, total: 250 } });
}

const binding: ServiceProviderRateBinding = {
  serviceProviderId: 'sp-1',
  serviceProviderNo: 'D200001',
  displayName: '阿狸',
  bindingType: 'DEFAULT',
  commissionRatePlan: null,
  effectivePlan: { documentId: 'plan-1', name: '阶梯方案 1', planCode: 'TIER_1', rateBps: 6001, version: 1 },
  profileVersion: 6,
};

describe('CommissionBindingsPage', () => {
  beforeEach(() => {
    answer = (request) => {
      if (request.url.pathname.endsWith('/service-provider-rate-bindings')) return page([binding]);
      if (request.url.pathname.endsWith('/commission-rate-plan')) return json({ data: binding });
      return planPages(request);
    };
  });

  it('offers plans past the first hundred in the filter, read page after page', async () => {
    const user = userEvent.setup();
    await show(<CommissionBindingsPage />);
    await screen.findByText('D200001');
    await waitFor(() => expect(sent('GET', '/commission-rate-plans')).toHaveLength(3));
    expect(sent('GET', '/commission-rate-plans').map((r) => query(r))).toEqual([
      { page: '1', pageSize: '100' },
      { page: '2', pageSize: '100' },
      { page: '3', pageSize: '100' },
    ]);
    await user.click(screen.getByRole('combobox', { name: '专属绑定方案' }));
    await user.type(screen.getByRole('searchbox'), '阶梯方案 250');
    await user.click(await screen.findByRole('option', { name: '阶梯方案 250' }));
    await user.click(screen.getByRole('button', { name: '查询' }));
    await waitFor(() =>
      expect(query(sent('GET', '/service-provider-rate-bindings').at(-1))).toEqual({
        planId: 'plan-250',
        page: '1',
        pageSize: '20',
      }),
    );
  });

  it('binds to a plan from the third page with the trimmed reason and the profile version', async () => {
    const user = userEvent.setup();
    await show(<CommissionBindingsPage />);
    await user.click(await screen.findByRole('button', { name: '更换 阿狸 的佣金方案' }));
    const dialog = await screen.findByRole('dialog');
    await waitFor(() => expect(sent('GET', '/commission-rate-plans').filter((r) => query(r).status === 'ENABLED')).toHaveLength(3));
    const save = within(dialog).getByRole('button', { name: '保存' });
    expect(save).toBeDisabled();
    await user.click(within(dialog).getByRole('combobox', { name: '启用中的佣金方案' }));
    await user.type(screen.getByRole('searchbox'), 'TIER_230');
    await user.click(await screen.findByRole('option', { name: /阶梯方案 230/ }));
    expect(within(dialog).getByText('保存后建立专属绑定，比例为 62.30%；已结算订单仍使用历史快照。')).toBeInTheDocument();
    await user.type(within(dialog).getByLabelText('变更原因'), '  季度评定调整  ');
    expect(save).toBeEnabled();
    await user.click(save);
    await waitFor(() => expect(sent('POST', '/sp-1/commission-rate-plan')).toHaveLength(1));
    expect(bodyOf(sent('POST', '/sp-1/commission-rate-plan')[0])).toEqual({
      planId: 'plan-230',
      reason: '季度评定调整',
      expectedVersion: 6,
    });
    await waitFor(() => expect(toasts).toContainEqual({ kind: 'success', text: '打手佣金方案已更新' }));
  });

  it('refreshes the whole payment-center family, the plan filter included', async () => {
    const user = userEvent.setup();
    await show(<CommissionBindingsPage />);
    await waitFor(() => expect(sent('GET', '/commission-rate-plans')).toHaveLength(3));
    const bindingReads = sent('GET', '/service-provider-rate-bindings').length;
    await user.click(screen.getByRole('button', { name: '刷新佣金绑定' }));
    await waitFor(() => expect(sent('GET', '/commission-rate-plans')).toHaveLength(6));
    expect(sent('GET', '/service-provider-rate-bindings').length).toBeGreaterThan(bindingReads);
  });
});

describe('CommissionPlanDialog', () => {
  beforeEach(() => {
    answer = (request) => {
      if (request.url.pathname.endsWith('/commission-rate-plans') && request.method === 'POST')
        return json({ data: plan(9) });
      if (request.url.pathname.endsWith('/commission-rate-plans'))
        return page([plan(1, { name: '标准佣金方案' }), plan(2, { name: '金牌方案' })]);
      return undefined;
    };
  });

  it('locks both switches of the current default and explains why', async () => {
    const user = userEvent.setup();
    await show(<CommissionPlansPage />);
    await user.click(await screen.findByRole('button', { name: '编辑 标准佣金方案' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByRole('switch', { name: '启用' })).toBeDisabled();
    expect(within(dialog).getByRole('switch', { name: '默认方案' })).toBeDisabled();
    expect(
      within(dialog).getByText('当前默认方案不能直接停用或取消默认，请先将其他启用方案设为默认。'),
    ).toBeInTheDocument();
    expect(within(dialog).getByLabelText('方案代码')).toHaveAttribute('readonly');
  });

  it('makes another plan the default with "启用" turned on and locked', async () => {
    const user = userEvent.setup();
    await show(<CommissionPlansPage />);
    await user.click(await screen.findByRole('button', { name: '编辑 金牌方案' }));
    const dialog = await screen.findByRole('dialog');
    const enabled = within(dialog).getByRole('switch', { name: '启用' });
    await user.click(enabled);
    expect(enabled).not.toBeChecked();
    await user.click(within(dialog).getByRole('switch', { name: '默认方案' }));
    expect(enabled).toBeChecked();
    expect(enabled).toBeDisabled();
  });

  it('upper-cases the code as it is typed and refuses a rate below one basis point', async () => {
    const user = userEvent.setup();
    await show(<CommissionPlansPage />);
    await user.click(await screen.findByRole('button', { name: '新建方案' }));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByLabelText('方案代码'), 'gold_2026');
    expect(within(dialog).getByLabelText('方案代码')).toHaveValue('GOLD_2026');
    await user.type(within(dialog).getByLabelText('方案名称'), ' 金牌方案 ');
    const rate = within(dialog).getByLabelText('打手所得比例（%）');
    await user.type(rate, '0');
    await user.click(within(dialog).getByRole('button', { name: '保存' }));
    expect(toasts).toContainEqual({ kind: 'error', text: '佣金比例需为 0.01%-100%，最多保留两位小数' });
    expect(sent('POST', '/commission-rate-plans')).toHaveLength(0);
    await user.clear(rate);
    await user.type(rate, '85.5');
    await user.click(within(dialog).getByRole('button', { name: '保存' }));
    await waitFor(() => expect(sent('POST', '/commission-rate-plans')).toHaveLength(1));
    expect(bodyOf(sent('POST', '/commission-rate-plans')[0])).toEqual({
      planCode: 'GOLD_2026',
      name: '金牌方案',
      rateBps: 8550,
      status: 'ENABLED',
      isDefault: false,
    });
  });
});

const withdrawal: Withdrawal = {
  documentId: 'w-1',
  withdrawalNo: 'TX300001',
  version: 4,
  status: 'PENDING_APPROVAL',
  approvalMode: 'MANUAL',
  approvalStage: 'PENDING_FIRST',
  requester: { businessNo: 'V100001', username: 'owner', accountType: 'OWNER' },
  account: { accountNo: 'W100001' },
  ownerType: 'OWNER',
  amountMinor: '150000',
  feeAmountMinor: '1500',
  feeRateBpsSnapshot: 100,
  netAmountMinor: '148500',
  payoutIdentityMasked: '138****5678',
  requestedAt: '2026-03-01T02:00:00.000Z',
};

describe('WithdrawalsPage', () => {
  let decision: () => Response;
  beforeEach(() => {
    decision = () => json({ data: { ...withdrawal, approvalStage: 'PENDING_SECOND', version: 5 } });
    answer = (request) => {
      if (request.url.pathname.endsWith('/withdrawals')) return page([withdrawal]);
      if (request.method === 'POST') return decision();
      return undefined;
    };
  });

  it('sends an approval note of blanks as no note and tells of the hand-over to a second review', async () => {
    const user = userEvent.setup();
    await show(<WithdrawalsPage />);
    await user.click(await screen.findByRole('button', { name: '批准' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('TX300001 · 到账 ¥1,485.00')).toBeInTheDocument();
    await user.type(within(dialog).getByLabelText('审核备注（可选）'), '   ');
    await user.click(within(dialog).getByRole('button', { name: '确认' }));
    await waitFor(() => expect(sent('POST', '/w-1/approve')).toHaveLength(1));
    expect(bodyOf(sent('POST', '/w-1/approve')[0])).toEqual({ expectedVersion: 4 });
    await waitFor(() =>
      expect(toasts).toContainEqual({
        kind: 'success',
        text: '一审已通过；按当前财务规则转交另一位管理员独立复核',
      }),
    );
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  });

  it('closes, refreshes and warns when the withdrawal changed meanwhile; other failures keep it open', async () => {
    const user = userEvent.setup();
    decision = () => json({ error: { code: 'WITHDRAWAL_STATE_CONFLICT', message: '提现状态或版本已变化' } }, 409);
    await show(<WithdrawalsPage />);
    const reads = () => sent('GET', '/withdrawals').length;
    await user.click(await screen.findByRole('button', { name: '驳回' }));
    let dialog = await screen.findByRole('dialog');
    const confirm = within(dialog).getByRole('button', { name: '确认' });
    await user.type(within(dialog).getByLabelText('驳回原因'), '身份不符');
    expect(within(dialog).getByText('驳回原因至少填写 5 个字符，当前 4 个。')).toBeInTheDocument();
    expect(confirm).toBeDisabled();
    await user.type(within(dialog).getByLabelText('驳回原因'), '合');
    const before = reads();
    await user.click(confirm);
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(bodyOf(sent('POST', '/w-1/reject')[0])).toEqual({ expectedVersion: 4, reason: '身份不符合' });
    expect(toasts).toContainEqual({ kind: 'warning', text: '提现状态或版本已变化，已刷新列表，请重新核对' });
    await waitFor(() => expect(reads()).toBeGreaterThan(before));

    decision = () => json({ error: { code: 'ADMIN_DUTY_CONFLICT', message: '复核人不能与发起人相同' } }, 403);
    await user.click(screen.getByRole('button', { name: '批准' }));
    dialog = await screen.findByRole('dialog');
    await user.click(within(dialog).getByRole('button', { name: '确认' }));
    await waitFor(() => expect(toasts).toContainEqual({ kind: 'error', text: '复核人不能与发起人相同' }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });
});
