import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import {
  json,
  startScriptedServer,
  type ScriptedServer,
  type SentRequest,
} from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { parseDesktopOrderSearchIntent } from './desktop-order-search-intent';
import { anomalyAction } from './order-list-filters';
import { visibleOrderViews } from './order-views';
import { OrdersPage } from './OrdersPage';

let server: ScriptedServer;
let stop: () => void;
let listCalls: SentRequest[];

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  listCalls = [];
  server.handle((request) => {
    if (request.url.pathname.includes('dictionaries')) return json({ data: [] });
    listCalls.push(request);
    return json({ data: [], meta: { page: 1, pageSize: 20, pageCount: 0, total: 0 } });
  });
});
afterEach(() => {
  stop();
  resetPermissions();
});

function Where() {
  const location = useLocation();
  return (
    <output aria-label="地址" data-state={JSON.stringify(location.state)}>
      {location.pathname + location.search}
    </output>
  );
}

async function open(entry: string | { pathname: string; search?: string; state: unknown }) {
  const client = createAdminQueryClient();
  await act(async () => {
    render(
      <QueryClientProvider client={client}>
        <BusinessSemanticsProvider>
          <MemoryRouter initialEntries={[entry]}>
            <Routes>
              <Route path="/order-operations/orders" element={<OrdersPage />} />
              <Route path="/order-operations/orders/views/anomalies" element={<p>异常视图</p>} />
            </Routes>
            <Where />
          </MemoryRouter>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
}

const lastQuery = () => Object.fromEntries(listCalls.at(-1)!.url.searchParams);

describe('OrdersPage', () => {
  it('sends an operator with only the monitor permission to the anomaly view', async () => {
    setPermissions(['order.monitor']);
    await open('/order-operations/orders');
    expect(await screen.findByText('异常视图')).toBeInTheDocument();
    expect(listCalls).toEqual([]);
  });

  it.each([
    { search: '?status=COMPLETED', sent: { status: 'COMPLETED' }, ownerField: '' },
    { search: '?status=SOMETHING_ELSE', sent: {}, ownerField: '' },
    {
      search: '?status=SOMETHING_ELSE&ownerNo=%20V10001%20',
      sent: { ownerNo: 'V10001' },
      ownerField: 'V10001',
    },
    {
      search: '?ownerNo=V10002&status=REFUNDED',
      sent: { ownerNo: 'V10002', status: 'REFUNDED' },
      ownerField: 'V10002',
    },
  ])('applies the address $search', async ({ search, sent, ownerField }) => {
    setPermissions(['order.read']);
    await open(`/order-operations/orders${search}`);
    await waitFor(() => expect(listCalls.length).toBeGreaterThan(0));
    await waitFor(() => expect(lastQuery()).toEqual({ ...sent, page: '1', pageSize: '20' }));
    expect(screen.getByRole('textbox', { name: '老板编号' })).toHaveValue(ownerField);
  });

  it('focuses the search field for the desktop intent, then drops the state', async () => {
    setPermissions(['order.read']);
    await open({
      pathname: '/order-operations/orders',
      search: '?status=COMPLETED',
      state: { desktopOrderSearchIntent: { intent: 'focus-order-search', requestId: '7' } },
    });
    const field = screen.getByRole('textbox', { name: '订单编号 / 标题' });
    await waitFor(() => expect(field).toHaveFocus());
    const where = screen.getByRole('status', { name: '地址' });
    expect(where).toHaveTextContent('/order-operations/orders?status=COMPLETED');
    expect(where).toHaveAttribute('data-state', 'null');
  });
});

describe('parseDesktopOrderSearchIntent', () => {
  it.each([
    [{ desktopOrderSearchIntent: { intent: 'focus-order-search', requestId: 'a:b.c_d-1' } }, 'a:b.c_d-1'],
    [{ desktopOrderSearchIntent: { intent: 'focus-order-search', requestId: '' } }, null],
    [{ desktopOrderSearchIntent: { intent: 'focus-order-search', requestId: 'x'.repeat(129) } }, null],
    [{ desktopOrderSearchIntent: { intent: 'focus-order-search', requestId: 'a b' } }, null],
    [{ desktopOrderSearchIntent: { intent: 'open-orders', requestId: '1' } }, null],
    [{ desktopOrderSearchIntent: 'focus-order-search' }, null],
    [null, null],
    ['focus-order-search', null],
  ])('%j gives %s', (state, requestId) => {
    expect(parseDesktopOrderSearchIntent(state)?.requestId ?? null).toBe(requestId);
  });
});

describe('anomalyAction', () => {
  it.each([
    ['IN_PROGRESS', ['order.read', 'progress.report-on-behalf', 'progress.correct'], 'report-progress'],
    ['IN_PROGRESS', ['order.read', 'progress.correct', 'assignment.manage'], 'correct-progress'],
    ['IN_PROGRESS', ['order.read', 'assignment.manage'], 'reassign'],
    ['IN_PROGRESS', ['progress.report-on-behalf', 'assignment.manage'], undefined],
    ['IN_PROGRESS', ['order.read'], undefined],
    ['PLATFORM_REVIEW', ['order.read', 'assignment.manage'], 'shares'],
    ['PLATFORM_REVIEW', ['order.read', 'progress.correct'], undefined],
    ['WAITING_START', ['*'], undefined],
  ])('%s with %j: %s', (status, codes, action) => {
    const has = (code: string) => codes.includes('*') || codes.includes(code);
    expect(anomalyAction(status, has)).toBe(action);
  });
});

describe('visibleOrderViews', () => {
  const allRunning = new Set([
    '/order-operations/orders',
    '/order-operations/orders/views/pending',
    '/order-operations/orders/views/anomalies',
    '/order-operations/orders/views/reassignment-requests',
  ]);
  const withoutRequests = new Set([...allRunning].filter((path) => !path.endsWith('reassignment-requests')));
  it.each([
    [['*'], allRunning, ['all', 'pending', 'anomalies', 'reassignment-requests']],
    [['*'], withoutRequests, ['all', 'pending', 'anomalies']],
    [['assignment.manage'], allRunning, ['pending', 'reassignment-requests']],
    [['assignment.reassignment.manage', 'order.monitor'], allRunning, ['anomalies', 'reassignment-requests']],
    [['order.export'], allRunning, []],
  ])('%j over the running pages', (codes, running, keys) => {
    const hasAny = (wanted: readonly string[]) =>
      codes.includes('*') || wanted.some((code) => codes.includes(code));
    expect(visibleOrderViews(hasAny, running).map((view) => view.key)).toEqual(keys);
  });
});
