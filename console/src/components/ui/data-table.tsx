import {
  flexRender,
  getCoreRowModel,
  useReactTable,
  type ColumnDef,
  type Row,
  type RowData,
} from '@tanstack/react-table';
import { memo, useEffect, useRef, useState } from 'react';
import { cn } from '@/lib/utils';
import { ESTIMATED_ROW_PX, rowWindow, stepWindow, WINDOW_FROM_ROWS, type RowSpan } from './row-window';
import { useListView, useRowHeightMeasure } from './use-row-window';

// Long lists that are not windowed are mounted a slice per frame, so they never block the window.
const FIRST_SLICE = 60;
const NEXT_SLICE = 120;
// A windowed table mounts at most this many new rows a frame: in the shell's engine each costs
// about half a millisecond of style and layout, so a fast scroll stays within a frame or two.
const NEW_ROWS_PER_FRAME = 12;

declare module '@tanstack/react-table' {
  // The generic parameters must match the library's declaration.
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  interface ColumnMeta<TData extends RowData, TValue> {
    headerClassName?: string;
    cellClassName?: string;
  }
}

export interface DataTableProps<T> {
  ariaLabel: string;
  // The value type differs per column; the table model itself types it as unknown too.
  columns: ColumnDef<T, any>[]; // eslint-disable-line @typescript-eslint/no-explicit-any
  data: T[];
  emptyText: string;
  getRowId: (row: T, index: number) => string;
  className?: string;
  headerClassName?: string;
  rowClassName?: string | ((row: T) => string | undefined);
  tableClassName?: string;
}

/** A table over the table model with a header that stays while the body scrolls. */
export function DataTable<T>({
  ariaLabel,
  columns,
  data,
  emptyText,
  getRowId,
  className,
  headerClassName,
  rowClassName,
  tableClassName,
}: DataTableProps<T>) {
  // The table instance is not memoisable by the compiler; it is cheap to rebuild.
  // eslint-disable-next-line react-hooks/incompatible-library
  const table = useReactTable({ data, columns, getRowId, getCoreRowModel: getCoreRowModel() });
  // Top to bottom; the last group is the row of leaf headers.
  const headerGroups = table.getHeaderGroups();
  const rows = table.getRowModel().rows;
  const [shown, setShown] = useState({ data, count: FIRST_SLICE });
  // New data starts again with the first slice.
  if (shown.data !== data) setShown({ data, count: FIRST_SLICE });
  const visibleCount = shown.data === data ? shown.count : FIRST_SLICE;
  const columnCount = Math.max(1, table.getVisibleLeafColumns().length);

  // A long list mounts only the rows in view: of its own container when that is bounded, or of
  // the page it grows into.
  const containerRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTableSectionElement>(null);
  const long = rows.length > WINDOW_FROM_ROWS;
  const view = useListView(containerRef, bodyRef, long);
  const [rowPx, setRowPx] = useState(ESTIMATED_ROW_PX);
  // With nothing bounding the view every row is shown.
  const windowed = long && view.height > 0 && view.height < rows.length * rowPx;
  const [mounted, setMounted] = useState<RowSpan | null>(null);
  const span = windowed
    ? stepWindow(
        rowWindow(rows.length, view.top, view.height, rowPx),
        rowWindow(rows.length, view.top, view.height, rowPx, 0),
        mounted,
        NEW_ROWS_PER_FRAME,
      )
    : null;
  const range = span
    ? { ...span, beforePx: span.start * rowPx, afterPx: (rows.length - span.end) * rowPx }
    : null;
  // What this render mounted is where the next frame's step starts from.
  const spanStart = span?.start;
  const spanEnd = span?.end;
  useEffect(() => {
    if (spanStart === mounted?.start && spanEnd === mounted?.end) return;
    const next = spanStart === undefined || spanEnd === undefined ? null : { start: spanStart, end: spanEnd };
    const frame = requestAnimationFrame(() => setMounted(next));
    return () => cancelAnimationFrame(frame);
  }, [spanStart, spanEnd, mounted]);
  useRowHeightMeasure(bodyRef, 'tr[aria-rowindex]', windowed, range, rowPx, setRowPx);
  useEffect(() => {
    if (windowed || visibleCount >= rows.length) return;
    const frame = requestAnimationFrame(() =>
      setShown((current) => (current.data === data ? { data, count: current.count + NEXT_SLICE } : current)),
    );
    return () => cancelAnimationFrame(frame);
  }, [windowed, visibleCount, rows.length, data]);
  const visibleRows = range
    ? rows.slice(range.start, range.end)
    : visibleCount >= rows.length
      ? rows
      : rows.slice(0, visibleCount);
  const headerRowCount = headerGroups.length;

  return (
    <div
      ref={containerRef}
      data-slot="table-container"
      className={cn('relative min-h-0 w-full overflow-auto', className)}
    >
      <table
        aria-label={ariaLabel}
        aria-rowcount={range ? rows.length + headerRowCount : undefined}
        data-slot="table"
        className={cn('w-full caption-bottom border-separate border-spacing-0 text-sm', tableClassName)}
      >
        <thead data-slot="table-header" className={cn('sticky top-0 z-10 bg-muted/95', headerClassName)}>
          {headerGroups.map((headerGroup) => (
            <tr key={headerGroup.id} data-slot="table-row">
              {headerGroup.headers.map((header) => (
                <th
                  key={header.id}
                  data-slot="table-head"
                  scope={!header.isPlaceholder && header.subHeaders.length > 0 ? 'colgroup' : 'col'}
                  colSpan={header.colSpan}
                  className={cn(
                    'h-10 border-b px-3 text-left align-middle text-xs font-medium whitespace-nowrap text-muted-foreground',
                    header.column.columnDef.meta?.headerClassName,
                  )}
                >
                  {header.isPlaceholder
                    ? null
                    : flexRender(header.column.columnDef.header, header.getContext())}
                </th>
              ))}
            </tr>
          ))}
        </thead>
        <tbody ref={bodyRef} data-slot="table-body">
          {rows.length === 0 ? (
            <tr data-slot="table-row">
              <td
                data-slot="table-cell"
                colSpan={columnCount}
                className="h-40 text-center align-middle text-sm text-muted-foreground"
              >
                {emptyText}
              </td>
            </tr>
          ) : (
            <>
              {range && range.beforePx > 0 && <SpacerRow columnCount={columnCount} height={range.beforePx} />}
              {visibleRows.map((row, index) => (
                <DataTableRow
                  key={row.id}
                  row={row}
                  columns={columns}
                  rowIndex={range ? headerRowCount + range.start + index + 1 : undefined}
                  className={typeof rowClassName === 'function' ? rowClassName(row.original) : rowClassName}
                />
              ))}
              {range && range.afterPx > 0 && <SpacerRow columnCount={columnCount} height={range.afterPx} />}
            </>
          )}
        </tbody>
      </table>
    </div>
  );
}

interface DataTableRowProps<T> {
  row: Row<T>;
  // Its place in the whole list while only part of it is mounted.
  rowIndex?: number;
  // Only compared: new column definitions render every row again.
  columns: unknown;
  className?: string;
}

// A row renders again only when its row of the model, the columns or its class change: mounting
// the next slice of a long list then costs that slice, not every row already shown.
const DataTableRow = memo(function DataTableRow<T>({ row, rowIndex, className }: DataTableRowProps<T>) {
  return (
    <tr
      data-slot="table-row"
      aria-rowindex={rowIndex}
      className={cn('transition-colors hover:bg-muted/50', className)}
    >
      {row.getVisibleCells().map((cell) => (
        <td
          key={cell.id}
          data-slot="table-cell"
          className={cn('border-b px-3 py-2.5 align-middle', cell.column.columnDef.meta?.cellClassName)}
        >
          {flexRender(cell.column.columnDef.cell, cell.getContext())}
        </td>
      ))}
    </tr>
  );
}) as <T>(props: DataTableRowProps<T>) => React.JSX.Element;

// Keeps the height of the rows that are not mounted, so the scroll bar stays true.
function SpacerRow({ columnCount, height }: { columnCount: number; height: number }) {
  return (
    <tr aria-hidden="true" data-slot="table-spacer">
      <td colSpan={columnCount} style={{ height, padding: 0, border: 0 }} />
    </tr>
  );
}
