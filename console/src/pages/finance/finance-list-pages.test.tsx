// What each finance list page keeps as its own: the footer's noun and page size, which filters
// apply at once and which wait for "查询", and whether a page past the reply's last one moves back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent, { type UserEvent } from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import type { ComponentType } from 'react';
import { MemoryRouter } from 'react-router';
import {
  json,
  startScriptedServer,
  type ScriptedServer,
  type SentRequest,
} from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { messageBus } from '@/messages/message-bus';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { CommissionBindingsPage } from './CommissionBindingsPage';
import { CommissionPlansPage } from './CommissionPlansPage';
import { FinancialApprovalsPage } from './FinancialApprovalsPage';
import { FundTransfersPage } from './FundTransfersPage';
import { LedgerPage } from './LedgerPage';
import { PaymentOrdersPage } from './PaymentOrdersPage';
import { ProviderLaborSettlementsPage } from './ProviderLaborSettlementsPage';
import { ReferralCommissionSettlementsPage } from './ReferralCommissionSettlementsPage';
import { ReferralCommissionsPage } from './ReferralCommissionsPage';
import { ReferralProgramsPage } from './ReferralProgramsPage';
import { ReferralRelationsPage } from './ReferralRelationsPage';
import { SettlementBatchesPage } from './SettlementBatchesPage';
import { WithdrawalsPage } from './WithdrawalsPage';

interface Filter {
  label: string;
  kind: 'text' | 'select';
  /** Typed, or the option chosen (the raw value: no dictionary is loaded). */
  value: string;
  param: string;
  instant?: boolean;
}

interface ListPage {
  name: string;
  Page: ComponentType;
  path: string;
  refresh: string;
  noun: string;
  clamp: boolean;
  filters: Filter[];
  /** The range filter's label and whether it picks days (else date-times). */
  range?: { label: string; days: boolean };
}

const pages: ListPage[] = [
  {
    name: 'PaymentOrdersPage',
    Page: PaymentOrdersPage,
    path: '/payment-orders',
    refresh: '刷新支付单',
    noun: '个支付单',
    clamp: true,
    filters: [
      { label: '支付单号', kind: 'text', value: 'PO1', param: 'paymentNo' },
      { label: '状态', kind: 'select', value: 'SUCCEEDED', param: 'status' },
      { label: '支付场景', kind: 'select', value: 'RECHARGE', param: 'scene' },
      { label: '实际渠道', kind: 'select', value: 'ALIPAY', param: 'channel' },
    ],
    range: { label: '发起日期', days: true },
  },
  {
    name: 'WithdrawalsPage',
    Page: WithdrawalsPage,
    path: '/withdrawals',
    refresh: '刷新提现审批',
    noun: '笔提现',
    clamp: true,
    filters: [
      { label: '提现单号', kind: 'text', value: 'WD1', param: 'withdrawalNo' },
      { label: '状态', kind: 'select', value: 'PAID', param: 'status' },
      { label: '账户类型', kind: 'select', value: 'OWNER', param: 'ownerType' },
      { label: '审批模式', kind: 'select', value: 'MANUAL', param: 'approvalMode' },
    ],
    range: { label: '申请日期', days: true },
  },
  {
    name: 'FundTransfersPage',
    Page: FundTransfersPage,
    path: '/fund-transfers',
    refresh: '刷新资金划转',
    noun: '笔划转',
    clamp: true,
    filters: [
      { label: '划转单号', kind: 'text', value: 'FT1', param: 'transferNo' },
      { label: '状态', kind: 'select', value: 'COMPLETED', param: 'status' },
      { label: '收款方', kind: 'select', value: 'PLATFORM', param: 'destinationType' },
    ],
    range: { label: '发起日期', days: true },
  },
  {
    name: 'LedgerPage',
    Page: LedgerPage,
    path: '/ledger',
    refresh: '刷新资金流水',
    noun: '条流水',
    clamp: true,
    filters: [
      { label: '钱包资料 ID', kind: 'text', value: 'w-1', param: 'accountId' },
      { label: '业务编号', kind: 'text', value: 'QV1', param: 'businessNo' },
      { label: '资金动作', kind: 'select', value: 'RECHARGE', param: 'entryType' },
      { label: '业务类型', kind: 'select', value: 'WITHDRAWAL', param: 'businessType' },
    ],
    range: { label: '发生日期', days: true },
  },
  {
    name: 'CommissionPlansPage',
    Page: CommissionPlansPage,
    path: '/commission-rate-plans',
    refresh: '刷新佣金方案',
    noun: '个方案',
    clamp: true,
    filters: [
      { label: '方案名称 / 代码', kind: 'text', value: 'TIER', param: 'keyword' },
      { label: '状态', kind: 'select', value: 'DISABLED', param: 'status', instant: true },
    ],
  },
  {
    name: 'CommissionBindingsPage',
    Page: CommissionBindingsPage,
    path: '/service-provider-rate-bindings',
    refresh: '刷新佣金绑定',
    noun: '个打手',
    clamp: true,
    filters: [{ label: '打手账号 / 名称', kind: 'text', value: 'D2', param: 'keyword' }],
  },
  {
    name: 'ReferralProgramsPage',
    Page: ReferralProgramsPage,
    path: '/referral-programs',
    refresh: '刷新推荐主体',
    noun: '个推荐主体',
    clamp: false,
    filters: [
      { label: '代码 / 主体名称', kind: 'text', value: '8801', param: 'keyword' },
      { label: '状态', kind: 'select', value: 'DISABLED', param: 'status', instant: true },
    ],
  },
  {
    name: 'ReferralRelationsPage',
    Page: ReferralRelationsPage,
    path: '/referral-relations',
    refresh: '刷新推荐关系',
    noun: '条推荐关系',
    clamp: false,
    filters: [
      { label: '老板编号', kind: 'text', value: 'V1', param: 'ownerNo' },
      { label: '状态', kind: 'select', value: 'VOIDED', param: 'status', instant: true },
    ],
  },
  {
    name: 'ReferralCommissionsPage',
    Page: ReferralCommissionsPage,
    path: '/referral-commissions',
    refresh: '刷新首单佣金',
    noun: '条佣金记录',
    clamp: false,
    filters: [
      { label: '推荐计划 ID', kind: 'text', value: 'rp-1', param: 'programId' },
      { label: '老板编号', kind: 'text', value: 'V2', param: 'ownerNo' },
      { label: '状态', kind: 'select', value: 'SETTLED', param: 'status', instant: true },
    ],
    range: { label: '生成时间', days: false },
  },
  {
    name: 'ReferralCommissionSettlementsPage',
    Page: ReferralCommissionSettlementsPage,
    path: '/referral-commissions',
    refresh: '刷新推荐佣金结算',
    noun: '条推荐佣金',
    clamp: false,
    filters: [
      { label: '推荐计划 ID', kind: 'text', value: 'rp-2', param: 'programId' },
      { label: '老板编号', kind: 'text', value: 'V3', param: 'ownerNo' },
      { label: '状态', kind: 'select', value: 'SETTLED', param: 'status', instant: true },
    ],
    range: { label: '生成时间范围', days: false },
  },
  {
    name: 'ProviderLaborSettlementsPage',
    Page: ProviderLaborSettlementsPage,
    path: '/service-provider-settlements',
    refresh: '刷新打手劳务',
    noun: '条劳务结算',
    clamp: false,
    filters: [
      { label: '打手编号', kind: 'text', value: 'D3', param: 'serviceProviderNo' },
      { label: '状态', kind: 'select', value: 'SETTLED', param: 'status', instant: true },
    ],
    range: { label: '生成时间', days: false },
  },
  {
    name: 'FinancialApprovalsPage',
    Page: FinancialApprovalsPage,
    path: '/financial-approvals',
    refresh: '刷新财务二审',
    noun: '条财务二审',
    clamp: false,
    filters: [
      { label: '审批编号', kind: 'text', value: 'FA1', param: 'approvalNo' },
      { label: '目标类型', kind: 'select', value: 'REFERRAL_COMMISSION', param: 'targetType' },
      { label: '状态', kind: 'select', value: 'REJECTED', param: 'status' },
    ],
    range: { label: '第一审批时间', days: false },
  },
  {
    name: 'SettlementBatchesPage',
    Page: SettlementBatchesPage,
    path: '/settlement-batches',
    refresh: '刷新结算批次',
    noun: '个结算批次',
    clamp: false,
    filters: [
      { label: '批次类型', kind: 'select', value: 'REFERRAL', param: 'batchType' },
      { label: '状态', kind: 'select', value: 'VOID', param: 'status', instant: true },
    ],
    range: { label: '创建时间', days: false },
  },
];

let server: ScriptedServer;
let stop: () => void;
/** The page count every list reply names. */
let pageCount: number;

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  setPermissions(['*']);
  for (const kind of ['success', 'error', 'warning'] as const)
    vi.spyOn(messageBus, kind).mockImplementation(() => 0);
  pageCount = 3;
  server.handle((request) => {
    const page = Number(request.url.searchParams.get('page') ?? 1);
    const pageSize = Number(request.url.searchParams.get('pageSize') ?? 20);
    return json({ data: [], meta: { page, pageSize, pageCount, total: 41 } });
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  stop();
  resetPermissions();
});

async function show(Page: ComponentType) {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <MemoryRouter>
            <Page />
          </MemoryRouter>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
}

const lists = (path: string) =>
  server.requests.filter((r) => r.method === 'GET' && r.url.pathname.endsWith(path));
const query = (request: SentRequest | undefined) => Object.fromEntries(request!.url.searchParams);
const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
const footer = () => document.querySelector<HTMLElement>('[data-slot="pagination-footer"]')!;

async function setFilter(user: UserEvent, filter: Filter) {
  if (filter.kind === 'text') {
    await user.type(screen.getByLabelText(filter.label), filter.value);
    return;
  }
  await user.click(screen.getByRole('combobox', { name: filter.label }));
  await user.click(await screen.findByRole('option', { name: filter.value }));
}

/** Picks the 3rd to the 5th of this month. */
async function pickRange(user: UserEvent, label: string, days: boolean) {
  await user.click(screen.getByRole('button', { name: label }));
  const popover = screen.getByRole('dialog');
  const now = new Date();
  const day = (n: number) => `${now.getFullYear()}年${now.getMonth() + 1}月${n}日`;
  await user.click(within(popover).getByRole('button', { name: day(3) }));
  await user.click(within(popover).getByRole('button', { name: day(5) }));
  if (!days) await user.click(within(popover).getByRole('button', { name: '完成' }));
}

describe.each(pages)('$name', ({ Page, path, refresh, noun, clamp, filters, range }) => {
  it(`names ${noun} in its footer and ${clamp ? 'moves back to' : 'stays past'} the last page`, async () => {
    const user = userEvent.setup();
    await show(Page);
    await waitFor(() => expect(footer()).toHaveTextContent(`共 41 ${noun}`));
    expect(query(lists(path)[0])).toMatchObject({ page: '1', pageSize: '20' });
    for (const next of ['2', '3']) {
      await user.click(within(footer()).getByRole('button', { name: '下一页' }));
      await waitFor(() => expect(query(lists(path).at(-1)).page).toBe(next));
    }
    await waitFor(() => expect(footer()).toHaveTextContent('3/3 页'));
    // The list shrinks to one page while the page shows its third.
    pageCount = 1;
    const before = lists(path).length;
    await user.click(screen.getByRole('button', { name: refresh }));
    await waitFor(() => expect(lists(path).length).toBeGreaterThan(before));
    if (clamp) {
      // Page 1 may come from the cache with its older page count, so only the page is certain.
      await waitFor(() => expect(footer()).toHaveTextContent(/20 条1\/\d 页/));
    } else {
      await settle();
      expect(query(lists(path).at(-1)).page).toBe('3');
      expect(footer()).toHaveTextContent('3/1 页');
    }
  });

  it('applies its instant filters at once and the others together on "查询"', async () => {
    const user = userEvent.setup();
    await show(Page);
    await waitFor(() => expect(lists(path)).toHaveLength(1));
    const expected: Record<string, string> = {};
    for (const filter of filters) {
      const count = lists(path).length;
      await setFilter(user, filter);
      if (filter.instant) {
        await waitFor(() => expect(query(lists(path).at(-1))[filter.param]).toBe(filter.value));
      } else {
        await settle();
        expect(lists(path)).toHaveLength(count);
      }
      expected[filter.param] = filter.value;
    }
    if (range) await pickRange(user, range.label, range.days);
    await user.click(screen.getByRole('button', { name: '查询' }));
    await waitFor(() => expect(query(lists(path).at(-1))).toMatchObject({ ...expected, page: '1' }));
    if (range) expect(Object.keys(query(lists(path).at(-1)))).toEqual(expect.arrayContaining(['from', 'to']));
  });
});
