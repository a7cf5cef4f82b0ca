import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter } from 'react-router';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { messageBus } from '@/messages/message-bus';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { AcceptanceArbitrationDialog, CompletionReviewDialog } from './AcceptanceDialogs';
import type { CompletionSubmission } from './acceptance-model';
import { configureFileAccessLinks } from './file-access-link';

let server: ScriptedServer;
let stop: () => void;
let reply: () => Response;
let open = true;
let refreshed = 0;

const submission = (patch: Partial<CompletionSubmission> = {}): CompletionSubmission => ({
  documentId: 'sub-1',
  submissionNo: 'CS600001',
  attemptNo: 2,
  status: 'PENDING_REVIEW',
  description: '目标段位已达成',
  evidence: [
    { documentId: 'file-1', fileNo: 'BF1', mediaType: 'IMAGE', mimeType: 'image/png' },
    { documentId: 'file-2', fileNo: 'BF2', mediaType: 'VIDEO', mimeType: 'video/webm' },
  ],
  submittedAt: '2025-12-14T08:00:00Z',
  orderId: 'order-1',
  orderNo: 'QV10000001',
  orderVersion: 6,
  ...patch,
});

const refusal = (status: number, code: string, message: string) =>
  json({ data: null, error: { code, message, name: code, details: null }, message, requestId: 'r1' }, status);

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  configureFileAccessLinks({
    fetch: (id) => Promise.resolve({ url: `https://files.test/${id}`, expiresInSeconds: 300 }),
  });
  open = true;
  refreshed = 0;
  reply = () => json({ data: {} });
  server.handle((request) => {
    if (request.url.pathname.includes('dictionaries')) return json({ data: [] });
    return reply();
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  stop();
  resetPermissions();
});

async function showReview(given: CompletionSubmission, canAccessFiles = true) {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <MemoryRouter>
            <CompletionReviewDialog
              submission={given}
              canAccessFiles={canAccessFiles}
              onOpenChange={(next) => (open = next)}
              onQueueRefresh={() => (refreshed += 1)}
            />
          </MemoryRouter>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
}

const decisions = () => server.requests.filter((request) => request.method === 'POST');

describe('CompletionReviewDialog', () => {
  it('blocks both decisions without evidence or without file access', async () => {
    setPermissions(['*']);
    const user = userEvent.setup();
    await showReview(submission({ evidence: [] }));
    expect(
      screen.getByText('该申请未附带任何交付凭证，不符合完工初验要求，已阻止初验通过。'),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '确认通过初验' })).toBeDisabled();
    await user.click(screen.getByRole('radio', { name: /初验驳回/ }));
    await user.type(screen.getByLabelText(/驳回原因与整改要求/), '截图模糊无法辨认');
    expect(screen.getByRole('button', { name: '确认驳回返工' })).toBeDisabled();
  });

  it('shows metadata only without order.sensitive.read and refuses the preview', async () => {
    setPermissions(['acceptance.manage', 'order.read']);
    const user = userEvent.setup();
    const refused = vi.spyOn(messageBus, 'error').mockReturnValue(0);
    await showReview(submission(), false);
    expect(screen.queryByAltText('交付凭证缩略图')).not.toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '点击预览视频凭证' }));
    expect(refused).toHaveBeenCalledWith('当前账号没有查看交付凭证的权限');
    expect(screen.getByRole('button', { name: '确认通过初验' })).toBeDisabled();
  });

  it('keeps the dialog open on a duty refusal, with the server text behind the prefix', async () => {
    setPermissions(['*']);
    const user = userEvent.setup();
    const shown = vi.spyOn(messageBus, 'error').mockReturnValue(0);
    reply = () => refusal(403, 'ADMIN_DUTY_CONFLICT', '派单人不能对同一订单执行客服初验');
    await showReview(submission());
    await user.click(screen.getByRole('button', { name: '完工凭证齐全，战绩清晰有效' }));
    await user.click(screen.getByRole('button', { name: '确认通过初验' }));
    await waitFor(() =>
      expect(shown).toHaveBeenCalledWith('职责隔离校验未通过：派单人不能对同一订单执行客服初验'),
    );
    expect(open).toBe(true);
    expect(refreshed).toBe(0);
    expect(JSON.parse(String(decisions()[0]?.body))).toEqual({
      decision: 'APPROVE',
      expectedVersion: 6,
      reviewNote: '完工凭证齐全，战绩清晰有效',
    });
  });

  it('refreshes the queue and closes when the submission went stale', async () => {
    setPermissions(['*']);
    const user = userEvent.setup();
    const warned = vi.spyOn(messageBus, 'warning').mockReturnValue(0);
    reply = () => refusal(409, 'COMPLETION_SUBMISSION_STALE', '该完工申请已不是最新的待初验申请');
    await showReview(submission());
    await user.click(screen.getByRole('radio', { name: /初验驳回/ }));
    await user.type(screen.getByLabelText(/驳回原因与整改要求/), '  截图模糊无法辨认  ');
    await user.click(screen.getByRole('button', { name: '确认驳回返工' }));
    await waitFor(() => expect(open).toBe(false));
    expect(warned).toHaveBeenCalledWith('订单或完工申请状态已变化，队列已刷新，请重新确认');
    expect(refreshed).toBe(1);
    expect(JSON.parse(String(decisions()[0]?.body))).toEqual({
      decision: 'REJECT',
      expectedVersion: 6,
      rejectionReason: '截图模糊无法辨认',
    });
  });
});

describe('AcceptanceArbitrationDialog', () => {
  const order = {
    documentId: 'order-1',
    orderNo: 'QV10000001',
    title: '王者荣耀 上分',
    status: 'ACCEPTANCE_ARBITRATION',
    version: 9,
    latestCompletionSubmission: {
      description: '已达成',
      evidence: [{ documentId: 'file-1', mediaType: 'IMAGE' }],
    },
    statusTimeline: [
      { sequence: 3, reason: '' },
      { sequence: 2, reason: '老板验收异议：不是本人账号' },
      { sequence: 1, reason: '订单创建' },
    ],
  };

  it('stays open for a new decision after a version conflict and reads the order again', async () => {
    setPermissions(['*']);
    const user = userEvent.setup();
    const warned = vi.spyOn(messageBus, 'warning').mockReturnValue(0);
    let reads = 0;
    server.handle((request) => {
      if (request.url.pathname.includes('dictionaries')) return json({ data: [] });
      if (request.method === 'GET') {
        reads += 1;
        return json({ data: { ...order, version: order.version + reads - 1 } });
      }
      return refusal(409, 'ORDER_VERSION_CONFLICT', '订单已被其他操作更新');
    });
    await act(async () => {
      render(
        <QueryClientProvider client={createAdminQueryClient()}>
          <BusinessSemanticsProvider>
            <MemoryRouter>
              <AcceptanceArbitrationDialog
                orderId="order-1"
                canAccessFiles
                onOpenChange={(next) => (open = next)}
                onQueueRefresh={() => (refreshed += 1)}
              />
            </MemoryRouter>
          </BusinessSemanticsProvider>
        </QueryClientProvider>,
      );
    });
    expect(await screen.findByText('老板验收异议：不是本人账号')).toBeInTheDocument();
    await user.type(screen.getByLabelText('仲裁事实与裁定理由'), '核实了');
    expect(screen.getByText('裁定理由至少填写 5 个字')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '确认裁定返工' })).toBeDisabled();
    await user.type(screen.getByLabelText('仲裁事实与裁定理由'), '录像为本人');
    await user.click(screen.getByRole('button', { name: '确认裁定返工' }));
    await waitFor(() =>
      expect(warned).toHaveBeenCalledWith('订单版本已变化，已读取最新详情，请重新确认裁定'),
    );
    await waitFor(() => expect(screen.getByText('v10')).toBeInTheDocument());
    expect(open).toBe(true);
    expect(refreshed).toBe(1);
    expect(JSON.parse(String(decisions()[0]?.body))).toEqual({
      decision: 'REWORK',
      reason: '核实了录像为本人',
      expectedVersion: 9,
    });
  });
});
