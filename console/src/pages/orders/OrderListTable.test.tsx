import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { businessSemanticsQueryKey } from '@/dictionaries/dictionary-api';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { ORDER_STATUSES, orderStatusTone, showsProgressBar } from './order-statuses';
import { OrderListTable, type OrderListRow } from './OrderListTable';

const statusLabels = Object.fromEntries(ORDER_STATUSES.map((status, index) => [status, `状态${index}`]));

function Where() {
  const location = useLocation();
  return <output aria-label="地址">{location.pathname}</output>;
}

function withFrame(children: ReactNode) {
  const client = new QueryClient();
  client.setQueryData(businessSemanticsQueryKey, [
    {
      code: 'ORDER_STATUS',
      items: ORDER_STATUSES.map((value) => ({ value, label: statusLabels[value], selectable: true })),
    },
  ]);
  return (
    <QueryClientProvider client={client}>
      <BusinessSemanticsProvider>
        <MemoryRouter initialEntries={['/order-operations/orders']}>
          <Routes>
            <Route
              path="*"
              element={
                <>
                  {children}
                  <Where />
                </>
              }
            />
          </Routes>
        </MemoryRouter>
      </BusinessSemanticsProvider>
    </QueryClientProvider>
  );
}

const provider = (id: string, number: string, name = `打手${id}`) => ({
  documentId: id,
  displayName: name,
  serviceProviderNo: number,
});

function order(orderNo: string, fields: Partial<OrderListRow> = {}): OrderListRow {
  return {
    documentId: `doc-${orderNo}`,
    orderNo,
    title: `标题 ${orderNo}`,
    version: 1,
    status: 'IN_PROGRESS',
    progressPercent: 0,
    owner: { nickname: '阿岚', ownerNo: 'V10001' },
    orderAmountMinor: '12345',
    ...fields,
  };
}

function rowOf(orderNo: string): HTMLElement {
  const row = screen.getByText(orderNo).closest('tr');
  if (!row) throw new Error(`no row for ${orderNo}`);
  return row;
}

beforeEach(() => setPermissions(['communication-center.read', 'communication-center.reply', 'order.read']));
afterEach(() => resetPermissions());

describe('OrderListTable', () => {
  const rows: OrderListRow[] = [
    order('QV1', {
      designatedServiceProvider: provider('p1', 'D20001'),
      assignedServiceProvider: provider('p1', 'D20001'),
    }),
    order('QV2', { owner: null }),
    order('QV3', { status: 'PENDING_ASSIGNMENT', progressPercent: 40 }),
    order('QV4', { status: 'PENDING_QUOTE', progressPercent: 50 }),
    order('QV5', { status: 'IN_PROGRESS', progressPercent: 40 }),
    order('QV6', { assignedServiceProvider: provider('p2', 'd12345', '小写号') }),
    order('QV7', { assignedServiceProvider: provider('p3', 'D1234', '四位号') }),
    order('QV8', {
      designatedServiceProvider: provider('p4', 'D20004', '指定者'),
      assignedServiceProvider: provider('p5', 'D20005', '接单者'),
      owner: { displayName: '', nickname: null, ownerNo: 'v20002' },
    }),
  ];

  const showRow = (orderNo: string) => {
    render(
      withFrame(
        <OrderListTable
          items={rows}
          isPending={false}
          isError={false}
          error={null}
          emptyText="无"
          onRetry={() => {}}
        />,
      ),
    );
    return within(rowOf(orderNo));
  };

  it.each([
    {
      name: 'one line when the designated provider took the order',
      orderNo: 'QV1',
      present: ['指定并接单', '打手p1', 'D20001'],
      absent: ['老板指定', '实际接单'],
    },
    {
      name: 'no owner, no provider',
      orderNo: 'QV2',
      present: ['—', '自由派单', '尚未分派'],
      absent: ['阿岚', '指定并接单'],
    },
    {
      name: 'separate designated and assigned providers; an unnamed owner',
      orderNo: 'QV8',
      present: ['老板指定', '指定者', '实际接单', '接单者', '未知客户', '客', 'V20002'],
      absent: ['指定并接单', '自由派单'],
    },
  ])('$name', ({ orderNo, present, absent }) => {
    const row = showRow(orderNo);
    for (const text of present) expect(row.getAllByText(text).length).toBeGreaterThan(0);
    for (const text of absent) expect(row.queryByText(text)).toBeNull();
  });

  it.each([
    { orderNo: 'QV3', bar: null },
    { orderNo: 'QV4', bar: null },
    { orderNo: 'QV5', bar: '40%' },
    { orderNo: 'QV1', bar: null },
  ])('progress of $orderNo: $bar', ({ orderNo, bar }) => {
    const row = showRow(orderNo);
    if (bar === null) {
      expect(row.queryByRole('progressbar')).toBeNull();
    } else {
      expect(row.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '40');
      expect(row.getByText(bar)).toBeInTheDocument();
    }
  });

  it.each([
    { orderNo: 'QV6', number: 'D12345', shortcut: '与小写号发起会话' },
    { orderNo: 'QV7', number: 'D1234', shortcut: null },
  ])('provider number $number', ({ orderNo, number, shortcut }) => {
    const row = showRow(orderNo);
    expect(row.getByText(number)).toBeInTheDocument();
    const providerLine = row.getByText('实际接单').parentElement!;
    if (shortcut) expect(within(providerLine).getByRole('button', { name: shortcut })).toBeInTheDocument();
    else expect(within(providerLine).queryByRole('button', { name: /发起会话/ })).toBeNull();
    // The owner keeps its own shortcut either way.
    expect(row.getByRole('button', { name: '与阿岚发起会话' })).toBeInTheDocument();
  });

  it('puts the page slots in place and opens the detail page', async () => {
    const user = userEvent.setup();
    const onAction = vi.fn();
    render(
      withFrame(
        <OrderListTable
          items={[order('QV/9', { documentId: 'doc/9', status: 'COMPLETED' })]}
          isPending={false}
          isError={false}
          error={null}
          emptyText="无"
          onRetry={() => {}}
          renderActions={(row) => <button onClick={() => onAction(row.orderNo)}>处理</button>}
          renderStatusDetails={(row) => <span>细节 {row.version}</span>}
        />,
      ),
    );
    const row = within(rowOf('QV/9'));
    expect(row.getByText(statusLabels.COMPLETED!)).toBeInTheDocument();
    expect(row.getByText('细节 1')).toBeInTheDocument();
    const cells = row.getAllByRole('cell');
    const last = within(cells[cells.length - 1]!);
    const buttons = last.getAllByRole('button');
    expect(buttons.map((button) => button.getAttribute('aria-label') ?? button.textContent)).toEqual([
      '处理',
      '查看订单 QV/9 详情',
    ]);
    await user.click(last.getByRole('button', { name: '查看订单 QV/9 详情' }));
    expect(screen.getByRole('status', { name: '地址' })).toHaveTextContent(
      '/order-operations/orders/doc%2F9',
    );
  });

  it('shows reading, failure with a retry, and the empty text', async () => {
    const user = userEvent.setup();
    const onRetry = vi.fn();
    const props = { items: [], isError: false, error: null, emptyText: '当前筛选条件下暂无订单', onRetry };
    const view = render(withFrame(<OrderListTable {...props} isPending />));
    expect(screen.getByText('正在读取订单…')).toBeInTheDocument();
    view.rerender(
      withFrame(<OrderListTable {...props} isPending={false} isError error={{ message: '服务暂不可用' }} />),
    );
    const alert = within(screen.getByRole('alert'));
    expect(alert.getByText('无法读取订单')).toBeInTheDocument();
    expect(alert.getByText('服务暂不可用')).toBeInTheDocument();
    await user.click(alert.getByRole('button', { name: '重新加载' }));
    expect(onRetry).toHaveBeenCalledOnce();
    view.rerender(withFrame(<OrderListTable {...props} isPending={false} />));
    expect(screen.getByRole('table', { name: '订单列表' })).toHaveTextContent('当前筛选条件下暂无订单');
  });
});

describe('order status rules', () => {
  it.each([
    ['PENDING_ASSIGNMENT', 'dispatch'],
    ['COMPLETED', 'done'],
    ['REFUNDED', 'after-sale'],
    ['PARTIALLY_REFUNDED', 'after-sale'],
    ['WAITING_START', 'running'],
    ['PENDING_SERVICE_PROVIDER_ACCEPTANCE', 'running'],
    ['ACCEPTANCE_ARBITRATION', 'review'],
    ['PENDING_QUOTE', 'neutral'],
    ['CLOSED', 'neutral'],
    ['SOMETHING_NEW', 'neutral'],
  ])('%s is %s', (status, tone) => {
    expect(orderStatusTone(status)).toBe(tone);
  });

  it.each([
    ['PENDING_PAYMENT', 80, false],
    ['PENDING_OWNER_CONFIRMATION', 10, false],
    ['WAITING_START', 1, true],
    ['PLATFORM_REVIEW', 100, true],
    ['IN_PROGRESS', 0, false],
    ['IN_PROGRESS', Number.NaN, false],
    ['IN_PROGRESS', '50', false],
  ])('%s at %s shows a bar: %s', (status, progress, shown) => {
    expect(showsProgressBar(status, progress)).toBe(shown);
  });
});
