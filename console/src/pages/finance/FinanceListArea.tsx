// The list area and refresh button of the finance pages: a bare spinner until the first reply,
// only "读取失败，点击重试" after a failure, then the table and its footer. The filters beside it
// edit the page's list draft; which of them apply at once is the list's rule, not theirs.
import type { ColumnDef } from '@tanstack/react-table';
import { LoaderCircleIcon, RefreshCwIcon } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
import { DateRangePicker, DateTimeRangePicker } from '@/components/ui/date-picker';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { DictionarySelect } from '@/dictionaries';
import type { FilterRecord, PagedResult } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import type { FinanceList } from './finance-list';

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
  list: Pick<FinanceList<FilterRecord>, 'page' | 'pageSize' | 'setPage' | 'setPageSize'>;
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
        page={props.list.page}
        pageSize={props.list.pageSize}
        pageCount={query.data?.pageCount ?? 0}
        isFetching={query.isFetching}
        requestId={query.data?.requestId}
        onPageChange={props.list.setPage}
        onPageSizeChange={props.list.setPageSize}
      />
    </div>
  );
}

/** The page's refresh icon: its own accessible name, no tooltip; it refetches the list unless told otherwise. */
export function FinanceRefreshButton({
  label,
  query,
  onRefresh = () => void query.refetch(),
  disabledWhileFetching = false,
}: {
  label: string;
  query: Pick<FinanceListQuery<unknown>, 'isFetching' | 'refetch'>;
  onRefresh?: () => void;
  /** Pages whose refresh waits for the running read say so. */
  disabledWhileFetching?: boolean;
}) {
  return (
    <Button
      variant="outline"
      size="icon"
      aria-label={label}
      isDisabled={disabledWhileFetching && query.isFetching}
      onPress={onRefresh}
    >
      <RefreshCwIcon className={cn(query.isFetching && 'animate-spin motion-reduce:animate-none')} />
    </Button>
  );
}

/** The draft's own fields, without its index signature. */
type OwnFields<T> = { [K in keyof T as string extends K ? never : number extends K ? never : K]: T[K] };
/** The draft's own text fields, which a filter may edit. */
type TextField<T> = {
  [K in keyof OwnFields<T>]: OwnFields<T>[K] extends string ? K : never;
}[keyof OwnFields<T>] &
  string;

/** The part of a page's list a filter reads and edits. */
type DraftBinding<TDraft extends FilterRecord> = Pick<FinanceList<TDraft>, 'draft' | 'edit'>;

function bound<TDraft extends FilterRecord>(list: DraftBinding<TDraft>, field: TextField<TDraft>) {
  return {
    value: list.draft[field] as string,
    // The field holds text, so a text is what it takes.
    edit: (value: string) => list.edit({ [field]: value } as Partial<TDraft>),
  };
}

/** A text filter of the draft, applied with the others on "查询". */
export function FinanceTextFilter<TDraft extends FilterRecord>({
  list,
  field,
  id,
  label,
  placeholder,
  className = 'w-56',
}: {
  list: DraftBinding<TDraft>;
  field: TextField<TDraft>;
  id: string;
  label: string;
  placeholder: string;
  className?: string;
}) {
  const { value, edit } = bound(list, field);
  return (
    <FormField id={id} label={label} className={className}>
      <Input id={id} placeholder={placeholder} value={value} onChange={(event) => edit(event.target.value)} />
    </FormField>
  );
}

/** A dictionary filter of the draft whose first choice, "ALL", stands for every value. */
export function FinanceSelectFilter<TDraft extends FilterRecord>({
  list,
  field,
  id,
  label,
  code,
  allLabel,
  values,
  className = 'w-40',
}: {
  list: DraftBinding<TDraft>;
  field: TextField<TDraft>;
  id: string;
  label: string;
  code: string;
  allLabel: string;
  values: readonly string[];
  className?: string;
}) {
  const { value, edit } = bound(list, field);
  return (
    <FormField id={id} label={label} className={className}>
      <DictionarySelect
        id={id}
        aria-label={label}
        code={code}
        prependOptions={[{ value: 'ALL', label: allLabel }]}
        values={values}
        value={value}
        onValueChange={(next) => edit(next ?? 'ALL')}
      />
    </FormField>
  );
}

/** The part of a page's list that the range and the two buttons use. */
interface RangeBinding {
  draft: { from: string; to: string };
  edit: (patch: { from: string; to: string }) => void;
  search: () => void;
  reset: () => void;
}

/** "查询" and "重置", which stay enabled while the list fetches; `onReset` replaces the list's reset. */
export function FinanceSearchButtons({
  list,
  onReset,
  searchDisabled = false,
}: {
  list: Pick<RangeBinding, 'search' | 'reset'>;
  onReset?: () => void;
  searchDisabled?: boolean;
}) {
  return (
    <>
      <Button isDisabled={searchDisabled} onPress={list.search}>
        查询
      </Button>
      <Button variant="outline" onPress={onReset ?? (() => list.reset())}>
        重置
      </Button>
    </>
  );
}

/** The day range of a list, then "查询" and "重置", which stay enabled while the list fetches. */
export function FinanceDayRangeAndActions({
  id,
  label,
  list,
  onReset,
}: {
  id: string;
  label: string;
  list: RangeBinding;
  onReset?: () => void;
}) {
  const { from, to } = list.draft;
  return (
    <>
      <FormField id={id} label={label} className="w-72">
        <DateRangePicker
          id={id}
          aria-label={label}
          value={{ start: from, end: to }}
          onChange={(range) => list.edit({ from: range.start, to: range.end })}
        />
      </FormField>
      <FinanceSearchButtons list={list} onReset={onReset} />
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
  list,
  startLabel,
  endLabel,
  blockInverted = true,
}: {
  id: string;
  label: string;
  list: RangeBinding;
  startLabel?: string;
  endLabel?: string;
  blockInverted?: boolean;
}) {
  const { from, to } = list.draft;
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
          onChange={(range) => list.edit({ from: range.start, to: range.end })}
        />
      </FormField>
      <FinanceSearchButtons list={list} searchDisabled={blockInverted && inverted} />
      {blockInverted && inverted && (
        <p role="alert" className="basis-full text-sm text-destructive">
          结束时间不能早于开始时间
        </p>
      )}
    </>
  );
}
