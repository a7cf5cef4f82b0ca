// 评价列表: reviews with their moderation, and the review window reset.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { EyeIcon, EyeOffIcon, RefreshCwIcon, Trash2Icon } from 'lucide-react';
import { useNavigate } from 'react-router';
import type { PagedResult } from '@/api/envelope';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
import { DateTimeRangePicker } from '@/components/ui/date-picker';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { PageHeader } from '@/components/ui/page-header';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionarySelect } from '@/dictionaries';
import { formatDateTime } from '@/lib/format';
import { useClampPage, useListPage } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import { orderDetailPath } from '@/pages/orders/order-statuses';
import { ReviewCommandDialog, ReviewWindowResetDialog } from './ReviewDialogs';
import { reviewKeys, reviews } from './reviews-api';
import {
  DEFAULT_REVIEW_FILTERS,
  isRangeInverted,
  moderationActions,
  moderationTitles,
  REVIEW_STATUSES,
  reviewListQuery,
  reviewOrderNo,
  type ModerationKind,
  type ReviewFilters,
} from './reviews-model';
import type { ReviewRecord } from './review-types';
import { failureText, ListState, RatingStars, StatusBadge } from './review-parts';

export { RatingStars, StatusBadge } from './review-parts';

const ratingOptions = [
  { value: 'ALL', label: '全部星级' },
  ...[5, 4, 3, 2, 1].map((n) => ({ value: String(n), label: `${n} 星` })),
];

const actionIcons = { hide: EyeOffIcon, restore: EyeIcon, delete: Trash2Icon } as const;
const actionTooltips: Record<ModerationKind, string> = {
  hide: '隐藏评价',
  restore: '恢复公开',
  delete: '软删除',
};

export interface ReviewTableProps {
  query: { isPending: boolean; isError: boolean; error: unknown; data?: PagedResult<ReviewRecord> };
  canModerate: boolean;
  canOpenOrder: boolean;
  onOpenOrder: (orderId: string) => void;
  onCommand: (kind: ModerationKind, review: ReviewRecord) => void;
}

export function ReviewTable({ query, canModerate, canOpenOrder, onOpenOrder, onCommand }: ReviewTableProps) {
  if (query.isPending && !query.isError) return <ListState>正在读取评价…</ListState>;
  if (query.isError) return <ListState tone="error">{failureText(query.error, '评价读取失败')}</ListState>;
  const columns: ColumnDef<ReviewRecord>[] = [
    {
      id: 'order',
      header: '订单',
      meta: { headerClassName: 'w-[175px]' },
      cell: ({ row: { original: review } }) => {
        const number = reviewOrderNo(review);
        const orderId = review.orderId || review.order?.documentId;
        if (!number) return <span className="text-muted-foreground">订单编号暂不可用</span>;
        if (canOpenOrder && orderId)
          return (
            <Button
              variant="link"
              size="sm"
              className="h-auto px-0 font-mono text-[13px] font-medium text-foreground underline decoration-primary/50 hover:text-primary dark:text-foreground"
              aria-label={`查看订单详情: ${number}`}
              onPress={() => onOpenOrder(orderId)}
            >
              {number}
            </Button>
          );
        return <span className="font-mono text-xs">{number}</span>;
      },
    },
    {
      id: 'provider',
      header: '打手',
      meta: { headerClassName: 'w-[195px]' },
      cell: ({ row: { original: review } }) => {
        const number = review.serviceProvider?.serviceProviderNo;
        return (
          <span className="flex min-w-0 flex-col">
            <span className="truncate font-medium">{review.serviceProvider?.displayName || '—'}</span>
            {number ? (
              <TooltipTrigger>
                <Button
                  variant="ghost"
                  size="xs"
                  className="h-auto w-fit px-0 font-mono text-xs text-muted-foreground"
                >
                  {number}
                </Button>
                <TooltipContent>{`打手编号: ${number}`}</TooltipContent>
              </TooltipTrigger>
            ) : (
              <span className="text-xs text-muted-foreground">—</span>
            )}
          </span>
        );
      },
    },
    {
      id: 'owner',
      header: '老板',
      meta: { headerClassName: 'w-[165px]' },
      cell: ({ row: { original: review } }) => {
        const nickname = review.owner?.nickname;
        return (
          <span className="flex min-w-0 flex-col gap-0.5">
            <span className="flex min-w-0 items-center gap-1.5">
              <TooltipTrigger>
                <Button variant="ghost" size="xs" className="h-auto min-w-0 truncate px-0 font-medium">
                  {nickname || '—'}
                </Button>
                <TooltipContent>{nickname || '未知老板'}</TooltipContent>
              </TooltipTrigger>
              {review.isAnonymous && (
                <span className="shrink-0 rounded-full border px-1.5 text-[11px] leading-4 text-muted-foreground">
                  匿名
                </span>
              )}
            </span>
            <span className="font-mono text-xs text-muted-foreground">
              {review.owner?.ownerNo ? `#${review.owner.ownerNo}` : '—'}
            </span>
          </span>
        );
      },
    },
    {
      id: 'rating',
      header: '评分',
      meta: { headerClassName: 'w-[130px]' },
      cell: ({ row }) => <RatingStars rating={row.original.rating} />,
    },
    {
      id: 'content',
      header: '评价内容',
      meta: { headerClassName: 'w-[240px]' },
      cell: ({ row: { original: review } }) =>
        review.content ? (
          <span className="line-clamp-2 text-sm break-words">{review.content}</span>
        ) : (
          <span className="text-sm text-muted-foreground">未填写文字评价</span>
        ),
    },
    {
      id: 'status',
      header: '状态',
      meta: { headerClassName: 'w-[95px]' },
      cell: ({ row }) => <StatusBadge status={row.original.status} />,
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
      meta: { headerClassName: 'w-[110px]' },
      cell: ({ row: { original: review } }) =>
        canModerate ? (
          <span className="flex items-center gap-1">
            {moderationActions(review.status).map((kind) => {
              const Icon = actionIcons[kind];
              return (
                <TooltipTrigger key={kind}>
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label={moderationTitles[kind]}
                    className={cn('size-8', kind === 'delete' && 'text-destructive')}
                    onPress={() => onCommand(kind, review)}
                  >
                    <Icon />
                  </Button>
                  <TooltipContent>{actionTooltips[kind]}</TooltipContent>
                </TooltipTrigger>
              );
            })}
          </span>
        ) : null,
    },
  ];
  return (
    <DataTable
      ariaLabel="评价列表"
      columns={columns}
      data={query.data?.items ?? []}
      emptyText="当前筛选条件下暂无评价"
      getRowId={(row) => row.documentId}
      tableClassName="table-fixed min-w-[1255px]"
    />
  );
}

export function ReviewListPage() {
  const permissions = usePermissions();
  const navigate = useNavigate();
  const canModerate = permissions.has('review.moderate');
  const canOpenOrder = permissions.has('order.read');
  const canReset = permissions.has('review.window.reset') && canOpenOrder;
  const list = useListPage<ReviewFilters>({
    defaultFilters: DEFAULT_REVIEW_FILTERS,
    normalize: reviewListQuery,
  });
  const inverted = isRangeInverted(list.draft.from, list.draft.to);
  const appliedValid =
    typeof list.applied.from !== 'string' ||
    typeof list.applied.to !== 'string' ||
    list.applied.from <= list.applied.to;
  const query = useQuery({
    queryKey: reviewKeys.reviewList(list.applied, list.page, list.pageSize),
    queryFn: ({ signal }) =>
      reviews.reviewList({ ...list.applied, page: list.page, pageSize: list.pageSize }, signal),
    enabled: appliedValid,
  });
  useClampPage(query.data?.pageCount, list.page, list.setPage);
  const [command, setCommand] = useState<{
    kind: ModerationKind;
    review: ReviewRecord;
    serial: number;
  } | null>(null);
  const [resetting, setResetting] = useState(false);
  const edit = (patch: Partial<ReviewFilters>) => list.setDraft((current) => ({ ...current, ...patch }));

  return (
    <section aria-label="评价列表" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="评价列表"
        description="评价审核会同步影响打手公开评分与成长值；隐藏可恢复，软删除永久留档。"
        actions={
          <>
            {canReset && (
              <Button variant="outline" onPress={() => setResetting(true)}>
                重置评价期限
              </Button>
            )}
            <TooltipTrigger>
              <Button
                variant="outline"
                size="icon"
                aria-label="刷新评价列表"
                onPress={() => void query.refetch()}
              >
                <RefreshCwIcon
                  className={cn(query.isFetching && 'animate-spin motion-reduce:animate-none')}
                />
              </Button>
              <TooltipContent>刷新当前列表</TooltipContent>
            </TooltipTrigger>
          </>
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FormField id="review-filter-provider" label="打手编号" className="w-48">
          <Input
            id="review-filter-provider"
            placeholder="输入 D 开头打手编号"
            value={list.draft.serviceProviderNo}
            onChange={(event) => edit({ serviceProviderNo: event.target.value })}
          />
        </FormField>
        <FormField id="review-filter-rating" label="星级" className="w-36">
          <TreeSelect
            id="review-filter-rating"
            aria-label="星级"
            options={ratingOptions}
            value={list.draft.rating}
            onValueChange={(value) => edit({ rating: value ?? 'ALL' })}
          />
        </FormField>
        <FormField id="review-filter-status" label="评价状态" className="w-40">
          <DictionarySelect
            id="review-filter-status"
            aria-label="评价状态"
            code="REVIEW_STATUS"
            prependOptions={[{ value: 'ALL', label: '全部状态' }]}
            values={REVIEW_STATUSES}
            value={list.draft.status}
            onValueChange={(value) => edit({ status: value ?? 'ALL' })}
          />
        </FormField>
        <FormField id="review-filter-range" label="提交时间范围" className="w-96">
          <DateTimeRangePicker
            id="review-filter-range"
            aria-label="提交时间范围"
            startLabel="提交时间从"
            endLabel="提交时间至"
            invalid={inverted}
            value={{ start: list.draft.from, end: list.draft.to }}
            onChange={(range) => edit({ from: range.start, to: range.end })}
          />
        </FormField>
        <Button isDisabled={inverted} onPress={() => list.search(() => void query.refetch())}>
          查询
        </Button>
        <Button variant="outline" onPress={() => list.reset(() => void query.refetch())}>
          重置
        </Button>
        {inverted && (
          <p role="alert" className="basis-full text-sm text-destructive">
            结束时间不能早于开始时间
          </p>
        )}
      </div>
      <div className="flex min-h-0 flex-col rounded-lg border">
        <ReviewTable
          query={query}
          canModerate={canModerate}
          canOpenOrder={canOpenOrder}
          onOpenOrder={(orderId) => void navigate(orderDetailPath(orderId))}
          onCommand={(kind, review) =>
            setCommand((current) => ({ kind, review, serial: (current?.serial ?? 0) + 1 }))
          }
        />
        <PaginationFooter
          id="review-list"
          noun="条评价"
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
      {command && (
        <ReviewCommandDialog
          key={command.serial}
          kind={command.kind}
          review={command.review}
          onClose={() => setCommand(null)}
        />
      )}
      {resetting && <ReviewWindowResetDialog onClose={() => setResetting(false)} />}
    </section>
  );
}
