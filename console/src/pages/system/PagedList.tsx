// One list area of the system pages: reading, failure with reload, the table and its footer.
import type { ColumnDef } from '@tanstack/react-table';
import { DataTable } from '@/components/ui/data-table';
import { ListQueryState } from '@/components/ui/list-page-parts';
import { PaginationFooter } from '@/components/ui/pagination-footer';

export interface PagedListData<T> {
  items: T[];
  page?: number;
  pageCount?: number;
  total?: number;
  requestId?: string;
}

export interface PagedListProps<T> {
  query: {
    isPending: boolean;
    isFetching: boolean;
    error: { message?: string } | null;
    data?: PagedListData<T>;
    refetch: () => unknown;
  };
  readingText: string;
  failureText: string;
  ariaLabel: string;
  // The value type differs per column, as in DataTable.
  columns: ColumnDef<T, any>[]; // eslint-disable-line @typescript-eslint/no-explicit-any
  emptyText: string;
  getRowId: (row: T) => string;
  rowClassName?: (row: T) => string | undefined;
  footerId: string;
  noun: string;
  page: number;
  pageSize: number;
  onPageChange: (page: number) => void;
  onPageSizeChange: (pageSize: number) => void;
}

export function PagedList<T>(props: PagedListProps<T>) {
  const { query } = props;
  return (
    <div className="flex min-h-0 flex-col rounded-lg border">
      <ListQueryState
        isPending={query.isPending}
        error={query.error}
        readingText={props.readingText}
        failureText={props.failureText}
        onRetry={() => void query.refetch()}
      >
        <DataTable
          ariaLabel={props.ariaLabel}
          columns={props.columns}
          data={query.data?.items ?? []}
          emptyText={props.emptyText}
          getRowId={props.getRowId}
          rowClassName={props.rowClassName}
        />
        <PaginationFooter
          id={props.footerId}
          noun={props.noun}
          total={query.data?.total ?? 0}
          page={query.data?.page ?? props.page}
          pageSize={props.pageSize}
          pageCount={query.data?.pageCount ?? 0}
          isFetching={query.isFetching}
          requestId={query.data?.requestId}
          onPageChange={props.onPageChange}
          onPageSizeChange={(size) => {
            props.onPageSizeChange(size);
            props.onPageChange(1);
          }}
        />
      </ListQueryState>
    </div>
  );
}
