// The error-message centre: types on the left, the selected type's messages on the right;
// only the selected type is loaded.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { RefreshCw, X } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
import { Input } from '@/components/ui/input';
import { ListQueryState, ListSearchActions } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionaryLabel } from '@/dictionaries';
import { formatDateTime } from '@/lib/format';
import { DEFAULT_PAGE_SIZE, useClampPage } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import { EditMessageDialog, HistoryDialog, ResetMessageDialog } from './ErrorMessageDialogs';
import { errorTypeTotals, filterErrorTypes } from './error-message-rules';
import {
  errorMessageKeys,
  listErrorMessageTypes,
  listErrorMessages,
  type ErrorMessageRow,
  type OverrideFilter,
} from './error-messages-api';

const overrideOptions = [
  { value: 'ALL', label: '全部文案' },
  { value: 'CUSTOMIZED', label: '仅已覆盖' },
  { value: 'DEFAULT', label: '仅代码默认' },
];

export function ErrorMessageCenterPage() {
  const canManage = usePermissions().has('error-message.manage');
  const queryClient = useQueryClient();
  const [chosenType, setChosenType] = useState<string | null>(null);
  const [typeSearch, setTypeSearch] = useState('');
  const [keywordDraft, setKeywordDraft] = useState('');
  const [filterDraft, setFilterDraft] = useState<OverrideFilter>('ALL');
  const [applied, setApplied] = useState<{ keyword: string; filter: OverrideFilter }>({
    keyword: '',
    filter: 'ALL',
  });
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(DEFAULT_PAGE_SIZE);
  const [dialog, setDialog] = useState<{ kind: 'edit' | 'reset' | 'history'; key: string } | null>(null);

  const types = useQuery({
    queryKey: errorMessageKeys.types,
    queryFn: ({ signal }) => listErrorMessageTypes(signal),
  });
  const allTypes = types.data?.items ?? [];
  // The first type when none is chosen or the chosen one is gone.
  const selectedType =
    chosenType !== null && allTypes.some((t) => t.type === chosenType)
      ? chosenType
      : (allTypes[0]?.type ?? null);
  const messages = useQuery({
    queryKey: errorMessageKeys.list(selectedType ?? '', applied.keyword, applied.filter, page, pageSize),
    queryFn: ({ signal }) =>
      listErrorMessages(
        selectedType ?? '',
        { page, pageSize, keyword: applied.keyword, filter: applied.filter },
        signal,
      ),
    enabled: selectedType !== null,
    meta: { suppressGlobalError: true },
  });
  useClampPage(messages.data?.totalPages, page, setPage);
  const totals = errorTypeTotals(allTypes);
  const shownTypes = filterErrorTypes(allTypes, typeSearch);
  const apply = () => {
    setApplied({ keyword: keywordDraft.trim(), filter: filterDraft });
    setPage(1);
  };

  const columns: ColumnDef<ErrorMessageRow>[] = [
    {
      id: 'key',
      header: '消息键 / 错误码',
      cell: ({ row }) => (
        <span className="flex min-w-32 flex-col break-all">
          <span className="font-mono text-xs">{row.original.messageKey}</span>
          <span className="font-mono text-xs text-muted-foreground">{row.original.code}</span>
        </span>
      ),
    },
    {
      id: 'http',
      header: 'HTTP',
      cell: ({ row }) => (
        <Badge variant={row.original.httpStatus >= 500 ? 'destructive' : 'outline'}>
          {row.original.httpStatus}
        </Badge>
      ),
    },
    {
      id: 'default',
      header: '代码默认文案',
      cell: ({ row }) => <span className="block min-w-32">{row.original.defaultMessage}</span>,
    },
    {
      id: 'effective',
      header: '当前生效文案',
      cell: ({ row }) => (
        <span className={cn('block min-w-32', row.original.customized && 'font-semibold text-primary')}>
          {row.original.effectiveMessage}
        </span>
      ),
    },
    {
      id: 'state',
      header: '覆盖状态 / 更新时间',
      cell: ({ row }) => (
        // The time sits under the state, so the row keeps room for its actions.
        <span className="flex flex-col items-start gap-1">
          <span className="flex items-center gap-1">
            <Badge variant={row.original.customized ? 'default' : 'secondary'}>
              {row.original.customized ? '已覆盖' : '代码默认'}
            </Badge>
            <span className="text-xs text-muted-foreground">{`v${row.original.version}`}</span>
          </span>
          <span className="text-xs whitespace-nowrap text-muted-foreground">
            {row.original.updatedAtBusiness ? formatDateTime(row.original.updatedAtBusiness) : '—'}
          </span>
        </span>
      ),
    },
    {
      id: 'actions',
      header: '操作',
      cell: ({ row }) => (
        // Stacked, so the three never run past the table's edge.
        <span className="flex flex-col items-start gap-1">
          <Button
            variant="outline"
            size="sm"
            onPress={() => setDialog({ kind: 'edit', key: row.original.messageKey })}
          >
            {canManage ? '编辑' : '查看'}
          </Button>
          <Button
            variant="ghost"
            size="sm"
            onPress={() => setDialog({ kind: 'history', key: row.original.messageKey })}
          >
            变更历史
          </Button>
          {canManage && row.original.customized && (
            <Button
              variant="ghost"
              size="sm"
              onPress={() => setDialog({ kind: 'reset', key: row.original.messageKey })}
            >
              恢复默认
            </Button>
          )}
        </span>
      ),
    },
  ];

  return (
    <section aria-label="错误提示中心" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="错误提示中心"
        description="按业务分类维护三端生效的安全中文提示；仅覆盖文案，不改变错误码、HTTP 状态、权限或业务规则。"
        actions={
          <Button
            variant="outline"
            onPress={() => {
              void queryClient.invalidateQueries({ queryKey: errorMessageKeys.types });
              void queryClient.invalidateQueries({ queryKey: ['error-messages'] });
            }}
          >
            <RefreshCw
              data-icon="inline-start"
              className={cn((types.isFetching || messages.isFetching) && 'animate-spin')}
            />
            刷新目录
          </Button>
        }
      />
      <div className="grid min-h-0 grid-cols-[18rem_minmax(0,1fr)] gap-4">
        <aside aria-label="错误分类" className="flex flex-col gap-2 rounded-lg border p-3">
          <div className="flex items-center gap-1">
            <Input
              aria-label="搜索分类"
              placeholder="搜索分类名称或编码"
              value={typeSearch}
              onChange={(event) => setTypeSearch(event.target.value)}
            />
            {typeSearch && (
              <Button variant="ghost" size="icon" aria-label="清除搜索" onPress={() => setTypeSearch('')}>
                <X />
              </Button>
            )}
          </div>
          <p className="text-xs text-muted-foreground">{`共 ${totals.total} 条错误提示 · 已覆盖 ${totals.customized}`}</p>
          <ul className="flex flex-col gap-1">
            {shownTypes.length === 0 && (
              <li className="p-2 text-sm text-muted-foreground">没有匹配的错误分类</li>
            )}
            {shownTypes.map((t) => (
              <li key={t.type}>
                <button
                  type="button"
                  aria-current={t.type === selectedType}
                  onClick={() => {
                    setChosenType(t.type);
                    setPage(1);
                  }}
                  className={cn(
                    'flex w-full flex-col rounded-md border p-2 text-left text-sm hover:bg-accent',
                    t.type === selectedType && 'border-primary bg-accent',
                  )}
                >
                  <span className="flex items-center justify-between font-medium">
                    {t.name}
                    <span className="text-xs tabular-nums text-muted-foreground">{`${t.customized}/${t.total}`}</span>
                  </span>
                  <span className="text-xs text-muted-foreground">
                    <DictionaryLabel code="ERROR_MESSAGE_TYPE" value={t.type} />
                    {` · ${t.type}`}
                  </span>
                  <span className="text-xs text-muted-foreground">{t.description}</span>
                </button>
              </li>
            ))}
          </ul>
          <p className="text-xs text-muted-foreground">每次仅按需加载当前分类，避免全量目录常驻浏览器。</p>
        </aside>
        <div className="flex min-h-0 flex-col gap-3">
          <div className="flex flex-wrap items-center gap-2">
            <Input
              aria-label="关键字"
              className="w-72"
              maxLength={100}
              placeholder="错误码、消息键、默认文案或覆盖文案"
              value={keywordDraft}
              onChange={(event) => setKeywordDraft(event.target.value)}
              onKeyDown={(event) => event.key === 'Enter' && apply()}
            />
            <TreeSelect
              aria-label="覆盖状态"
              className="w-40"
              options={overrideOptions}
              value={filterDraft}
              onValueChange={(value) => setFilterDraft((value ?? 'ALL') as OverrideFilter)}
            />
            <ListSearchActions
              onSearch={apply}
              onReset={() => {
                setKeywordDraft('');
                setFilterDraft('ALL');
                setApplied({ keyword: '', filter: 'ALL' });
                setPage(1);
              }}
            />
          </div>
          <div className="flex min-h-0 flex-col rounded-lg border">
            <ListQueryState
              isPending={selectedType !== null && messages.isPending}
              error={messages.error}
              readingText="正在读取当前分类…"
              failureText="错误提示读取失败"
              onRetry={() => void messages.refetch()}
            >
              <DataTable
                ariaLabel="错误提示"
                columns={columns}
                data={messages.data?.items ?? []}
                emptyText="当前筛选条件下暂无错误提示"
                getRowId={(row) => row.messageKey}
              />
              <PaginationFooter
                id="error-messages"
                noun="条提示"
                total={messages.data?.total ?? 0}
                page={messages.data?.page ?? page}
                pageSize={pageSize}
                pageCount={messages.data?.totalPages ?? 0}
                isFetching={messages.isFetching}
                requestId={messages.data?.requestId}
                onPageChange={setPage}
                onPageSizeChange={(size) => {
                  setPageSize(size);
                  setPage(1);
                }}
              />
            </ListQueryState>
          </div>
        </div>
      </div>
      {dialog?.kind === 'edit' && (
        <EditMessageDialog messageKey={dialog.key} canManage={canManage} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === 'reset' && (
        <ResetMessageDialog messageKey={dialog.key} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === 'history' && (
        <HistoryDialog messageKey={dialog.key} onClose={() => setDialog(null)} />
      )}
    </section>
  );
}
