// Benchmark-only entry (bench/orders/console.mjs builds it): one view per address, measured in
// the page and posted as "benchResult" (read by the shell engine's bare page) or kept in
// window.__benchResult (read by Chromium).
//   ?view=order-table&rows=50    the order list table with 50 rows, mount to painted
//   ?view=plain-table&rows=50    the floor: the same cells as a plain table, no React
//   ?view=kit-table&rows=50      the kit's data table with the same texts in plain cells
//   ?view=assign&options=5000    the assign dialog over 5,000 providers: mount to usable,
//                                opening the target list, and each keystroke of a search
//   ?view=plain-list&options=5000
//                                the floor: a plain input filtering a plain list of the same
//                                options
// The data is in the query cache before the first render, so nothing waits on a network.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import '../styles.css';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { businessSemanticsQueryKey } from '@/dictionaries/dictionary-api';
import { DataTable } from '@/components/ui/data-table';
import { setPermissions } from '@/permissions/permission-store';
import { DispatchDialogHost } from '@/pages/orders/DispatchDialogs';
import { OrderListTable, type OrderListRow } from '@/pages/orders/OrderListTable';
import type { OrderRecord, ServiceProviderOption } from '@/pages/orders/order-types';

const params = new URLSearchParams(window.location.search);
const view = params.get('view') ?? 'order-table';
const rowCount = Number(params.get('rows') ?? 50);
const optionCount = Number(params.get('options') ?? 5000);
const started = performance.now();

declare global {
  interface Window {
    __benchResult?: unknown;
  }
}

function post(result: Record<string, unknown>) {
  window.__benchResult = result;
  window.webkit?.messageHandlers?.benchResult?.postMessage(JSON.stringify(result));
}

/** Resolves after the next frame has been painted. */
const painted = () =>
  new Promise<number>((resolve) =>
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)),
  );

async function until(test: () => boolean, what: string): Promise<number> {
  for (let i = 0; i < 2000; i += 1) {
    if (test()) return painted();
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  throw new Error(`bench: ${what} never came`);
}

const names = ['阿杰', '小雨', '北辰', '青柠', '夜枭', '南风', '星河', '暮雪'];
const games = ['王者荣耀', '英雄联盟', '和平精英', '原神'];
const statuses = ['PENDING_ASSIGNMENT', 'IN_PROGRESS', 'COMPLETED', 'WAITING_START', 'PLATFORM_REVIEW'];
const provider = (i: number) => ({
  documentId: `sp-${i}`,
  displayName: `${names[i % names.length]}${i}`,
  serviceProviderNo: `D${200000 + i}`,
  averageRating: (4 + (i % 10) / 10).toFixed(2),
  completedOrderCount: i % 300,
});

function orderRows(count: number): OrderListRow[] {
  return Array.from({ length: count }, (_, i) => ({
    documentId: `order-${i}`,
    orderNo: `QV${10000000 + i}`,
    title: `${games[i % games.length]} 星耀→王者 上分`,
    gameName: games[i % games.length],
    serviceTypeName: i % 5 === 0 ? null : '段位提升',
    packageName: i % 5 === 0 ? '周末套餐' : null,
    orderType: i % 7 === 0 ? 'CUSTOM' : 'STANDARD',
    fulfillmentMode: i % 4 === 0 ? 'MULTI' : 'SINGLE',
    status: statuses[i % statuses.length] ?? 'IN_PROGRESS',
    progressPercent: (i * 13) % 100,
    hasServiceProviderChanged: i % 6 === 0,
    owner: { nickname: `老板${i}`, avatarUrl: null, ownerNo: `V${100000 + i}` },
    designatedServiceProvider: i % 3 === 0 ? provider(i) : null,
    assignedServiceProvider: i % 2 === 0 ? provider(i) : provider(i + 1),
    orderAmountMinor: String(12800 + i * 50),
    deadlineAt: '2026-03-01T12:00:00.000Z',
    serviceDeadlineAt: null,
    updatedAt: '2026-02-20T08:30:00.000Z',
    availableActions: ['VIEW', 'ASSIGN'],
    version: 3,
  }));
}

function client(): QueryClient {
  const queries = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity, retry: false } } });
  queries.setQueryData(businessSemanticsQueryKey, []);
  return queries;
}

async function orderTable() {
  // With the conversation shortcuts an operator of the communication centre sees.
  setPermissions(['*']);
  const root = createRoot(document.getElementById('root') as HTMLElement);
  root.render(
    <QueryClientProvider client={client()}>
      <BusinessSemanticsProvider>
        <MemoryRouter>
          <OrderListTable
            items={orderRows(rowCount)}
            isPending={false}
            isError={false}
            error={null}
            emptyText="当前筛选条件下暂无订单"
            onRetry={() => undefined}
          />
        </MemoryRouter>
      </BusinessSemanticsProvider>
    </QueryClientProvider>,
  );
  const shown = await until(
    () => document.querySelectorAll('table[aria-label="订单列表"] tbody tr').length === rowCount,
    'the rows',
  );
  post({ view, rows: rowCount, shownMs: shown - started });
}

function cellTexts(row: OrderListRow): string[] {
  return [
    `${row.gameName} ${row.serviceTypeName ?? row.packageName} ${row.title} ${row.orderNo}`,
    `${row.owner?.nickname} ${row.owner?.ownerNo}`,
    `${row.status} ${row.progressPercent}%`,
    `${row.designatedServiceProvider?.displayName ?? '自由派单'} ${row.assignedServiceProvider?.displayName}`,
    `¥${row.orderAmountMinor} ${row.deadlineAt}`,
    String(row.updatedAt),
    `查看订单 ${row.orderNo} 详情`,
  ];
}

async function kitTable() {
  const rows = orderRows(rowCount).map((row) => ({ id: row.documentId, cells: cellTexts(row) }));
  const columns = ['订单与需求', '下单老板', '订单状态', '打手安排', '金额 / 截止', '更新时间', '操作'].map(
    (header, index) => ({
      id: header,
      header,
      cell: ({ row }: { row: { original: { cells: string[] } } }) => row.original.cells[index],
    }),
  );
  createRoot(document.getElementById('root') as HTMLElement).render(
    <DataTable
      ariaLabel="订单列表"
      columns={columns}
      data={rows}
      emptyText="无"
      getRowId={(row) => row.id}
    />,
  );
  const shown = await until(
    () => document.querySelectorAll('table[aria-label="订单列表"] tbody tr').length === rowCount,
    'the rows',
  );
  post({ view, rows: rowCount, shownMs: shown - started });
}

function plainTable() {
  const rows = orderRows(rowCount);
  const table = document.createElement('table');
  table.setAttribute('aria-label', '订单列表');
  const body = table.createTBody();
  for (const row of rows) {
    const tr = body.insertRow();
    for (const text of cellTexts(row)) {
      tr.insertCell().textContent = text;
    }
  }
  document.getElementById('root')?.append(table);
  void painted().then((shown) => post({ view, rows: rowCount, shownMs: shown - started }));
}

const options: ServiceProviderOption[] = Array.from({ length: optionCount }, (_, i) => ({
  ...provider(i),
  availableForBooking: i % 7 !== 0,
}));
// What the search types, one keystroke at a time: a provider's number.
const typed = 'D2004' + String(Math.min(9, Math.floor(optionCount / 1000)));

function setInput(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set?.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

/** The figures of a searchable list: when it became usable, how long it took to open, and the
 * delay of each keystroke. */
function postList(usable: number, listOpenMs: number, keystrokeMs: number[]) {
  post({ view, options: optionCount, usableMs: usable - started, listOpenMs, keystrokeMs });
}

async function keystrokes(input: HTMLInputElement) {
  const delays: number[] = [];
  for (let i = 1; i <= typed.length; i += 1) {
    const at = performance.now();
    setInput(input, typed.slice(0, i));
    delays.push((await painted()) - at);
  }
  return delays;
}

async function assignDialog() {
  setPermissions(['*']);
  const order: OrderRecord = {
    documentId: 'order-1',
    orderNo: 'QV10000001',
    title: '王者荣耀 星耀→王者 上分',
    version: 4,
    status: 'PENDING_ASSIGNMENT',
    progressPercent: 0,
    availableActions: ['VIEW', 'ASSIGN'],
    owner: { nickname: '老板1', ownerNo: 'V100001' },
    designatedServiceProvider: null,
    assignedServiceProvider: null,
    serviceProviderParticipants: [],
    settlementPreview: { allocations: [] },
    pendingServiceProviderInvitation: null,
  };
  const queries = client();
  queries.setQueryData(['order-detail', order.documentId], order);
  queries.setQueryData(['service-provider-options'], options);
  queries.setQueryData(
    ['service-provider-candidates', order.documentId],
    options
      .filter((_, i) => i % 16 === 3)
      .map((option, i) => ({ serviceProvider: option, activeOrderCount: i % 4 })),
  );
  queries.setQueryData(['service-provider-change-requests', 'approved-for-assignment', order.documentId], {
    items: [],
    page: 1,
    pageSize: 100,
    pageCount: 0,
    total: 0,
    requestId: '',
  });
  const root = createRoot(document.getElementById('root') as HTMLElement);
  root.render(
    <QueryClientProvider client={queries}>
      <BusinessSemanticsProvider>
        <MemoryRouter>
          <DispatchDialogHost order={order} defaultAction="assign" onOpenChange={() => undefined} />
        </MemoryRouter>
      </BusinessSemanticsProvider>
    </QueryClientProvider>,
  );
  // Usable: the dialog waits for nothing but the operator's choice.
  const usable = await until(
    () => document.querySelector('[data-dispatch-blocking]')?.textContent === '请选择目标打手',
    'the usable dialog',
  );
  const trigger = document.querySelector<HTMLElement>('#dispatch-target');
  const opening = performance.now();
  trigger?.click();
  const listed = await until(
    () => document.querySelectorAll('[data-tree-select-content] [role="option"]').length > 0,
    'the provider list',
  );
  const search = document.querySelector<HTMLInputElement>('[data-tree-select-content] input[type="search"]');
  if (!search) throw new Error('bench: the list has no search field');
  const delays = await keystrokes(search);
  postList(usable, listed - opening, delays);
}

async function plainList() {
  const input = document.createElement('input');
  input.type = 'search';
  const list = document.createElement('div');
  list.setAttribute('role', 'listbox');
  const show = (text: string) => {
    const rows: HTMLElement[] = [];
    for (const option of options) {
      const label = `${option.displayName} · ${option.serviceProviderNo}`;
      if (text !== '' && !label.toLowerCase().includes(text.toLowerCase())) continue;
      const row = document.createElement('div');
      row.setAttribute('role', 'option');
      row.textContent = label;
      rows.push(row);
    }
    list.replaceChildren(...rows);
  };
  input.addEventListener('input', () => show(input.value));
  document.getElementById('root')?.append(input, list);
  const usable = await painted();
  const opening = performance.now();
  show('');
  const listed = await painted();
  const delays = await keystrokes(input);
  postList(usable, listed - opening, delays);
}

const views: Record<string, () => unknown> = {
  'order-table': orderTable,
  'plain-table': plainTable,
  'kit-table': kitTable,
  assign: assignDialog,
  'plain-list': plainList,
};
Promise.resolve(views[view]?.()).catch((error: unknown) => post({ view, error: String(error) }));
