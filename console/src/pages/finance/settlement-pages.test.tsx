import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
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
import { FinancialApprovalsPage } from './FinancialApprovalsPage';
import { ProviderLaborSettlementsPage } from './ProviderLaborSettlementsPage';
import { ReferralCommissionSettlementsPage } from './ReferralCommissionSettlementsPage';
import { SettlementBatchesPage } from './SettlementBatchesPage';
import type { FinancialApproval, ServiceProviderSettlement, SettlementBatch } from './settlements-types';

let server: ScriptedServer;
let stop: () => void;
let answer: (request: SentRequest) => Response | undefined;
let toasts: { kind: string; text: string }[];

const page = (items: unknown[], pageNo = 1, pageCount = 1) =>
  json({ data: items, meta: { page: pageNo, pageSize: 20, pageCount, total: items.length } });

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

const settlement: ServiceProviderSettlement = {
  documentId: 'st-1',
  settlementNo: 'ST202600001',
  orderNo: 'QV10000001',
  serviceProvider: { displayName: '阿狸', serviceProviderNo: 'D10001' },
  orderBaseAmountMinor: '20000',
  collaborationRateBps: 5000,
  onboardingRateBps: 1250,
  baseAmountMinor: '10000',
  adjustmentAmountMinor: '0',
  finalAmountMinor: '10000',
  status: 'FROZEN',
  generatedAt: '2026-03-01T02:00:00.000Z',
  // Long past: a quick extension starts from now.
  effectiveFreezeUntil: '2020-01-01T00:00:00.000Z',
  automaticFreezeUntil: '2020-01-01T00:00:00.000Z',
  canAdjust: true,
  canManageFreeze: true,
  version: 7,
};

describe('ProviderLaborSettlementsPage', () => {
  beforeEach(() => {
    answer = (request) => {
      if (request.url.pathname.endsWith('/service-provider-settlements')) return page([settlement]);
      if (request.url.pathname.endsWith('/adjustments'))
        return json({ data: { financialApproval: { documentId: 'fa-9' } } });
      if (request.url.pathname.endsWith('/freeze')) return json({ data: { financialApproval: null } });
      return undefined;
    };
  });

  it('applies the number on "查询" and the status at once, leaving "ALL" out', async () => {
    const user = userEvent.setup();
    await show(<ProviderLaborSettlementsPage />);
    await screen.findByText('ST202600001');
    const lists = () => sent('GET', '/service-provider-settlements');
    expect(query(lists()[0])).toEqual({ page: '1', pageSize: '20' });

    await user.type(screen.getByLabelText('打手编号'), '  D10001 ');
    await user.click(screen.getByRole('combobox', { name: '状态' }));
    await user.click(await screen.findByRole('option', { name: 'FROZEN' }));
    await waitFor(() =>
      expect(query(lists().at(-1))).toEqual({ status: 'FROZEN', page: '1', pageSize: '20' }),
    );

    await user.click(screen.getByRole('button', { name: '查询' }));
    await waitFor(() =>
      expect(query(lists().at(-1))).toEqual({
        serviceProviderNo: 'D10001',
        status: 'FROZEN',
        page: '1',
        pageSize: '20',
      }),
    );
    const count = lists().length;
    // The same filters on page 1 fetch nothing new.
    await user.click(screen.getByRole('button', { name: '查询' }));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(lists().length).toBe(count);
    await user.click(screen.getByRole('button', { name: '重置' }));
    expect(screen.getByRole('combobox', { name: '状态' })).toHaveTextContent('全部状态');
    expect(screen.getByLabelText('打手编号')).toHaveValue('');
  });

  it('adjusts in exact fen down to zero, never below, and names the approval a large one waits for', async () => {
    const user = userEvent.setup();
    await show(<ProviderLaborSettlementsPage />);
    await user.click(await screen.findByRole('button', { name: '调账' }));
    const dialog = await screen.findByRole('dialog');
    const confirm = within(dialog).getByRole('button', { name: '确认提交' });
    const delta = within(dialog).getByLabelText('增减金额（元，支持负数）');
    await user.type(within(dialog).getByLabelText('操作原因与说明'), '  客服复核后退回差价  ');

    for (const [typed, after, enabled] of [
      ['-0', '¥100.00', false],
      ['+5', '—', false],
      ['-100.01', '-¥0.01', false],
      ['0.5', '¥100.50', true],
      ['-100', '¥0.00', true],
    ] as const) {
      await user.clear(delta);
      await user.type(delta, typed);
      expect(within(dialog).getByLabelText('调整后金额（只读）'), typed).toHaveValue(after);
      if (enabled) expect(confirm, typed).toBeEnabled();
      else expect(confirm, typed).toBeDisabled();
    }
    const listsBefore = sent('GET', '/service-provider-settlements').length;
    await user.click(confirm);
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    const post = sent('POST', '/st-1/adjustments');
    expect(post).toHaveLength(1);
    expect(bodyOf(post[0])).toEqual({
      beforeAmountMinor: '10000',
      deltaAmountMinor: '-10000',
      reasonCode: 'MANUAL_CORRECTION',
      reason: '客服复核后退回差价',
    });
    expect(post[0]!.header('Idempotency-Key')).toMatch(/^[0-9a-f-]{36}$/);
    expect(toasts).toContainEqual({ kind: 'success', text: '高额调账已进入二审，审批 ID：fa-9' });
    await waitFor(() =>
      expect(sent('GET', '/service-provider-settlements').length).toBeGreaterThan(listsBefore),
    );
  });

  it('extends a freeze whose release time has passed from the present moment', async () => {
    const user = userEvent.setup();
    await show(<ProviderLaborSettlementsPage />);
    await user.click(await screen.findByRole('button', { name: '管理冻结' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('业务版本：v7')).toBeInTheDocument();
    await user.type(within(dialog).getByLabelText('操作原因与说明'), '争议待核实继续冻结');
    const before = Date.now();
    await user.click(within(dialog).getByRole('button', { name: '+3 天' }));
    await user.click(within(dialog).getByRole('button', { name: '确认提交' }));
    await waitFor(() => expect(sent('POST', '/st-1/freeze')).toHaveLength(1));
    const body = bodyOf(sent('POST', '/st-1/freeze')[0]) as { freezeUntil: string };
    expect(body).toMatchObject({ action: 'EXTEND', expectedVersion: 7, reason: '争议待核实继续冻结' });
    const until = Date.parse(body.freezeUntil);
    const threeDays = 3 * 24 * 3600 * 1000;
    // Minute precision of the picker: within one minute below now + 3 days.
    expect(until).toBeGreaterThan(before + threeDays - 61_000);
    expect(until).toBeLessThanOrEqual(Date.now() + threeDays);
    await waitFor(() => expect(toasts).toContainEqual({ kind: 'success', text: '结算操作已提交' }));
  });
});

describe('ReferralCommissionSettlementsPage', () => {
  it('keeps the export off while an owner number is applied, even once the field is cleared', async () => {
    const user = userEvent.setup();
    answer = (request) => (request.url.pathname.endsWith('/referral-commissions') ? page([]) : undefined);
    await show(<ReferralCommissionSettlementsPage />);
    await screen.findByText('暂无推荐佣金');
    const exportButton = screen.getByRole('button', { name: '导出' });
    expect(exportButton).toBeEnabled();
    await user.type(screen.getByLabelText('老板编号'), 'V10001');
    expect(exportButton).toBeEnabled();
    await user.click(screen.getByRole('button', { name: '查询' }));
    await waitFor(() => expect(exportButton).toBeDisabled());
    expect(
      screen.getByText(
        '结算导出接口没有老板编号条件；为避免导出范围大于当前列表，按老板筛选时暂不允许导出。',
      ),
    ).toBeInTheDocument();
    await user.clear(screen.getByLabelText('老板编号'));
    expect(exportButton).toBeDisabled();
    await user.click(screen.getByRole('button', { name: '查询' }));
    await waitFor(() => expect(exportButton).toBeEnabled());
  });
});

const approval: FinancialApproval = {
  documentId: 'fa-1',
  approvalNo: 'FA202600001',
  version: 3,
  targetType: 'SERVICE_PROVIDER_SETTLEMENT',
  targetDocumentId: 'st-gone',
  target: null,
  status: 'PENDING_SECOND',
  beforeAmountMinor: '10000',
  deltaAmountMinor: '500000',
  afterAmountMinor: '510000',
  reasonCode: 'MANUAL_CORRECTION',
  reason: '补发活动奖励',
  firstApprovedByName: '财务甲',
  firstApprovedAt: '2026-03-02T02:00:00.000Z',
};

describe('FinancialApprovalsPage', () => {
  beforeEach(() => {
    answer = (request) => {
      const path = request.url.pathname;
      if (path.endsWith('/financial-approvals')) return page([{ ...approval, version: 2 }]);
      if (path.endsWith('/financial-approvals/fa-1')) return json({ data: approval });
      if (path.endsWith('/decision')) return json({ data: {} });
      return undefined;
    };
  });

  it('always sends the status and applies every filter together on "查询"', async () => {
    const user = userEvent.setup();
    await show(<FinancialApprovalsPage />);
    // Without a target the list names the target's document id.
    await screen.findByText('st-gone');
    const lists = () => sent('GET', '/financial-approvals');
    expect(query(lists()[0])).toEqual({ status: 'PENDING_SECOND', page: '1', pageSize: '20' });
    await user.click(screen.getByRole('combobox', { name: '状态' }));
    await user.click(await screen.findByRole('option', { name: 'APPROVED' }));
    await user.click(screen.getByRole('combobox', { name: '目标类型' }));
    await user.click(await screen.findByRole('option', { name: 'REFERRAL_COMMISSION' }));
    await user.type(screen.getByLabelText('审批编号'), ' FA2026 ');
    expect(lists()).toHaveLength(1);
    await user.click(screen.getByRole('button', { name: '查询' }));
    await waitFor(() =>
      expect(query(lists().at(-1))).toEqual({
        approvalNo: 'FA2026',
        targetType: 'REFERRAL_COMMISSION',
        status: 'APPROVED',
        page: '1',
        pageSize: '20',
      }),
    );
    await user.click(screen.getByRole('button', { name: '重置' }));
    expect(screen.getByLabelText('审批编号')).toHaveValue('');
    expect(screen.getByRole('combobox', { name: '状态' })).toHaveTextContent('PENDING_SECOND');
    expect(screen.getByRole('combobox', { name: '目标类型' })).toHaveTextContent('全部类型');
  });

  it('decides on the detail’s version with a required opinion of at most 3,000 characters', async () => {
    const user = userEvent.setup();
    await show(<FinancialApprovalsPage />);
    await user.click(await screen.findByRole('button', { name: '查看' }));
    const dialog = await screen.findByRole('dialog');
    expect(await within(dialog).findByText('目标记录不存在')).toBeInTheDocument();
    const approve = within(dialog).getByRole('button', { name: '批准' });
    const reject = within(dialog).getByRole('button', { name: '驳回' });
    const opinion = within(dialog).getByLabelText('二审意见');
    expect(approve).toBeDisabled();
    await user.type(opinion, '   ');
    expect(approve).toBeDisabled();
    await user.clear(opinion);
    await user.click(opinion);
    await user.paste('x'.repeat(3001));
    expect(reject).toBeDisabled();
    await user.clear(opinion);
    await user.type(opinion, '  核对无误  ');
    expect(within(dialog).getByText('必填，最多 3000 个字；当前 4 个字。')).toBeInTheDocument();
    await user.click(approve);
    await waitFor(() => expect(sent('POST', '/fa-1/decision')).toHaveLength(1));
    expect(bodyOf(sent('POST', '/fa-1/decision')[0])).toEqual({
      decision: 'APPROVE',
      expectedVersion: 3,
      reason: '核对无误',
    });
    await waitFor(() => expect(toasts).toContainEqual({ kind: 'success', text: '财务二审已批准' }));
  });
});

const draft: SettlementBatch = {
  documentId: 'b-1',
  batchNo: 'SB202600001',
  batchType: 'SERVICE_PROVIDER_LABOR',
  status: 'DRAFT',
  recordCount: 2,
  totalAmountMinor: '30000',
  remark: '三月线下打款',
};

const candidate = (n: number) => ({
  documentId: `c-${n}`,
  settlementNo: `ST${n}`,
  orderNo: `QV${n}`,
  serviceProvider: { displayName: `打手${n}` },
  finalAmountMinor: '100',
  status: 'PENDING',
});

describe('SettlementBatchesPage', () => {
  let uploadAnswer: () => Response;
  beforeEach(() => {
    uploadAnswer = () => json({ data: { documentId: 'file-7', fileNo: 'F7' } });
    answer = (request) => {
      const path = request.url.pathname;
      if (request.method === 'GET' && path.endsWith('/settlement-batches'))
        return page([
          draft,
          { ...draft, documentId: 'b-2', batchNo: 'SB202600002', recordCount: 0, remark: null },
        ]);
      if (path.endsWith('/candidates')) {
        const n = Number(request.url.searchParams.get('page'));
        return page([candidate(n * 10 + 1), candidate(n * 10 + 2)], n, 3);
      }
      if (path.endsWith('/b-1/items') && request.method === 'POST') return json({ data: { addedCount: 1 } });
      if (path.endsWith('/files/images')) return uploadAnswer();
      if (path.endsWith('/confirm')) return json({ data: { ...draft, status: 'CONFIRMED' } });
      return undefined;
    };
  });

  it('offers no confirmation for an empty draft and keeps a set remark from being emptied', async () => {
    const user = userEvent.setup();
    await show(<SettlementBatchesPage />);
    await screen.findByText('SB202600002');
    const confirms = screen.getAllByRole('button', { name: '确认结算' });
    expect(confirms[0]).toBeEnabled();
    expect(confirms[1]).toBeDisabled();
    await user.click(confirms[0]!);
    const dialog = await screen.findByRole('dialog');
    const remark = within(dialog).getByLabelText('备注（可选）');
    expect(remark).toHaveValue('三月线下打款');
    expect(within(dialog).getByText('后端暂不支持清空已有备注，可保留或修改。')).toBeInTheDocument();
    await user.clear(remark);
    await user.type(remark, '   ');
    expect(within(dialog).getByRole('button', { name: '确认提交' })).toBeDisabled();
  });

  it('uploads the voucher before the confirmation, and confirms nothing when the upload fails', async () => {
    const user = userEvent.setup();
    await show(<SettlementBatchesPage />);
    await user.click((await screen.findAllByRole('button', { name: '确认结算' }))[0]!);
    const dialog = await screen.findByRole('dialog');
    const voucher = new File([new Uint8Array([0xff, 0xd8, 0xff])], '凭证.jpg', { type: 'image/jpeg' });
    await user.upload(within(dialog).getByLabelText('结算凭证图片（可选）'), voucher);

    uploadAnswer = () => json({ error: { code: 'FILE_TYPE_INVALID', message: '文件类型不受支持' } }, 400);
    await user.click(within(dialog).getByRole('button', { name: '确认提交' }));
    await waitFor(() => expect(toasts).toContainEqual({ kind: 'error', text: '文件类型不受支持' }));
    expect(sent('POST', '/confirm')).toHaveLength(0);

    uploadAnswer = () => json({ data: { documentId: 'file-7', fileNo: 'F7' } });
    await user.click(within(dialog).getByRole('button', { name: '确认提交' }));
    await waitFor(() => expect(sent('POST', '/b-1/confirm')).toHaveLength(1));
    const order = server.requests.filter((r) => r.method === 'POST').map((r) => r.url.pathname);
    expect(order.slice(-2)).toEqual([
      '/esports/v1/files/images',
      '/esports/v1/settlement-batches/b-1/confirm',
    ]);
    const form = sent('POST', '/files/images').at(-1)!.body as FormData;
    expect(form.get('purpose')).toBe('SETTLEMENT_VOUCHER');
    expect((form.get('file') as File).name).toBe('凭证.jpg');
    expect(bodyOf(sent('POST', '/b-1/confirm')[0])).toEqual({
      settlementMethod: 'OFFLINE_TRANSFER',
      voucherFileId: 'file-7',
      remark: '三月线下打款',
    });
    await waitFor(() => expect(toasts).toContainEqual({ kind: 'success', text: '结算批次操作已提交' }));
  });

  it('removes a member of a draft after asking, and offers no removal once confirmed', async () => {
    const user = userEvent.setup();
    const base = answer;
    answer = (request) => {
      const path = request.url.pathname;
      if (request.method === 'GET' && path.endsWith('/settlement-batches'))
        return page([draft, { ...draft, documentId: 'b-9', batchNo: 'SB202600009', status: 'CONFIRMED' }]);
      if (request.method === 'GET' && path.endsWith('/items')) return page([candidate(1), candidate(2)]);
      if (request.method === 'DELETE') return new Response(null, { status: 204 });
      return base(request);
    };
    await show(<SettlementBatchesPage />);
    await screen.findByText('SB202600009');
    await user.click(screen.getAllByRole('button', { name: '明细' })[1]!);
    let dialog = await screen.findByRole('dialog');
    await within(dialog).findByText('ST1');
    for (const remove of within(dialog).getAllByRole('button', { name: /^移出 / }))
      expect(remove).toBeDisabled();
    await user.click(within(dialog).getByRole('button', { name: '关闭' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());

    await user.click(screen.getAllByRole('button', { name: '明细' })[0]!);
    dialog = await screen.findByRole('dialog');
    await user.click(await within(dialog).findByRole('button', { name: '移出 ST2' }));
    const question = await screen.findByRole('alertdialog');
    expect(
      within(question).getByText('ST2 将从草稿批次移出，之后可再次作为其他批次的候选记录。'),
    ).toBeInTheDocument();
    await user.click(within(question).getByRole('button', { name: '确认移出' }));
    await waitFor(() => expect(toasts).toContainEqual({ kind: 'success', text: '结算记录已移出批次' }));
    expect(server.requests.filter((r) => r.method === 'DELETE').map((r) => r.url.pathname)).toEqual([
      '/esports/v1/settlement-batches/b-1/items/c-2',
    ]);
    await waitFor(() => expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument());
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('offers candidates from every page in page order and reports what was not added', async () => {
    const user = userEvent.setup();
    await show(<SettlementBatchesPage />);
    await user.click((await screen.findAllByRole('button', { name: '加入' }))[0]!);
    const dialog = await screen.findByRole('dialog');
    const select = within(dialog).getByRole('combobox', { name: '选择待结算记录' });
    await waitFor(() => expect(select).not.toHaveAttribute('aria-disabled', 'true'));
    expect(sent('GET', '/b-1/candidates').map((r) => query(r))).toEqual([
      { page: '1', pageSize: '100' },
      { page: '2', pageSize: '100' },
      { page: '3', pageSize: '100' },
    ]);
    await user.click(select);
    const options = await screen.findAllByRole('option');
    expect(options.map((o) => o.textContent?.split(' · ')[0])).toEqual([
      'ST11',
      'ST12',
      'ST21',
      'ST22',
      'ST31',
      'ST32',
    ]);
    await user.click(options[0]!);
    await user.click(options[5]!);
    await user.click(within(dialog).getByRole('button', { name: '确认提交' }));
    await waitFor(() => expect(sent('POST', '/b-1/items')).toHaveLength(1));
    expect(bodyOf(sent('POST', '/b-1/items')[0])).toEqual({ itemIds: ['c-11', 'c-32'] });
    await waitFor(() =>
      expect(toasts).toContainEqual({ kind: 'success', text: '已加入 1 条记录，1 条未新增' }),
    );
  });
});
