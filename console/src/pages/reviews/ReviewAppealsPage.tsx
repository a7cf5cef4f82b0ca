// 评价申诉: providers' appeals against reviews, pending ones oldest first.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { GavelIcon, RefreshCwIcon } from 'lucide-react';
import { Link } from 'react-router';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { PageHeader } from '@/components/ui/page-header';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionarySelect } from '@/dictionaries';
import { formatDateTime } from '@/lib/format';
import { useClampPage, useListPage } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import { orderDetailPath } from '@/pages/orders/order-statuses';
import { ReviewAppealDecisionDialog } from './ReviewDialogs';
import { reviewKeys, reviews } from './reviews-api';
import {
  APPEAL_STATUSES,
  appealListQuery,
  DEFAULT_APPEAL_FILTERS,
  resolvedSummary,
  type AppealFilters,
} from './reviews-model';
import type { ReviewAppealRecord } from './review-types';
import { AppealStatusBadge, failureText, ListState, ToneBadge } from './review-parts';

function ResultCell({ appeal }: { appeal: ReviewAppealRecord }) {
  if (appeal.status === 'PENDING') return <span className="text-sm text-muted-foreground">尚未处理</span>;
  const summary = resolvedSummary(appeal);
  return (
    <span className="flex min-w-0 flex-col gap-1 text-xs">
      <ToneBadge code="REVIEW_APPEAL_ACTION" value={appeal.appliedAction || 'NONE'} tone="grey" />
      <span className="line-clamp-2 break-words">{appeal.decisionReason || '未记录裁决原因'}</span>
      {summary && <span className="line-clamp-2 break-words">{`处理后：${summary}`}</span>}
      <span className="text-muted-foreground">
        {`${appeal.decidedByNameSnapshot || '未知处理人'} · ${formatDateTime(appeal.decidedAt)}`}
      </span>
    </span>
  );
}

export function ReviewAppealsPage() {
  const permissions = usePermissions();
  const canModerate = permissions.has('review.moderate');
  const canOpenOrder = permissions.has('order.read');
  const list = useListPage<AppealFilters>({
    defaultFilters: DEFAULT_APPEAL_FILTERS,
    normalize: appealListQuery,
  });
  const query = useQuery({
    queryKey: reviewKeys.appealList(list.applied, list.page, list.pageSize),
    queryFn: ({ signal }) =>
      reviews.reviewAppealsList({ ...list.applied, page: list.page, pageSize: list.pageSize }, signal),
  });
  useClampPage(query.data?.pageCount, list.page, list.setPage);
  const [deciding, setDeciding] = useState<{ appeal: ReviewAppealRecord; serial: number } | null>(null);
  const edit = (patch: Partial<AppealFilters>) => list.setDraft((current) => ({ ...current, ...patch }));

  const columns: ColumnDef<ReviewAppealRecord>[] = [
    {
      id: 'appealNo',
      header: '申诉编号',
      meta: { headerClassName: 'w-[155px]' },
      cell: ({ row: { original: appeal } }) => (
        <span className="flex flex-col">
          <span className="font-mono text-xs font-medium">{appeal.appealNo}</span>
          <span className="text-xs text-muted-foreground">{`#${appeal.appealIndex ?? 1}`}</span>
        </span>
      ),
    },
    {
      id: 'order',
      header: '订单',
      meta: { headerClassName: 'w-[155px]' },
      cell: ({ row: { original: appeal } }) => {
        const order = appeal.review?.order;
        if (!order?.orderNo) return <span className="text-muted-foreground">—</span>;
        if (canOpenOrder && order.documentId)
          return (
            <Link
              to={orderDetailPath(order.documentId)}
              className="font-mono text-[13px] font-medium text-foreground underline decoration-primary/50 underline-offset-4 hover:text-primary"
            >
              {order.orderNo}
            </Link>
          );
        return <span className="font-mono text-xs">{order.orderNo}</span>;
      },
    },
    {
      id: 'provider',
      header: '打手',
      meta: { headerClassName: 'w-[155px]' },
      cell: ({ row: { original: appeal } }) => (
        <span className="flex min-w-0 flex-col">
          <span className="truncate font-medium">{appeal.serviceProvider?.displayName || '—'}</span>
          <span className="font-mono text-xs text-muted-foreground">
            {appeal.serviceProvider?.serviceProviderNo || '—'}
          </span>
        </span>
      ),
    },
    {
      id: 'claim',
      header: '诉求与原因',
      meta: { headerClassName: 'w-[250px]' },
      cell: ({ row: { original: appeal } }) => (
        <span className="flex min-w-0 flex-col gap-1">
          {appeal.expectedAction ? (
            <ToneBadge code="REVIEW_APPEAL_ACTION" value={appeal.expectedAction} tone="amber" />
          ) : (
            <span className="text-xs text-muted-foreground">未说明诉求</span>
          )}
          <span className="line-clamp-2 text-sm break-words">{appeal.reason}</span>
        </span>
      ),
    },
    {
      id: 'original',
      header: '原评价',
      meta: { headerClassName: 'w-[135px]' },
      cell: ({ row: { original: appeal } }) => (
        <span className="flex min-w-0 flex-col gap-0.5 text-xs">
          <span className="font-medium">{`${appeal.originalRatingSnapshot ?? '—'} 星`}</span>
          <span className="line-clamp-2 break-words text-muted-foreground">
            {appeal.originalContentSnapshot || '无文字'}
          </span>
        </span>
      ),
    },
    {
      id: 'result',
      header: '处理结果',
      meta: { headerClassName: 'w-[250px]' },
      cell: ({ row }) => <ResultCell appeal={row.original} />,
    },
    {
      id: 'status',
      header: '状态 / 版本',
      meta: { headerClassName: 'w-[110px]' },
      cell: ({ row: { original: appeal } }) => (
        <span className="flex flex-col items-start gap-1">
          <AppealStatusBadge status={appeal.status} />
          <span className="font-mono text-xs text-muted-foreground">{`v${appeal.version}`}</span>
        </span>
      ),
    },
    {
      id: 'submittedAt',
      header: '提交时间',
      meta: { headerClassName: 'w-[145px]' },
      cell: ({ row }) => (
        <span className="text-xs tabular-nums">{formatDateTime(row.original.submittedAt)}</span>
      ),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[95px]' },
      cell: ({ row: { original: appeal } }) =>
        canModerate && appeal.status === 'PENDING' ? (
          <TooltipTrigger>
            <Button
              variant="ghost"
              size="icon"
              className="size-8"
              aria-label="处理评价申诉"
              onPress={() => setDeciding((current) => ({ appeal, serial: (current?.serial ?? 0) + 1 }))}
            >
              <GavelIcon />
            </Button>
            <TooltipContent>处理申诉</TooltipContent>
          </TooltipTrigger>
        ) : null,
    },
  ];

  return (
    <section aria-label="评价申诉" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="评价申诉"
        description="按最早提交优先处理评价申诉，成立后同步更新评分与成长值。"
        actions={
          <TooltipTrigger>
            <Button
              variant="outline"
              size="icon"
              aria-label="刷新评价申诉"
              onPress={() => void query.refetch()}
            >
              <RefreshCwIcon className={cn(query.isFetching && 'animate-spin motion-reduce:animate-none')} />
            </Button>
            <TooltipContent>刷新当前列表</TooltipContent>
          </TooltipTrigger>
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FormField id="appeal-filter-provider" label="打手编号" className="w-48">
          <Input
            id="appeal-filter-provider"
            placeholder="输入 D 开头打手编号"
            value={list.draft.serviceProviderNo}
            onChange={(event) => edit({ serviceProviderNo: event.target.value })}
          />
        </FormField>
        <FormField id="appeal-filter-status" label="申诉状态" className="w-40">
          <DictionarySelect
            id="appeal-filter-status"
            aria-label="申诉状态"
            code="REVIEW_APPEAL_STATUS"
            prependOptions={[{ value: 'ALL', label: '全部状态' }]}
            values={APPEAL_STATUSES}
            value={list.draft.status}
            onValueChange={(value) => edit({ status: value ?? 'ALL' })}
          />
        </FormField>
        <Button onPress={() => list.search(() => void query.refetch())}>查询</Button>
        <Button variant="outline" onPress={() => list.reset(() => void query.refetch())}>
          重置
        </Button>
        <p className="text-sm text-muted-foreground">待处理申诉按提交时间升序返回</p>
      </div>
      <div className="flex min-h-0 flex-col rounded-lg border">
        {query.isPending && !query.isError ? (
          <ListState>正在读取申诉…</ListState>
        ) : query.isError ? (
          <ListState tone="error">{failureText(query.error, '申诉读取失败')}</ListState>
        ) : (
          <DataTable
            ariaLabel="评价申诉列表"
            columns={columns}
            data={query.data?.items ?? []}
            emptyText="当前筛选条件下暂无评价申诉"
            getRowId={(row) => row.documentId}
            tableClassName="table-fixed min-w-[1450px]"
          />
        )}
        <PaginationFooter
          id="review-appeals"
          noun="个申诉"
          total={query.data?.total ?? 0}
          page={list.page}
          pageSize={list.pageSize}
          pageCount={query.data?.pageCount ?? 0}
          isFetching={query.isFetching}
          requestId={query.data?.requestId}
          onPageChange={list.setPage}
          onPageSizeChange={list.setPageSize}
        />
      </div>
      {deciding && (
        <ReviewAppealDecisionDialog
          key={deciding.serial}
          appeal={deciding.appeal}
          onClose={() => setDeciding(null)}
        />
      )}
    </section>
  );
}
