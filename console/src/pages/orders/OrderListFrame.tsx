// What the three order list pages share around the table: the page frame, the dialog they
// open on a row, and the table with its footer.
import { useState, type ReactNode } from 'react';
import { RefreshCw } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { PageHeader } from '@/components/ui/page-header';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { cn } from '@/lib/utils';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import type { FilterRecord, ListPageState, PagedResult } from '@/lib/list-page';
import { DispatchDialogHost } from './DispatchDialogs';
import type { DispatchActionId } from './dispatch-model';
import { OrderListTable, type OrderListRow, type OrderListTableProps } from './OrderListTable';
import { OrderManagementTabList } from './OrderManagementTabList';
import type { OrderViewKey } from './order-views';

export interface OpenDispatch {
  order: OrderListRow;
  action: DispatchActionId;
}

/** At most one open action dialog per page, cleared when it closes. */
export function useDispatchDialog() {
  const [open, setOpen] = useState<OpenDispatch | null>(null);
  const host = open ? (
    <DispatchDialogHost
      key={`${open.action}|${open.order.documentId}`}
      order={open.order}
      defaultAction={open.action}
      onOpenChange={(isOpen) => {
        if (!isOpen) setOpen(null);
      }}
    />
  ) : null;
  return { open: setOpen, host };
}

export function OrderListFrame({
  tab,
  title,
  description,
  actions,
  filters,
  dialog,
  children,
}: {
  tab: OrderViewKey;
  title: string;
  description: string;
  actions?: ReactNode;
  filters: ReactNode;
  /** Outside the tab strip: the strip's panel state would make a dialog inside it inert. */
  dialog?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section aria-label={title} className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader title={title} description={description} actions={actions} />
      <OrderManagementTabList activeKey={tab}>
        <form
          className="flex flex-wrap items-end gap-2"
          onSubmit={(event) => event.preventDefault()}
          aria-label="筛选条件"
        >
          {filters}
        </form>
        {children}
      </OrderManagementTabList>
      {dialog}
    </section>
  );
}

export interface OrderListQuery<T> {
  isPending: boolean;
  isError: boolean;
  isFetching: boolean;
  error: { message?: string } | null;
  data?: PagedResult<T>;
  refetch: () => unknown;
}

export function PagedOrderTable<T extends OrderListRow>({
  query,
  footerId,
  noun,
  paging,
  ...table
}: {
  query: OrderListQuery<T>;
  footerId: string;
  noun: string;
  paging: Pick<ListPageState<FilterRecord>, 'page' | 'pageSize' | 'setPage' | 'setPageSize'>;
} & Pick<OrderListTableProps<T>, 'emptyText' | 'renderActions' | 'renderStatusDetails'>) {
  return (
    <div className="flex min-h-0 flex-col rounded-lg border">
      <OrderListTable<T>
        items={query.data?.items ?? []}
        isPending={query.isPending}
        isError={query.isError}
        error={query.error}
        isFetching={query.isFetching}
        onRetry={() => void query.refetch()}
        {...table}
      />
      {!query.isPending && !query.isError && (
        <PaginationFooter
          id={footerId}
          noun={noun}
          total={query.data?.total ?? 0}
          page={query.data?.page ?? paging.page}
          pageSize={paging.pageSize}
          pageCount={query.data?.pageCount ?? 0}
          isFetching={query.isFetching}
          requestId={query.data?.requestId}
          onPageChange={paging.setPage}
          onPageSizeChange={paging.setPageSize}
        />
      )}
    </div>
  );
}

/** One labelled text field of a filter row. */
export function TextFilter({
  id,
  label,
  placeholder,
  value,
  onChange,
  className = 'w-44',
}: {
  id: string;
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  className?: string;
}) {
  return (
    <FormField id={id} label={label}>
      <Input
        id={id}
        aria-label={label}
        className={className}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </FormField>
  );
}

/** Refetches a list; spins and waits while a fetch runs. */
export function ListRefresh({
  label,
  tooltip,
  query,
}: {
  label: string;
  tooltip: string;
  query: { isFetching: boolean; refetch: () => unknown };
}) {
  return (
    <TooltipTrigger>
      <Button
        variant="outline"
        size="icon"
        aria-label={label}
        isDisabled={query.isFetching}
        onPress={() => void query.refetch()}
      >
        <RefreshCw className={cn(query.isFetching && 'animate-spin motion-reduce:animate-none')} />
      </Button>
      <TooltipContent>{tooltip}</TooltipContent>
    </TooltipTrigger>
  );
}
