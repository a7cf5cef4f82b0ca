// The first-review queue: completion submissions waiting for the platform's check, oldest first.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
import { DateTimeRangePicker } from '@/components/ui/date-picker';
import { FormField } from '@/components/ui/form-field';
import { ListQueryState, ListSearchActions } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { formatDateTime } from '@/lib/format';
import { TIME_RANGE_END_BEFORE_START, useClampPage, useListPage, type PagedResult } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import { CompletionReviewDialog, PENDING_COMPLETIONS_KEY } from './AcceptanceDialogs';
import {
  emptyPendingCompletionDraft,
  normalizePendingCompletionDraft,
  type CompletionSubmission,
  type PendingCompletionDraft,
} from './acceptance-model';
import { isEndBeforeStart } from './dispatch-model';
import { ListRefresh, TextFilter } from './OrderListFrame';
import { orderOperations } from './orders-api';

export function AcceptancePendingPage() {
  const permissions = usePermissions();
  const list = useListPage<PendingCompletionDraft>({
    defaultFilters: emptyPendingCompletionDraft,
    normalize: normalizePendingCompletionDraft,
  });
  const { draft, setDraft, applied, page, pageSize } = list;
  const pending = useQuery({
    queryKey: [PENDING_COMPLETIONS_KEY, applied, page, pageSize],
    queryFn: ({ signal }) =>
      orderOperations.acceptancePending(
        { ...(applied as Record<string, string>), page, pageSize },
        signal,
      ) as Promise<unknown> as Promise<PagedResult<CompletionSubmission>>,
  });
  useClampPage(pending.data?.pageCount, page, list.setPage);
  const [openId, setOpenId] = useState<string | null>(null);
  const items = pending.data?.items ?? [];
  // The row as the queue last read it, so a refresh shows the newest version.
  const open = items.find((row) => row.documentId === openId) ?? null;
  const rangeInvalid = isEndBeforeStart(draft.from, draft.to);

  const columns: ColumnDef<CompletionSubmission>[] = [
    {
      id: 'order',
      header: '订单 / 完工申请',
      meta: { headerClassName: 'w-[190px] min-w-[190px]' },
      cell: ({ row }) => (
        <span className="flex flex-col">
          <span className="font-mono text-sm">{row.original.orderNo || '—'}</span>
          <span className="font-mono text-xs text-muted-foreground">{row.original.submissionNo}</span>
        </span>
      ),
    },
    {
      id: 'attempt',
      header: '申请次数',
      meta: { headerClassName: 'w-[100px]' },
      cell: ({ row }) => `第 ${row.original.attemptNo} 次`,
    },
    {
      id: 'description',
      header: '完工说明',
      meta: { headerClassName: 'w-[340px] min-w-[340px]' },
      cell: ({ row }) => <span className="line-clamp-2 text-sm">{row.original.description || '—'}</span>,
    },
    {
      id: 'evidence',
      header: '凭证',
      meta: { headerClassName: 'w-[120px]' },
      cell: ({ row }) => `${(row.original.evidence ?? []).length} 个文件`,
    },
    {
      id: 'submittedAt',
      header: '提交时间',
      meta: { headerClassName: 'w-[170px]' },
      cell: ({ row }) => <span className="tabular-nums">{formatDateTime(row.original.submittedAt)}</span>,
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[96px]' },
      cell: ({ row }) => (
        <Button size="sm" variant="outline" onPress={() => setOpenId(row.original.documentId)}>
          查看
        </Button>
      ),
    },
  ];

  return (
    <section aria-label="待平台初验" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="待平台初验"
        description="核验完工说明与交付凭证，通过后进入老板验收，驳回后退回履约。"
        actions={<ListRefresh label="刷新待平台初验" tooltip="刷新当前队列" query={pending} />}
      />
      <form
        className="flex flex-wrap items-end gap-2"
        onSubmit={(event) => event.preventDefault()}
        aria-label="筛选条件"
      >
        <TextFilter
          id="acceptance-provider"
          label="打手编号"
          placeholder="输入 D 开头打手编号"
          value={draft.serviceProviderNo}
          onChange={(value) => setDraft({ ...draft, serviceProviderNo: value })}
        />
        <TextFilter
          id="acceptance-game"
          label="游戏 ID"
          placeholder="输入游戏文档 ID"
          value={draft.gameId}
          onChange={(value) => setDraft({ ...draft, gameId: value })}
        />
        <FormField id="acceptance-submitted" label="提交时间范围">
          <DateTimeRangePicker
            id="acceptance-submitted"
            aria-label="提交时间范围"
            className="w-80"
            startLabel="提交时间从"
            endLabel="提交时间至"
            invalid={rangeInvalid}
            value={{ start: draft.from, end: draft.to }}
            onChange={(range) => setDraft({ ...draft, from: range.start, to: range.end })}
          />
        </FormField>
        <ListSearchActions
          isFetching={pending.isFetching || rangeInvalid}
          onSearch={() => list.search(() => void pending.refetch())}
          onReset={() => list.reset(() => void pending.refetch())}
        />
        {rangeInvalid && (
          <p role="alert" className="self-center text-sm text-destructive">
            {TIME_RANGE_END_BEFORE_START}
          </p>
        )}
      </form>
      <div className="flex min-h-0 flex-col rounded-lg border">
        <ListQueryState
          isPending={pending.isPending}
          error={pending.isError ? { message: pending.error.message } : null}
          readingText="正在读取待验收申请…"
          failureText="待验收申请读取失败"
          onRetry={() => void pending.refetch()}
        >
          <DataTable
            ariaLabel="客服待验收列表"
            columns={columns}
            data={items}
            getRowId={(row) => row.documentId}
            emptyText="当前没有待客服初验的完工申请"
            className={cn(pending.isFetching && 'opacity-80')}
            tableClassName="min-w-[920px]"
          />
        </ListQueryState>
        {!pending.isPending && !pending.isError && (
          <PaginationFooter
            id="acceptance-pending"
            noun="个完工申请"
            total={pending.data?.total ?? 0}
            page={pending.data?.page ?? page}
            pageSize={pageSize}
            pageCount={pending.data?.pageCount ?? 0}
            isFetching={pending.isFetching}
            requestId={pending.data?.requestId}
            onPageChange={list.setPage}
            onPageSizeChange={list.setPageSize}
          />
        )}
      </div>
      <CompletionReviewDialog
        submission={open}
        canAccessFiles={permissions.has('order.sensitive.read')}
        onOpenChange={(isOpen) => !isOpen && setOpenId(null)}
        onQueueRefresh={() => void pending.refetch()}
      />
    </section>
  );
}
