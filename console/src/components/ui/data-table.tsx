import {
  flexRender,
  getCoreRowModel,
  useReactTable,
  type ColumnDef,
  type RowData,
} from '@tanstack/react-table';
import { useEffect, useState } from 'react';
import { cn } from '@/lib/utils';

// Long lists are mounted in slices, one per frame, so a 1,000-row page never blocks the window.
const FIRST_SLICE = 60;
const NEXT_SLICE = 120;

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
  useEffect(() => {
    if (visibleCount >= rows.length) return;
    const frame = requestAnimationFrame(() =>
      setShown((current) => (current.data === data ? { data, count: current.count + NEXT_SLICE } : current)),
    );
    return () => cancelAnimationFrame(frame);
  }, [visibleCount, rows.length, data]);
  const visibleRows = visibleCount >= rows.length ? rows : rows.slice(0, visibleCount);
  const columnCount = Math.max(1, table.getVisibleLeafColumns().length);

  return (
    <div data-slot="table-container" className={cn('relative min-h-0 w-full overflow-auto', className)}>
      <table
        aria-label={ariaLabel}
        data-slot="table"
        className={cn('w-full caption-bottom border-separate border-spacing-0 text-sm', tableClassName)}
      >
        <thead
          data-slot="table-header"
          className={cn('sticky top-0 z-10 bg-muted/95 backdrop-blur-sm', headerClassName)}
        >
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
        <tbody data-slot="table-body">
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
            visibleRows.map((row) => (
              <tr
                key={row.id}
                data-slot="table-row"
                className={cn(
                  'transition-colors hover:bg-muted/50',
                  typeof rowClassName === 'function' ? rowClassName(row.original) : rowClassName,
                )}
              >
                {row.getVisibleCells().map((cell) => (
                  <td
                    key={cell.id}
                    data-slot="table-cell"
                    className={cn(
                      'border-b px-3 py-2.5 align-middle',
                      cell.column.columnDef.meta?.cellClassName,
                    )}
                  >
                    {flexRender(cell.column.columnDef.cell, cell.getContext())}
                  </td>
                ))}
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}
