// The list area and refresh button of the finance pages: a bare spinner until the first reply,
// only "读取失败，点击重试" after a failure, then the table and its footer.
import type { ColumnDef } from '@tanstack/react-table';
import { LoaderCircleIcon, RefreshCwIcon } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
import { DateRangePicker, DateTimeRangePicker } from '@/components/ui/date-picker';
import { FormField } from '@/components/ui/form-field';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { DictionarySelect } from '@/dictionaries';
import type { PagedResult } from '@/lib/list-page';
import { cn } from '@/lib/utils';

export interface FinanceListQuery<T> {
  isPending: boolean;
  isFetching: boolean;
  isError: boolean;
  data?: PagedResult<T>;
  refetch: () => unknown;
}

export interface FinanceListAreaProps<T> {
  query: FinanceListQuery<T>;
  ariaLabel: string;
  // The value type differs per column, as in DataTable.
  columns: ColumnDef<T, any>[]; // eslint-disable-line @typescript-eslint/no-explicit-any
  /** The fixed grid's least width, a literal class such as "min-w-[1500px]". */
  tableClassName: string;
  emptyText: string;
  getRowId: (row: T) => string;
  footerId: string;
  noun: string;
  page: number;
  pageSize: number;
  onPageChange: (page: number) => void;
  onPageSizeChange: (pageSize: number) => void;
}

export function FinanceListArea<T>(props: FinanceListAreaProps<T>) {
  const { query } = props;
  if (query.isPending && !query.isError) {
    return (
      <div
        role="status"
        aria-label="加载中"
        className="flex min-h-40 items-center justify-center rounded-lg border"
      >
        <LoaderCircleIcon
          aria-hidden
          className="size-5 animate-spin text-muted-foreground motion-reduce:animate-none"
        />
      </div>
    );
  }
  if (query.isError) {
    return (
      <div className="flex min-h-40 items-center justify-center rounded-lg border">
        <Button variant="outline" onPress={() => void query.refetch()}>
          读取失败，点击重试
        </Button>
      </div>
    );
  }
  return (
    <div className="flex min-h-0 flex-col rounded-lg border">
      <DataTable
        ariaLabel={props.ariaLabel}
        columns={props.columns}
        data={query.data?.items ?? []}
        emptyText={props.emptyText}
        getRowId={props.getRowId}
        tableClassName={cn('table-fixed', props.tableClassName)}
      />
      <PaginationFooter
        id={props.footerId}
        noun={props.noun}
        total={query.data?.total ?? 0}
        page={props.page}
        pageSize={props.pageSize}
        pageCount={query.data?.pageCount ?? 0}
        isFetching={query.isFetching}
        requestId={query.data?.requestId}
        onPageChange={props.onPageChange}
        onPageSizeChange={props.onPageSizeChange}
      />
    </div>
  );
}

/** The page's refresh icon: its own accessible name, no tooltip. */
export function FinanceRefreshButton({
  label,
  isFetching,
  onRefresh,
  disabledWhileFetching = false,
}: {
  label: string;
  isFetching: boolean;
  onRefresh: () => void;
  /** Pages whose refresh waits for the running read say so. */
  disabledWhileFetching?: boolean;
}) {
  return (
    <Button
      variant="outline"
      size="icon"
      aria-label={label}
      isDisabled={disabledWhileFetching && isFetching}
      onPress={onRefresh}
    >
      <RefreshCwIcon className={cn(isFetching && 'animate-spin motion-reduce:animate-none')} />
    </Button>
  );
}

/** A dictionary filter whose first choice, "ALL", stands for every value. */
export function FinanceSelectFilter({
  id,
  label,
  code,
  allLabel,
  values,
  value,
  onChange,
  className = 'w-40',
}: {
  id: string;
  label: string;
  code: string;
  allLabel: string;
  values: readonly string[];
  value: string;
  onChange: (value: string) => void;
  className?: string;
}) {
  return (
    <FormField id={id} label={label} className={className}>
      <DictionarySelect
        id={id}
        aria-label={label}
        code={code}
        prependOptions={[{ value: 'ALL', label: allLabel }]}
        values={values}
        value={value}
        onValueChange={(next) => onChange(next ?? 'ALL')}
      />
    </FormField>
  );
}

/** The day range of a list, then "查询" and "重置", which stay enabled while the list fetches. */
export function FinanceDayRangeAndActions({
  id,
  label,
  from,
  to,
  onRange,
  onSearch,
  onReset,
}: {
  id: string;
  label: string;
  from: string;
  to: string;
  onRange: (from: string, to: string) => void;
  onSearch: () => void;
  onReset: () => void;
}) {
  return (
    <>
      <FormField id={id} label={label} className="w-72">
        <DateRangePicker
          id={id}
          aria-label={label}
          value={{ start: from, end: to }}
          onChange={(range) => onRange(range.start, range.end)}
        />
      </FormField>
      <Button onPress={onSearch}>查询</Button>
      <Button variant="outline" onPress={onReset}>
        重置
      </Button>
    </>
  );
}

/**
 * The date-time range of a list, then "查询" and "重置". A start after the end marks the range
 * invalid; where the page says so, it also turns "查询" off and shows the line under the filters.
 */
export function FinanceDateTimeRangeAndActions({
  id,
  label,
  from,
  to,
  startLabel,
  endLabel,
  blockInverted = true,
  onRange,
  onSearch,
  onReset,
}: {
  id: string;
  label: string;
  from: string;
  to: string;
  startLabel?: string;
  endLabel?: string;
  blockInverted?: boolean;
  onRange: (from: string, to: string) => void;
  onSearch: () => void;
  onReset: () => void;
}) {
  const inverted = from !== '' && to !== '' && from > to;
  return (
    <>
      <FormField id={id} label={label} className="w-96">
        <DateTimeRangePicker
          id={id}
          aria-label={label}
          startLabel={startLabel}
          endLabel={endLabel}
          invalid={inverted}
          value={{ start: from, end: to }}
          onChange={(range) => onRange(range.start, range.end)}
        />
      </FormField>
      <Button isDisabled={blockInverted && inverted} onPress={onSearch}>
        查询
      </Button>
      <Button variant="outline" onPress={onReset}>
        重置
      </Button>
      {blockInverted && inverted && (
        <p role="alert" className="basis-full text-sm text-destructive">
          结束时间不能早于开始时间
        </p>
      )}
    </>
  );
}
