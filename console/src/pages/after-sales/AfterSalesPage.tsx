// 售后处理中心: the after-sale cases, each opening its full detail and, from there, the actions.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { LoaderCircleIcon } from 'lucide-react';
import { isApiError } from '@/api/api-error';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
import { FormField } from '@/components/ui/form-field';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { dictionaryLabel, useDictionary } from '@/dictionaries';
import { DictionaryBadge } from '@/dictionaries/DictionaryBadge';
import { DictionarySelect } from '@/dictionaries/DictionarySelect';
import { formatDateTime } from '@/lib/format';
import { DEFAULT_PAGE_SIZE, isPageSize } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { ListRefresh, TextFilter } from '@/pages/orders/OrderListFrame';
import {
  afterSales,
  afterSalesKeys,
  afterSalesListFilters,
  type AfterSalesListFilters,
} from './after-sales-api';
import { caseVersion, type ActionKind } from './after-sales-model';
import { AFTER_SALE_ISSUE_TYPES, AFTER_SALE_STATUSES, type AfterSaleCase } from './after-sales-types';
import { AfterSaleActionDialog } from './AfterSaleActionDialog';
import { AfterSaleCaseDetailDialog } from './AfterSaleCaseDetailDialog';

type Opening =
  { kind: 'detail'; caseId: string } | { kind: 'action'; action: ActionKind; item: AfterSaleCase };
// Each opening is a fresh dialog, with its own form.
type Opened = Opening & { serial: number };

const ALL_STATUSES = [{ value: 'ALL', label: '全部状态' }] as const;

export function AfterSalesPage() {
  const [keyword, setKeyword] = useState('');
  const [applied, setApplied] = useState<AfterSalesListFilters>({});
  const [status, setStatus] = useState('ALL');
  const [issueType, setIssueType] = useState<string | null>(null);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(DEFAULT_PAGE_SIZE);
  const [opened, setOpened] = useState<Opened | null>(null);
  const issues = useDictionary('AFTER_SALE_ISSUE_TYPE');

  const filters = afterSalesListFilters({ keyword: applied.keyword ?? '', status, issueType });
  const query = useQuery({
    queryKey: afterSalesKeys.list(filters, page, pageSize),
    queryFn: ({ signal }) => afterSales.list({ ...filters, page, pageSize }, signal),
  });

  const search = () => {
    const next = afterSalesListFilters({ keyword, status, issueType });
    if (page === 1 && (next.keyword ?? '') === (applied.keyword ?? '')) void query.refetch();
    setApplied({ keyword: next.keyword });
    setPage(1);
  };
  const reset = () => {
    setKeyword('');
    setApplied({});
    setStatus('ALL');
    setIssueType(null);
    setPage(1);
  };
  const open = (next: Opening) => setOpened((current) => ({ ...next, serial: (current?.serial ?? 0) + 1 }));

  const columns: ColumnDef<AfterSaleCase>[] = [
    {
      id: 'case',
      header: '售后单号',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex flex-col gap-0.5">
          <span className="font-mono text-xs">{row.caseNo || '—'}</span>
          <span className="text-xs text-muted-foreground">{`v${caseVersion(row)}`}</span>
        </span>
      ),
    },
    {
      id: 'order',
      header: '订单 / 问题分类',
      meta: { headerClassName: 'min-w-[220px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex min-w-0 flex-col gap-0.5">
          <span className="truncate font-mono text-xs">{row.orderNo || '—'}</span>
          <span className="truncate text-sm">{dictionaryLabel(issues, row.issueType) || '未分类'}</span>
        </span>
      ),
    },
    {
      id: 'status',
      header: '工单状态',
      meta: { headerClassName: 'w-[150px]' },
      cell: ({ row: { original: row } }) => (
        <DictionaryBadge
          code="AFTER_SALE_STATUS"
          value={row.status}
          variant="outline"
          className="max-w-full"
        />
      ),
    },
    {
      id: 'admin',
      header: '责任客服',
      meta: { headerClassName: 'w-[160px]' },
      cell: ({ row: { original: row } }) =>
        row.assignedAdminNameSnapshot ? (
          <span className="truncate text-sm">{row.assignedAdminNameSnapshot}</span>
        ) : (
          <span className="text-sm text-muted-foreground">未领取</span>
        ),
    },
    {
      id: 'openedAt',
      header: '提交时间',
      meta: {
        headerClassName: 'w-[160px]',
        cellClassName: 'text-xs text-muted-foreground whitespace-nowrap',
      },
      cell: ({ row: { original: row } }) => formatDateTime(row.openedAt),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[100px]' },
      cell: ({ row: { original: row } }) => (
        <Button
          size="sm"
          variant="outline"
          aria-label={`查看 ${row.caseNo ?? ''} 详情`}
          onPress={() => open({ kind: 'detail', caseId: row.documentId })}
        >
          详情
        </Button>
      ),
    },
  ];

  return (
    <section aria-label="售后处理中心" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="售后处理中心"
        description="围绕整笔订单调查；退款必须先预演，再以相同 planHash 固化结论，高额退款由不同管理员二审。"
        actions={<ListRefresh label="刷新售后列表" tooltip="刷新售后列表" query={query} />}
      />
      <form
        aria-label="筛选条件"
        className="flex flex-wrap items-end gap-2"
        onSubmit={(event) => {
          event.preventDefault();
          search();
        }}
      >
        <TextFilter
          id="after-sales-keyword"
          label="售后编号 / 订单号"
          placeholder="输入售后编号或订单号"
          className="w-56"
          value={keyword}
          onChange={setKeyword}
        />
        <FormField id="after-sales-status" label="状态">
          <DictionarySelect
            id="after-sales-status"
            aria-label="状态"
            className="w-44"
            code="AFTER_SALE_STATUS"
            prependOptions={ALL_STATUSES}
            values={AFTER_SALE_STATUSES}
            value={status}
            onValueChange={(value) => {
              setStatus(value ?? 'ALL');
              setPage(1);
            }}
          />
        </FormField>
        <FormField id="after-sales-issue-type" label="问题类型">
          <DictionarySelect
            id="after-sales-issue-type"
            aria-label="问题类型"
            className="w-44"
            code="AFTER_SALE_ISSUE_TYPE"
            clearable
            placeholder="全部问题类型"
            values={AFTER_SALE_ISSUE_TYPES}
            value={issueType}
            onValueChange={(value) => {
              setIssueType(value);
              setPage(1);
            }}
          />
        </FormField>
        <ListSearchActions onSearch={search} onReset={reset} />
      </form>
      <div className="flex min-h-0 flex-col rounded-lg border">
        {query.isPending ? (
          <div
            role="status"
            className="flex min-h-40 items-center justify-center gap-2 text-sm text-muted-foreground"
          >
            <LoaderCircleIcon aria-hidden className="size-4 animate-spin motion-reduce:animate-none" />
            正在读取售后列表…
          </div>
        ) : query.isError ? (
          <div role="alert" className="flex min-h-40 flex-col items-center justify-center gap-2 text-sm">
            <p>{isApiError(query.error) && query.error.message ? query.error.message : '售后列表读取失败'}</p>
            <Button size="sm" variant="outline" onPress={() => void query.refetch()}>
              重试
            </Button>
          </div>
        ) : (
          <>
            <DataTable
              ariaLabel="售后列表"
              columns={columns}
              data={query.data.items}
              emptyText="暂无相关售后单据"
              getRowId={(row) => row.documentId}
              className={cn(query.isFetching && 'opacity-80')}
              tableClassName="table-fixed min-w-[960px]"
            />
            <PaginationFooter
              id="after-sales"
              noun="个售后单"
              total={query.data.total}
              page={page}
              pageSize={pageSize}
              pageCount={query.data.pageCount}
              isFetching={query.isFetching}
              requestId={query.data.requestId}
              onPageChange={setPage}
              onPageSizeChange={(size) => {
                if (!isPageSize(size)) return;
                setPageSize(size);
                setPage(1);
              }}
            />
          </>
        )}
      </div>
      {opened?.kind === 'detail' && (
        <AfterSaleCaseDetailDialog
          key={opened.serial}
          caseId={opened.caseId}
          onClose={() => setOpened(null)}
          onAction={(action, item) => open({ kind: 'action', action, item })}
        />
      )}
      {opened?.kind === 'action' && (
        <AfterSaleActionDialog
          key={opened.serial}
          kind={opened.action}
          caseItem={opened.item}
          onClose={() => setOpened(null)}
        />
      )}
    </section>
  );
}
