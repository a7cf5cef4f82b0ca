import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter } from 'react-router';
import {
  json,
  startScriptedServer,
  type ScriptedServer,
  type SentRequest,
} from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { ReassignmentRequestsPage } from './ReassignmentRequestsPage';

let server: ScriptedServer;
let stop: () => void;
let routes: Record<string, (request: SentRequest) => Response>;

const page = (items: unknown[]) =>
  json({ data: items, meta: { page: 1, pageSize: 20, pageCount: 1, total: items.length } });

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  routes = {};
  server.handle((request) => {
    const path = request.url.pathname;
    if (path.includes('dictionaries')) return json({ data: [] });
    for (const [suffix, answer] of Object.entries(routes)) if (path.endsWith(suffix)) return answer(request);
    return page([]);
  });
});
afterEach(() => {
  stop();
  resetPermissions();
});

async function open() {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <MemoryRouter>
            <ReassignmentRequestsPage />
          </MemoryRouter>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
}

const calls = (suffix: string) => server.requests.filter((r) => r.url.pathname.endsWith(suffix));

describe('ReassignmentRequestsPage', () => {
  it('lands an operator holding only the assignment right on change requests', async () => {
    setPermissions(['assignment.manage', 'order.read']);
    await open();
    const tabs = within(screen.getByRole('tablist', { name: '改派请求类型' }));
    expect((await tabs.findAllByRole('tab')).map((tab) => tab.textContent)).toEqual([
      '指定打手更换申请',
      '协作打手申请',
    ]);
    expect(tabs.getByRole('tab', { name: '指定打手更换申请' })).toHaveAttribute('aria-selected', 'true');
    await waitFor(() => expect(calls('/service-provider-change-requests')).toHaveLength(1));
    expect(Object.fromEntries(calls('/service-provider-change-requests')[0]!.url.searchParams)).toEqual({
      status: 'PENDING_OWNER',
      page: '1',
      pageSize: '20',
    });
    expect(calls('/owner-reassignment-requests')).toHaveLength(0);
  });

  it('marks an approval past its expiry as lapsed and offers no dispatch for it', async () => {
    setPermissions(['*']);
    const request = (id: string, expiresAt: string) => ({
      documentId: id,
      requestNo: `SCR${id}`,
      version: 1,
      status: 'APPROVED',
      orderId: 'o1',
      order: { documentId: 'o1', orderNo: 'QV1', status: 'PENDING_ASSIGNMENT' },
      expiresAt,
      forcedAt: null,
    });
    routes['/service-provider-change-requests'] = () =>
      page([request('1', '2000-01-01T00:00:00Z'), request('2', '2099-01-01T00:00:00Z')]);
    const user = userEvent.setup();
    await open();
    await user.click(screen.getByRole('tab', { name: '指定打手更换申请' }));
    const lapsed = (await screen.findByText('SCR1')).closest('tr')!;
    const usable = screen.getByText('SCR2').closest('tr')!;
    expect(within(lapsed).getByText('批准已失效')).toBeInTheDocument();
    expect(within(lapsed).queryByRole('button', { name: '执行派单' })).toBeNull();
    expect(within(usable).queryByText('批准已失效')).toBeNull();
    expect(within(usable).getByRole('button', { name: '执行派单' })).toBeInTheDocument();
  });

  it('shows the order-number resolution failure first and retries the resolution', async () => {
    setPermissions(['*']);
    routes['/esports/v1/orders'] = () => page([]);
    const user = userEvent.setup();
    await open();
    await waitFor(() => expect(calls('/owner-reassignment-requests')).toHaveLength(1));
    await user.type(screen.getByLabelText('订单编号'), '  QV404  ');
    await user.click(screen.getByRole('button', { name: '查询' }));
    const failure = await screen.findByRole('alert');
    expect(failure).toHaveTextContent('老板改派请求读取失败');
    expect(failure).toHaveTextContent('未找到该订单编号，请核对后重试');
    expect(calls('/esports/v1/orders')[0]!.url.searchParams.get('orderNo')).toBe('QV404');
    // The list waited: no request was made for an unresolved number.
    expect(calls('/owner-reassignment-requests')).toHaveLength(1);
    await user.click(within(failure).getByRole('button', { name: '重新加载' }));
    await waitFor(() => expect(calls('/esports/v1/orders')).toHaveLength(2));
    expect(calls('/owner-reassignment-requests')).toHaveLength(1);
  });

  it('approves a collaboration request without a note and sends no reason', async () => {
    setPermissions(['*']);
    const item = {
      documentId: 'q1',
      requestNo: 'CLR1',
      version: 3,
      requestType: 'ADD_COLLABORATOR',
      status: 'PENDING_ADMIN_REVIEW',
      order: { documentId: 'o1', orderNo: 'QV1' },
      collaborationShares: [
        { serviceProviderId: 'a', rateBps: 7000 },
        { serviceProviderId: 'b', rateBps: 3000 },
      ],
      attachments: [],
    };
    routes['/service-provider-collaboration-requests'] = () => page([item]);
    routes['/service-provider-collaboration-requests/q1'] = () => json({ data: item });
    routes['/service-provider-collaboration-requests/q1/decision'] = () =>
      json({ data: { ...item, status: 'APPLIED' } });
    const user = userEvent.setup();
    await open();
    await user.click(screen.getByRole('tab', { name: '协作打手申请' }));
    await user.click(await screen.findByRole('button', { name: '审核' }));
    const dialog = await screen.findByRole('dialog');
    expect(await within(dialog).findByText('合计 100.00%')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: '确认通过' }));
    await waitFor(() => expect(calls('/decision')).toHaveLength(1));
    expect(JSON.parse(String(calls('/decision')[0]!.body))).toStrictEqual({
      decision: 'APPROVE',
      expectedVersion: 3,
    });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('blocks a change request for an order without a designated provider before reading candidates', async () => {
    setPermissions(['*']);
    const row = { documentId: 'o7', orderNo: 'QV7', version: 5, status: 'PENDING_ASSIGNMENT' };
    routes['/esports/v1/orders'] = () => page([row]);
    routes['/esports/v1/orders/o7'] = () => json({ data: { ...row, designatedServiceProvider: null } });
    const user = userEvent.setup();
    await open();
    await user.click(screen.getByRole('button', { name: '发起指定更换' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByRole('alert')).toHaveTextContent('请先输入订单编号');
    await user.type(within(dialog).getByLabelText('订单编号'), 'QV7');
    await user.click(within(dialog).getByRole('button', { name: '读取' }));
    await waitFor(() =>
      expect(within(dialog).getByRole('alert')).toHaveTextContent(
        '该订单没有老板指定打手，不能发起指定打手更换申请',
      ),
    );
    expect(within(dialog).getByRole('button', { name: '提交老板确认' })).toBeDisabled();
    expect(calls('/service-provider-candidates')).toHaveLength(0);
  });
});
