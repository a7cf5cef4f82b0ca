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
import { configureFileAccessLinks } from '@/pages/orders/file-access-link';
import { orderOperations } from '@/pages/orders/orders-api';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { clearSession, setSession } from '@/session/session-store';
import { AfterSalesPage } from './AfterSalesPage';
import type { AfterSaleCase } from './after-sales-types';
import { EVIDENCE_PERMISSION_MESSAGE } from './AfterSaleEvidence';

let server: ScriptedServer;
let stop: () => void;
let toasts: { kind: string; text: string }[];
let cases: Record<string, AfterSaleCase>;

const submitted: AfterSaleCase = {
  documentId: 'case-1',
  caseNo: 'AS0001',
  status: 'SUBMITTED',
  orderNo: 'QV0001',
  issueType: 'OVERDUE',
  openedAt: '2026-03-01T02:00:00Z',
};
const awaiting: AfterSaleCase = {
  documentId: 'case-2',
  caseNo: 'AS0002',
  version: 6,
  status: 'AWAITING_SECOND_APPROVAL',
  orderNo: 'QV0002',
  assignedAdminNameSnapshot: '客服小王',
  openedAt: '2026-03-02T02:00:00Z',
  records: [
    {
      documentId: 'r1',
      recordType: 'REQUEST_OWNER_EVIDENCE',
      visibility: 'ALL_PARTIES',
      actorName: '客服小王',
      content: '请补充截图',
      attachments: [{ documentId: 'file-7', fileNo: 'F0007', mediaType: 'IMAGE', mimeType: 'image/png' }],
    },
  ],
  refundPlans: [{ status: 'PENDING_APPROVAL', refundAmountMinor: '5000', planHash: 'hash-fixed' }],
};

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 42, username: 'kefu' } });
  setSession('token-1', { id: 42, username: 'kefu' });
  setPermissions(['*']);
  toasts = [];
  cases = { 'case-1': submitted, 'case-2': awaiting };
  for (const kind of ['success', 'error', 'warning'] as const)
    vi.spyOn(messageBus, kind).mockImplementation((content) => {
      toasts.push({ kind, text: String(content) });
      return 0;
    });
  server.handle((request) => {
    const path = request.url.pathname;
    if (path.includes('dictionaries')) return json({ data: [] });
    if (path.endsWith('/esports/v1/after-sales'))
      return json({ data: Object.values(cases), meta: { page: 1, pageSize: 20, pageCount: 1, total: 2 } });
    const detail = /\/after-sales\/([^/]+)$/.exec(path);
    if (detail) return json({ data: cases[detail[1]!] });
    if (path.endsWith('/accept')) return json({ data: { status: 'ACCEPTED' } });
    if (path.endsWith('/financial-approval')) return json({ data: {} });
    return json({ error: { code: 'NOT_SCRIPTED', message: '未编排' } }, 500);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  stop();
  resetPermissions();
  clearSession();
  configureFileAccessLinks({ fetch: (fileId) => orderOperations.orderFileAccessUrl(fileId), now: Date.now });
});

const lists = () =>
  server.requests.filter((r) => r.method === 'GET' && r.url.pathname.endsWith('/after-sales'));
const query = (request: SentRequest | undefined) => Object.fromEntries(request!.url.searchParams);
const bodyOf = (request: SentRequest | undefined) => JSON.parse(String(request!.body)) as unknown;

async function show() {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <AfterSalesPage />
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
  await screen.findByText('AS0001');
}

async function openDetail(caseNo: string) {
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: `查看 ${caseNo} 详情` }));
  const dialog = await screen.findByRole('dialog', { name: '售后工单完整详情' });
  await within(dialog).findByText('售后处理全景轨迹流');
  return { user, dialog };
}

describe('AfterSalesPage', () => {
  it('applies the trimmed keyword on "查询", status and issue type at once, and resets all three', async () => {
    const user = userEvent.setup();
    await show();
    expect(query(lists()[0])).toEqual({ page: '1', pageSize: '20' });
    expect(screen.getAllByText('未领取')).toHaveLength(1);

    await user.type(screen.getByLabelText('售后编号 / 订单号'), '  AS0002 ');
    await user.click(screen.getByRole('combobox', { name: '状态' }));
    await user.click(await screen.findByRole('option', { name: 'INVESTIGATING' }));
    await waitFor(() =>
      expect(query(lists().at(-1))).toEqual({ status: 'INVESTIGATING', page: '1', pageSize: '20' }),
    );
    await user.click(screen.getByRole('combobox', { name: '问题类型' }));
    await user.click(await screen.findByRole('option', { name: 'OVERDUE' }));
    await waitFor(() =>
      expect(query(lists().at(-1))).toEqual({
        status: 'INVESTIGATING',
        issueType: 'OVERDUE',
        page: '1',
        pageSize: '20',
      }),
    );
    await user.click(screen.getByRole('button', { name: '查询' }));
    await waitFor(() =>
      expect(query(lists().at(-1))).toEqual({
        keyword: 'AS0002',
        status: 'INVESTIGATING',
        issueType: 'OVERDUE',
        page: '1',
        pageSize: '20',
      }),
    );
    await user.click(screen.getByRole('button', { name: '重置' }));
    expect(screen.getByLabelText('售后编号 / 订单号')).toHaveValue('');
    expect(screen.getByRole('combobox', { name: '状态' })).toHaveTextContent('全部状态');
    expect(screen.getByRole('combobox', { name: '问题类型' })).toHaveTextContent('全部问题类型');
    // The unfiltered first page is cached; "查询" on it reads it again, with nothing applied.
    const before = lists().length;
    await user.click(screen.getByRole('button', { name: '查询' }));
    await waitFor(() => expect(lists().length).toBe(before + 1));
    expect(query(lists().at(-1))).toEqual({ page: '1', pageSize: '20' });
  });

  it('offers acceptance only before it, and the trail gains the acceptance node after', async () => {
    await show();
    const { user, dialog } = await openDetail('AS0001');
    expect(within(dialog).getByText('1 个流转节点')).toBeInTheDocument();
    expect(within(dialog).getByText('待受理')).toBeInTheDocument();
    expect(within(dialog).queryByRole('button', { name: '财务二审审批' })).toBeNull();
    await user.click(within(dialog).getByRole('button', { name: '受理认领工单' }));

    const action = await screen.findByRole('dialog', { name: '受理售后工单' });
    expect(within(action).getByText('售后单号：AS0001 • 关联订单：QV0001 • v1')).toBeInTheDocument();
    await user.type(within(action).getByLabelText('受理备注说明'), ' 已联系老板 ');
    await user.click(within(action).getByRole('button', { name: '确定提交' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '受理售后工单' })).toBeNull());
    const accept = server.requests.find((r) => r.url.pathname.endsWith('/accept'));
    expect(bodyOf(accept)).toEqual({
      assignedAdminId: '42',
      note: '已联系老板',
      noteVisibility: 'ALL_PARTIES',
      expectedVersion: 1,
    });
    expect(accept!.header('Idempotency-Key')).toBeTruthy();

    // The server now reports the case accepted; the list was refreshed and the detail reads anew.
    cases['case-1'] = { ...submitted, version: 2, status: 'ACCEPTED', assignedAdminNameSnapshot: 'kefu' };
    await waitFor(() => expect(lists().length).toBeGreaterThan(1));
    const again = await openDetail('AS0001');
    expect(again.dialog).toHaveTextContent('2 个流转节点');
    expect(within(again.dialog).getByText('节点 · 平台受理')).toBeInTheDocument();
    expect(within(again.dialog).queryByRole('button', { name: '受理认领工单' })).toBeNull();
  });

  it('counts records, acceptance and the fixed plan as nodes, and approves with the plan hash', async () => {
    setPermissions(['after-sale.read', 'financial.dual-approve']);
    await show();
    const { user, dialog } = await openDetail('AS0002');
    expect(within(dialog).getByText('4 个流转节点')).toBeInTheDocument();
    expect(within(dialog).getByText('STEP 01')).toBeInTheDocument();
    expect(within(dialog).getByText('PlanHash: hash-fixed')).toBeInTheDocument();
    // Without their rights the actions stay visible but disabled.
    expect(within(dialog).getByRole('button', { name: '追加调查记录' })).toBeDisabled();
    expect(within(dialog).getByRole('button', { name: '发起退款方案决策' })).toBeDisabled();

    await user.click(within(dialog).getByRole('button', { name: '财务二审审批' }));
    const action = await screen.findByRole('dialog', { name: '高额退款二次复核' });
    const confirm = within(action).getByRole('button', { name: '确定提交' });
    await user.click(confirm);
    expect(toasts.at(-1)).toEqual({ kind: 'warning', text: '请填写复核原因' });
    await user.type(within(action).getByLabelText('复核意见与原因'), '金额与证据一致');
    await user.click(confirm);
    await waitFor(() => expect(screen.queryByRole('dialog', { name: '高额退款二次复核' })).toBeNull());
    expect(bodyOf(server.requests.find((r) => r.url.pathname.endsWith('/financial-approval')))).toEqual({
      decision: 'APPROVE',
      planHash: 'hash-fixed',
      reason: '金额与证据一致',
      expectedVersion: 6,
    });
  });

  it.each([
    ['without the sensitive-read right, fetches nothing and says why', false],
    ['with it, loads the link and opens the media preview', true],
  ])('evidence %s', async (_, allowed) => {
    const fetched: string[] = [];
    configureFileAccessLinks({
      fetch: (fileId) => {
        fetched.push(fileId);
        return Promise.resolve({ url: 'https://files.test/f7.png', expiresInSeconds: 300 });
      },
    });
    setPermissions(allowed ? ['after-sale.read', 'order.sensitive.read'] : ['after-sale.read']);
    await show();
    const { user, dialog } = await openDetail('AS0002');
    const thumb = within(dialog).getByRole('button', { name: '查看证据 F0007' });
    if (allowed) await within(dialog).findByAltText('证据缩略图');
    await user.click(thumb);
    if (!allowed) {
      expect(toasts).toContainEqual({ kind: 'warning', text: EVIDENCE_PERMISSION_MESSAGE });
      expect(fetched).toEqual([]);
      return;
    }
    const preview = await screen.findByRole('dialog', { name: 'F0007' });
    expect(within(preview).getByRole('img', { name: 'F0007' })).toHaveAttribute(
      'src',
      'https://files.test/f7.png',
    );
    expect(fetched).toEqual(['file-7']);
  });
});
