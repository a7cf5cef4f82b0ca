import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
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
import { messageBus } from '@/messages/message-bus';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { AfterSaleActionDialog } from './AfterSaleActionDialog';
import type { AfterSaleCase } from './after-sales-types';
import { RATES_REQUIRED } from './refund-rates';

let server: ScriptedServer;
let stop: () => void;
let toasts: { kind: string; text: string }[];
let hashes: string[];

const caseItem: AfterSaleCase = {
  documentId: 'case-9',
  caseNo: 'AS20260009',
  version: 3,
  status: 'INVESTIGATING',
  orderNo: 'QV20260009',
};
const order = {
  documentId: 'order-9',
  orderNo: 'QV20260009',
  version: 5,
  status: 'IN_PROGRESS',
  assignedServiceProvider: { documentId: 'p1', serviceProviderNo: 'D00001', displayName: '阿狸' },
  assignmentHistory: [
    { fromServiceProvider: { documentId: 'p2', serviceProviderNo: 'D00002', displayName: '小乔' } },
  ],
};

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 42, username: 'kefu' } });
  setPermissions(['*']);
  toasts = [];
  hashes = ['plan-A', 'plan-B'];
  for (const kind of ['success', 'error', 'warning'] as const)
    vi.spyOn(messageBus, kind).mockImplementation((content) => {
      toasts.push({ kind, text: String(content) });
      return 0;
    });
  server.handle((request) => {
    const path = request.url.pathname;
    if (path.includes('dictionaries')) return json({ data: [] });
    if (path.endsWith('/esports/v1/orders'))
      return json({ data: [order], meta: { page: 1, pageSize: 100, pageCount: 1, total: 1 } });
    if (path.endsWith('/esports/v1/orders/order-9')) return json({ data: order });
    if (path.endsWith('/refund-preview'))
      return json({
        data: {
          orderNo: 'QV20260009',
          refundAmountMinor: '5000',
          settlementPoolBeforeMinor: '20000',
          settlementPoolAfterMinor: '15000',
          planHash: hashes.shift(),
        },
      });
    if (path.endsWith('/decision')) return json({ data: { status: 'AWAITING_SECOND_APPROVAL' } });
    return json({ error: { code: 'NOT_SCRIPTED', message: '未编排' } }, 500);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  stop();
  resetPermissions();
});

const sent = (suffix: string) =>
  server.requests.filter((r) => r.method === 'POST' && r.url.pathname.endsWith(suffix));
const bodyOf = (request: SentRequest | undefined) =>
  JSON.parse(String(request!.body)) as Record<string, unknown>;

async function open(onClose = vi.fn()) {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <AfterSaleActionDialog kind="refund" caseItem={caseItem} onClose={onClose} />
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
  const dialog = await screen.findByRole('dialog');
  // The order's providers arrive and fill the list once.
  await within(dialog).findByText('2 位打手');
  return { dialog, onClose };
}

describe('AfterSaleActionDialog: refund', () => {
  it('previews without a key, voids the preview on any refund change, and decides with its planHash', async () => {
    const user = userEvent.setup();
    const { dialog, onClose } = await open();
    const confirm = within(dialog).getByRole('button', { name: '确定提交' });
    await user.type(within(dialog).getByLabelText('拟退款金额（元）'), '50');
    await user.type(within(dialog).getByLabelText('售后结论及处理依据'), '  打手部分未完成  ');
    expect(confirm).toBeDisabled();

    await user.click(within(dialog).getByRole('button', { name: '生成退款预演' }));
    await within(dialog).findByText('PlanHash: plan-A');
    const first = sent('/refund-preview')[0]!;
    expect(first.header('Idempotency-Key')).toBeUndefined();
    expect(bodyOf(first)).toEqual({
      resolutionType: 'PARTIAL_REFUND',
      approvedRefundAmountMinor: '5000',
      postRefundAction: 'SETTLE_REMAINING',
      serviceProviderRefundRates: [
        { serviceProviderNo: 'D00001', rateBps: 10000 },
        { serviceProviderNo: 'D00002', rateBps: 10000 },
      ],
      expectedVersion: 3,
    });
    expect(confirm).toBeEnabled();

    // A rate edit voids the preview, and so does the amount.
    await user.click(within(dialog).getByRole('button', { name: '第 2 项设为 50%' }));
    expect(within(dialog).queryByText('PlanHash: plan-A')).toBeNull();
    expect(confirm).toBeDisabled();
    await user.click(within(dialog).getByRole('button', { name: '生成退款预演' }));
    await within(dialog).findByText('PlanHash: plan-B');
    expect(within(dialog).getByRole('button', { name: '重新生成退款预演' })).toBeEnabled();
    await user.type(within(dialog).getByLabelText('拟退款金额（元）'), '.5');
    expect(confirm).toBeDisabled();
    expect(within(dialog).getByText('预演前提醒')).toBeInTheDocument();

    hashes = ['plan-C'];
    await user.click(within(dialog).getByRole('button', { name: '生成退款预演' }));
    await within(dialog).findByText('PlanHash: plan-C');
    await user.click(confirm);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const decision = sent('/decision')[0]!;
    expect(decision.header('Idempotency-Key')).toBeTruthy();
    expect(bodyOf(decision)).toEqual({
      resolutionType: 'PARTIAL_REFUND',
      liability: 'UNDETERMINED',
      resolutionNote: '打手部分未完成',
      expectedVersion: 3,
      previewPlanHash: 'plan-C',
      approvedRefundAmountMinor: '5050',
      postRefundAction: 'SETTLE_REMAINING',
      serviceProviderRefundRates: [
        { serviceProviderNo: 'D00001', rateBps: 10000 },
        { serviceProviderNo: 'D00002', rateBps: 5000 },
      ],
    });
    expect(toasts.at(-1)).toEqual({ kind: 'success', text: '售后处理已提交' });
  });

  it('keeps an emptied text empty and refuses it before any request', async () => {
    const user = userEvent.setup();
    const { dialog } = await open();
    await user.type(within(dialog).getByLabelText('拟退款金额（元）'), '50');
    await user.click(within(dialog).getByRole('button', { name: '文本模式' }));
    const text = within(dialog).getByLabelText('打手冲正比例文本');
    expect(text).toHaveValue('D00001:100\nD00002:100');
    await user.clear(text);
    await user.click(within(dialog).getByRole('button', { name: '表单模式' }));
    // The order's providers are still known, yet the list is not filled again.
    expect(await within(dialog).findByText('暂未添加打手冲正项')).toBeInTheDocument();
    expect(within(dialog).getByText('0 位打手')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: '生成退款预演' }));
    expect(toasts).toContainEqual({ kind: 'warning', text: RATES_REQUIRED });
    expect(sent('/refund-preview')).toHaveLength(0);
  });

  it('reads "d00001：33.33, D00002" typed in text mode as two rates, estimating half up', async () => {
    const user = userEvent.setup();
    const { dialog } = await open();
    await user.type(within(dialog).getByLabelText('拟退款金额（元）'), '50.00');
    await user.click(within(dialog).getByRole('button', { name: '文本模式' }));
    const text = within(dialog).getByLabelText('打手冲正比例文本');
    await user.clear(text);
    await user.type(text, 'd00001：33.33, D00002');
    await user.click(within(dialog).getByRole('button', { name: '表单模式' }));
    expect(within(dialog).getByLabelText('第 1 项打手编号')).toHaveValue('D00001');
    expect(within(dialog).getByLabelText('第 2 项冲正比例')).toHaveValue('100');
    expect(within(dialog).getByText('合计: 133.33%')).toBeInTheDocument();
    // 50.00 × 33.33 % is 16.665 yuan, rounded half up.
    expect(within(dialog).getByText('¥16.67')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: '生成退款预演' }));
    await waitFor(() => expect(sent('/refund-preview')).toHaveLength(1));
    expect(bodyOf(sent('/refund-preview')[0]).serviceProviderRefundRates).toEqual([
      { serviceProviderNo: 'D00001', rateBps: 3333 },
      { serviceProviderNo: 'D00002', rateBps: 10000 },
    ]);
  });
});
