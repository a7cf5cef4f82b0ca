import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ColumnDef } from '@tanstack/react-table';
import { useState } from 'react';
import { configureKitToasts } from '@/lib/kit-toasts';
import { CopyButton } from './copy-button';
import { DataTable } from './data-table';
import { PaginationFooter } from './pagination-footer';

// Interaction tests drive real components; a loaded machine must not fail them.
vi.setConfig({ testTimeout: 30_000 });

interface Order {
  id: string;
  number: string;
  amount: string;
}

const columns: ColumnDef<Order, string>[] = [
  { accessorKey: 'number', header: '订单号', meta: { cellClassName: 'font-mono' } },
  { accessorKey: 'amount', header: '金额' },
];

test('DataTable renders one header row and one row per record, or its empty text', () => {
  const { rerender } = render(
    <DataTable
      ariaLabel="订单"
      columns={columns}
      data={[
        { id: 'a', number: 'Q1001', amount: '¥1.00' },
        { id: 'b', number: 'Q1002', amount: '¥2.00' },
      ]}
      emptyText="暂无订单"
      getRowId={(row) => row.id}
    />,
  );
  const table = screen.getByRole('table', { name: '订单' });
  const rows = within(table).getAllByRole('row');
  expect(rows.map((row) => row.textContent)).toEqual(['订单号金额', 'Q1001¥1.00', 'Q1002¥2.00']);
  expect(within(table).getByText('Q1001')).toHaveClass('font-mono');
  rerender(
    <DataTable
      ariaLabel="订单"
      columns={columns}
      data={[]}
      emptyText="暂无订单"
      getRowId={(row) => row.id}
    />,
  );
  const empty = screen.getByText('暂无订单');
  expect(empty).toHaveAttribute('colspan', '2');
});

test('DataTable with a column group: the group row on top, the leaf titles on the bottom row', () => {
  const grouped: ColumnDef<Order, string>[] = [
    { accessorKey: 'number', header: '订单号' },
    {
      id: 'money',
      header: '分组',
      columns: [
        { accessorKey: 'amount', header: '金额' },
        { id: 'paid', accessorFn: (row) => row.amount, header: '实付' },
      ],
    },
  ];
  render(
    <DataTable
      ariaLabel="订单"
      columns={grouped}
      data={[{ id: 'a', number: 'Q1001', amount: '¥1.00' }]}
      emptyText="暂无订单"
      getRowId={(row) => row.id}
    />,
  );
  const header = screen.getByRole('table', { name: '订单' }).querySelector('thead')!;
  const headerRows = within(header)
    .getAllByRole('row')
    .map((row) =>
      [...row.querySelectorAll('th')].map((cell) => [cell.textContent, cell.colSpan, cell.scope]),
    );
  expect(headerRows).toEqual([
    [
      ['', 1, 'col'],
      ['分组', 2, 'colgroup'],
    ],
    [
      ['订单号', 1, 'col'],
      ['金额', 1, 'col'],
      ['实付', 1, 'col'],
    ],
  ]);
  expect(screen.getAllByRole('row').at(-1)?.textContent).toBe('Q1001¥1.00¥1.00');
});

test('a long list is mounted slice by slice until every row is there, in order', () => {
  // Frames run when the test says so.
  const frames = new Map<number, FrameRequestCallback>();
  let nextFrame = 0;
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
    frames.set(++nextFrame, callback);
    return nextFrame;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
  try {
    const data = Array.from({ length: 200 }, (_, i) => ({ id: `r${i}`, number: `Q${i}`, amount: '' }));
    const { rerender } = render(
      <DataTable ariaLabel="订单" columns={columns} data={data} emptyText="无" getRowId={(row) => row.id} />,
    );
    const bodyRows = () => screen.getAllByRole('row').slice(1);
    const counts = [bodyRows().length];
    while (frames.size > 0) {
      const [id, callback] = frames.entries().next().value as [number, FrameRequestCallback];
      frames.delete(id);
      act(() => callback(0));
      counts.push(bodyRows().length);
    }
    expect(counts[0]).toBeLessThan(200);
    expect(counts.at(-1)).toBe(200);
    expect(counts).toEqual([...counts].sort((a, b) => a - b));
    expect(bodyRows()[199]).toHaveTextContent('Q199');
    // New data replaces the rows at once, never mixing old and new.
    const next = data.slice(0, 3).map((row) => ({ ...row, number: `N${row.number}` }));
    rerender(
      <DataTable ariaLabel="订单" columns={columns} data={next} emptyText="无" getRowId={(row) => row.id} />,
    );
    expect(bodyRows().map((row) => row.firstChild?.textContent)).toEqual(['NQ0', 'NQ1', 'NQ2']);
  } finally {
    vi.unstubAllGlobals();
  }
});

test('mounting a slice renders only its own rows, and new columns still reach every row', () => {
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
  try {
    const rendered = new Map<string, number>();
    const counted = (suffix: string): ColumnDef<Order, string>[] => [
      {
        accessorKey: 'number',
        header: '订单号',
        cell: ({ row, getValue }) => {
          rendered.set(row.id, (rendered.get(row.id) ?? 0) + 1);
          return `${getValue()}${suffix}`;
        },
      },
    ];
    const data = Array.from({ length: 150 }, (_, i) => ({ id: `r${i}`, number: `Q${i}`, amount: '' }));
    const first = counted('');
    const { rerender } = render(
      <DataTable ariaLabel="订单" columns={first} data={data} emptyText="无" getRowId={(row) => row.id} />,
    );
    while (frames.length > 0) act(() => frames.shift()!(0));
    expect(screen.getAllByRole('row')).toHaveLength(151);
    expect(rendered.get('r0')).toBe(1);
    expect(rendered.get('r149')).toBe(1);

    rerender(
      <DataTable
        ariaLabel="订单"
        columns={counted('·')}
        data={data}
        emptyText="无"
        getRowId={(row) => row.id}
      />,
    );
    expect(screen.getAllByRole('row')[1]).toHaveTextContent('Q0·');
  } finally {
    vi.unstubAllGlobals();
  }
});

test('a long list in a bounded container mounts the rows in view and follows the scroll', () => {
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
  let viewHeight = 400;
  const height = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.dataset.slot === 'table-container' ? viewHeight : 0;
  });
  // Its rows overflow it, as a bounded container's do (jsdom lays nothing out).
  const content = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.dataset.slot === 'table-container' ? 1000 * 44 : 0;
  });
  try {
    const data = Array.from({ length: 1000 }, (_, i) => ({ id: `r${i}`, number: `Q${i}`, amount: '' }));
    render(
      <DataTable ariaLabel="订单" columns={columns} data={data} emptyText="无" getRowId={(row) => row.id} />,
    );
    const table = screen.getByRole('table', { name: '订单' });
    const bodyRows = () => within(table).getAllByRole('row').slice(1);
    expect(table).toHaveAttribute('aria-rowcount', '1001');
    expect(bodyRows().length).toBeLessThan(40);
    expect(bodyRows()[0]).toHaveAttribute('aria-rowindex', '2');

    const container = table.parentElement!;
    container.scrollTop = 20_000;
    fireEvent.scroll(container);
    while (frames.length > 0) act(() => frames.shift()!(0));
    const shown = bodyRows();
    expect(shown.length).toBeLessThan(60);
    const first = Number(shown[0]!.getAttribute('aria-rowindex'));
    // Row 20,000 px down sits about 454 rows in; its neighbours are mounted, the top is not.
    expect(first).toBeGreaterThan(400);
    expect(shown.map((row) => row.firstChild?.textContent)).toContain('Q454');
    expect(within(table).queryByText('Q0')).toBeNull();

    // A container that grows with its rows windows nothing.
    // (jsdom has no ResizeObserver; a scroll makes it measure again.)
    viewHeight = 1_000_000;
    fireEvent.scroll(container);
    while (frames.length > 0) act(() => frames.shift()!(0));
    expect(bodyRows()).toHaveLength(1000);
    expect(table).not.toHaveAttribute('aria-rowcount');
  } finally {
    height.mockRestore();
    content.mockRestore();
    vi.unstubAllGlobals();
  }
});

// A page's content area, 600 px high from 100 px down the window, scrolling a list page whose
// table begins 200 px into it and grows with its rows (jsdom lays nothing out, so the geometry
// a browser would report is given here).
function pageAreaLayout() {
  const frames: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
  const isArea = (element: Element) => element instanceof HTMLElement && element.dataset.testid === 'area';
  const spies = [
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return isArea(this) ? 600 : 0;
    }),
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return isArea(this) ? 200 + 1000 * 44 : 0;
    }),
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const area = this.closest('[data-testid=area]');
      const top = isArea(this)
        ? 100
        : this.matches('[data-slot=table-body]') && area
          ? 100 + 200 - area.scrollTop
          : 0;
      return DOMRect.fromRect({ x: 0, y: top, width: 800, height: 0 });
    }),
  ];
  return {
    /** Runs one frame's callbacks; false when none was waiting. */
    runFrame() {
      const waiting = frames.splice(0);
      for (const callback of waiting) act(() => callback(0));
      return waiting.length > 0;
    },
    scrollTo(area: HTMLElement, top: number) {
      area.scrollTop = top;
      fireEvent.scroll(area);
      while (frames.length > 0) act(() => frames.shift()!(0));
    },
    restore() {
      for (const spy of spies) spy.mockRestore();
      vi.unstubAllGlobals();
    },
  };
}

const pageRows = Array.from({ length: 1000 }, (_, i) => ({ id: `r${i}`, number: `Q${i}`, amount: '' }));

// A 1,000-row table growing inside the page's content area.
function renderPageTable() {
  render(
    <div data-testid="area" style={{ overflowY: 'auto' }}>
      <DataTable
        ariaLabel="订单"
        columns={columns}
        data={pageRows}
        emptyText="无"
        getRowId={(row) => row.id}
      />
    </div>,
  );
  return { area: screen.getByTestId('area'), table: screen.getByRole('table', { name: '订单' }) };
}

test('a long list that grows into a scrolling page mounts the rows in the page’s view', () => {
  const layout = pageAreaLayout();
  try {
    const { area, table } = renderPageTable();
    const bodyRows = () => within(table).getAllByRole('row').slice(1);
    const texts = () => bodyRows().map((row) => row.firstChild?.textContent);
    expect(table).toHaveAttribute('aria-rowcount', '1001');
    expect(bodyRows().length).toBeLessThan(40);
    expect(texts()[0]).toBe('Q0');

    // 20,000 px into the list is about 454 rows down.
    layout.scrollTo(area, 200 + 20_000);
    expect(bodyRows().length).toBeLessThan(60);
    expect(texts()).toContain('Q454');
    expect(texts()).not.toContain('Q0');
    expect(bodyRows()[0]).toHaveAttribute('aria-rowindex', String(2 + Number(texts()[0]!.slice(1))));

    // The end of the page shows the last row; back at the top the first rows come back.
    layout.scrollTo(area, 200 + 1000 * 44 - 600);
    expect(texts().at(-1)).toBe('Q999');
    layout.scrollTo(area, 0);
    expect(texts().slice(0, 3)).toEqual(['Q0', 'Q1', 'Q2']);
  } finally {
    layout.restore();
  }
});

test('a far scroll mounts the rows in view first, then the margins, a few new rows a frame', () => {
  const layout = pageAreaLayout();
  try {
    const { area, table } = renderPageTable();
    const shown = () =>
      new Set(
        within(table)
          .getAllByRole('row')
          .slice(1)
          .map((row) => row.firstChild?.textContent ?? ''),
      );
    area.scrollTop = 200 + 20_000;
    fireEvent.scroll(area);
    let before = shown();
    const added: string[][] = [];
    while (layout.runFrame()) {
      const now = shown();
      const fresh = [...now].filter((text) => !before.has(text));
      if (fresh.length > 0) added.push(fresh);
      before = now;
    }
    expect(added.length).toBeGreaterThan(1);
    for (const fresh of added) expect(fresh.length).toBeLessThanOrEqual(12);
    // The view (rows 454 to 468) comes before the margin above it.
    expect(added[0]).toContain('Q454');
    expect(added[0]).not.toContain('Q445');
    expect(before).toContain('Q445');
    expect(before).toContain('Q480');
    expect(before).not.toContain('Q0');
  } finally {
    layout.restore();
  }
});

test('a choice made in a row outlives the row leaving the window and coming back', async () => {
  const layout = pageAreaLayout();
  try {
    function Page() {
      const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
      const withChoice: ColumnDef<Order, string>[] = [
        {
          id: 'choice',
          header: '选择',
          cell: ({ row }) => (
            <input
              type="checkbox"
              aria-label={`选择${row.original.number}`}
              checked={chosen.has(row.id)}
              onChange={() =>
                setChosen((current) => {
                  const next = new Set(current);
                  if (!next.delete(row.id)) next.add(row.id);
                  return next;
                })
              }
            />
          ),
        },
        ...columns,
      ];
      return (
        <div data-testid="area" style={{ overflowY: 'auto' }}>
          <output>{[...chosen].sort().join(',')}</output>
          <DataTable
            ariaLabel="订单"
            columns={withChoice}
            data={pageRows}
            emptyText="无"
            getRowId={(row) => row.id}
          />
        </div>
      );
    }
    render(<Page />);
    const area = screen.getByTestId('area');
    const user = userEvent.setup();
    await user.click(screen.getByRole('checkbox', { name: '选择Q1' }));
    layout.scrollTo(area, 200 + 20_000);
    expect(screen.queryByRole('checkbox', { name: '选择Q1' })).toBeNull();
    await user.click(screen.getByRole('checkbox', { name: '选择Q454' }));
    // A row mounted in Q1's old place is not taken for it.
    for (const box of screen.getAllByRole('checkbox'))
      expect(box).toHaveProperty('checked', box.getAttribute('aria-label') === '选择Q454');

    layout.scrollTo(area, 0);
    expect(screen.getByRole('checkbox', { name: '选择Q1' })).toBeChecked();
    expect(screen.getByRole('checkbox', { name: '选择Q0' })).not.toBeChecked();
    expect(screen.getByRole('status')).toHaveTextContent('r1,r454');
  } finally {
    layout.restore();
  }
});

describe('PaginationFooter', () => {
  const noop = () => undefined;
  test('no pages: page 1 of 1 with both buttons disabled', () => {
    render(
      <PaginationFooter
        id="p"
        noun="条订单"
        total={0}
        page={3}
        pageSize={20}
        pageCount={0}
        onPageChange={noop}
        onPageSizeChange={noop}
      />,
    );
    expect(screen.getByText('条订单', { exact: false })).toHaveTextContent('共 0 条订单');
    expect(screen.getByText('/1 页', { exact: false })).toHaveTextContent('1/1 页');
    expect(screen.getByRole('button', { name: '上一页' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '下一页' })).toBeDisabled();
  });

  test('moves between pages, not while fetching, and changes the page size', async () => {
    const user = userEvent.setup();
    const onPageChange = vi.fn();
    const onPageSizeChange = vi.fn();
    const { rerender } = render(
      <PaginationFooter
        id="p"
        noun="条"
        total={95}
        page={2}
        pageSize={20}
        pageCount={5}
        onPageChange={onPageChange}
        onPageSizeChange={onPageSizeChange}
      />,
    );
    await user.click(screen.getByRole('button', { name: '上一页' }));
    await user.click(screen.getByRole('button', { name: '下一页' }));
    expect(onPageChange.mock.calls).toEqual([[1], [3]]);
    await user.click(screen.getByRole('combobox', { name: '每页数量' }));
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['10 条', '20 条', '50 条']);
    await user.click(screen.getByRole('option', { name: '50 条' }));
    expect(onPageSizeChange).toHaveBeenCalledWith(50);
    rerender(
      <PaginationFooter
        id="p"
        noun="条"
        total={95}
        page={5}
        pageSize={20}
        pageCount={5}
        isFetching
        onPageChange={onPageChange}
        onPageSizeChange={onPageSizeChange}
      />,
    );
    expect(screen.getByRole('button', { name: '上一页' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '下一页' })).toBeDisabled();
  });
});

test('CopyButton copies inside a clickable row without triggering it and confirms at once', async () => {
  const user = userEvent.setup();
  const success = vi.fn();
  configureKitToasts({ success, warning: () => undefined });
  const writeText = vi.fn(() => new Promise<void>(() => undefined));
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  const onRow = vi.fn();
  const { container } = render(
    <div onClick={onRow}>
      <CopyButton text="Q1001" label="订单号" />
      <CopyButton text="" label="备注" />
    </div>,
  );
  const button = screen.getByRole('button', { name: '复制订单号' });
  expect(button).toHaveAttribute('title', '复制订单号: Q1001');
  expect(container.querySelectorAll('button')).toHaveLength(1);
  await user.click(button);
  expect(writeText).toHaveBeenCalledWith('Q1001');
  expect(success).toHaveBeenCalledWith('订单号已复制');
  expect(onRow).not.toHaveBeenCalled();
  fireEvent.click(button);
  expect(success).toHaveBeenCalledTimes(2);
});
