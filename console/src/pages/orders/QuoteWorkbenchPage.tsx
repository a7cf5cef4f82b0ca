// The quote workbench: custom orders waiting for a price, and the quote commands on them.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { History, Repeat2 } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { DictionaryBadge } from '@/dictionaries';
import { useClampPage, useListPage, type PagedResult } from '@/lib/list-page';
import { usePermissions } from '@/permissions/permission-store';
import { ListRefresh, PagedOrderTable, TextFilter } from './OrderListFrame';
import type { OrderListRow } from './OrderListTable';
import { quoteOperations, quoteQueryKeys } from './quote-api';
import { type QuoteCommandKind, readQuoteSummary } from './quote-model';
import { QuoteCommandDialog } from './QuoteCommandDialog';

interface QuoteDraft {
  [field: string]: unknown;
  gameId: string;
  serviceTypeId: string;
  designatedServiceProviderNo: string;
}

const emptyDraft: QuoteDraft = { gameId: '', serviceTypeId: '', designatedServiceProviderNo: '' };

// Sent as typed; an empty field is left out.
function normalizeQuoteDraft(draft: QuoteDraft): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of ['gameId', 'serviceTypeId', 'designatedServiceProviderNo'] as const) {
    if (draft[key] !== '') out[key] = draft[key];
  }
  return out;
}

const FILTERS = [
  { key: 'gameId', label: '游戏 ID', placeholder: '输入游戏文档 ID' },
  { key: 'serviceTypeId', label: '服务类型 ID', placeholder: '输入服务类型文档 ID' },
  { key: 'designatedServiceProviderNo', label: '指定打手编号', placeholder: '输入 D 开头打手编号' },
] as const;

interface OpenCommand {
  kind: QuoteCommandKind;
  row: OrderListRow | null;
}

export function QuoteWorkbenchPage() {
  const permissions = usePermissions();
  const canManage = permissions.has('quote.manage');
  const canReprice = permissions.has('quote.price.manage');
  const list = useListPage<QuoteDraft>({ defaultFilters: emptyDraft, normalize: normalizeQuoteDraft });
  const { draft, setDraft, applied, page, pageSize } = list;
  const queue = useQuery({
    queryKey: quoteQueryKeys.pending(applied, page, pageSize),
    queryFn: ({ signal }) =>
      quoteOperations.quotesPending(
        { ...(applied as Record<string, string>), page, pageSize },
        signal,
      ) as Promise<PagedResult<OrderListRow>>,
    enabled: canManage,
  });
  useClampPage(queue.data?.pageCount, page, list.setPage);
  const [open, setOpen] = useState<OpenCommand | null>(null);

  return (
    <section aria-label="报价工作台" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="报价工作台"
        description="处理待估价自定义订单；重报和恢复均创建新版本，保留完整历史链路。"
        actions={
          <>
            {canManage && (
              <Button variant="outline" onPress={() => setOpen({ kind: 'replace', row: null })}>
                <Repeat2 data-icon="inline-start" />
                重新报价
              </Button>
            )}
            {canReprice && (
              <Button variant="outline" onPress={() => setOpen({ kind: 'restore', row: null })}>
                <History data-icon="inline-start" />
                恢复报价
              </Button>
            )}
            <ListRefresh
              label="刷新报价队列"
              tooltip="刷新报价队列"
              // Without the queue's permission there is nothing to refresh.
              query={canManage ? queue : { isFetching: true, refetch: () => undefined }}
            />
          </>
        }
      />
      <form
        className="flex flex-wrap items-end gap-2"
        onSubmit={(event) => event.preventDefault()}
        aria-label="筛选条件"
      >
        {FILTERS.map((filter) => (
          <TextFilter
            key={filter.key}
            id={`quote-filter-${filter.key}`}
            label={filter.label}
            placeholder={filter.placeholder}
            value={draft[filter.key]}
            onChange={(value) => setDraft({ ...draft, [filter.key]: value })}
          />
        ))}
        <ListSearchActions
          isFetching={queue.isFetching}
          onSearch={() => list.search(() => void queue.refetch())}
          onReset={() => list.reset(() => void queue.refetch())}
        />
      </form>
      <PagedOrderTable
        query={
          canManage ? queue : { ...queue, isPending: false, isError: false, error: null, data: undefined }
        }
        footerId="quote-workbench"
        noun="个待报价订单"
        paging={list}
        emptyText={canManage ? '当前没有待估价订单' : '当前账号没有待报价队列读取权限'}
        renderStatusDetails={(row) => {
          const quote = readQuoteSummary(row);
          return quote ? (
            <span className="flex items-center gap-1 text-xs whitespace-nowrap text-muted-foreground">
              最新报价 v{quote.version}
              <DictionaryBadge code="QUOTE_STATUS" value={quote.status} />
            </span>
          ) : null;
        }}
        renderActions={(row) => (
          <>
            {canManage && (
              <>
                <Button size="sm" onPress={() => setOpen({ kind: 'submit', row })}>
                  报价
                </Button>
                <Button
                  size="sm"
                  variant="outline"
                  aria-label={`取消订单 ${row.orderNo}`}
                  onPress={() => setOpen({ kind: 'cancel', row })}
                >
                  取消
                </Button>
              </>
            )}
            {canReprice && (
              <Button
                size="sm"
                variant="outline"
                aria-label={`恢复订单 ${row.orderNo} 的历史报价`}
                onPress={() => setOpen({ kind: 'restore', row })}
              >
                恢复
              </Button>
            )}
          </>
        )}
      />
      {open && (
        <QuoteCommandDialog
          key={`${open.kind}|${open.row?.documentId ?? ''}`}
          kind={open.kind}
          row={open.row}
          onOpenChange={(isOpen) => {
            if (!isOpen) setOpen(null);
          }}
        />
      )}
    </section>
  );
}
