// The operator's own inbox in the notification centre: personal notifications and the
// announcements in force, over the same calls as the header's bell. Texts render only as text.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { CheckCheck, RefreshCw } from 'lucide-react';
import { useNavigate } from 'react-router';
import { serverNow } from '@/api/client';
import { Button } from '@/components/ui/button';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { NotificationSummary } from '@/components/ui/notification-summary';
import { RelativeTime } from '@/components/ui/relative-time';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionaryBadge, DictionaryLabel, DictionarySelect } from '@/dictionaries';
import { formatDateTime } from '@/lib/format';
import { useClampPage, useFingerprintedIdempotencyKey } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import {
  listNotifications,
  markAllNotificationsRead,
  markNotificationRead,
  notificationOrderPath,
  opensOrder,
  type NotificationRow,
} from '@/realtime/notification-calls';
import { realtimeQueryKeys } from '@/realtime/query-keys';
import { PagedList } from './PagedList';
import {
  emptyInboxFilter,
  inboxListQuery,
  resourceBusinessNoLabel,
  type InboxFilter,
} from './notification-inbox-model';

const readOptions = [
  { value: 'ALL', label: '全部通知' },
  { value: 'UNREAD', label: '仅未读' },
];

function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/** The inbox list of the applied filter and page; the page reads its unread count too. */
export function useInboxList(filter: InboxFilter, page: number, pageSize: number, enabled: boolean) {
  return useQuery({
    queryKey: [...realtimeQueryKeys.notifications, filter, page, pageSize],
    queryFn: ({ signal }) => listNotifications(inboxListQuery(filter, page, pageSize), signal),
    enabled,
    refetchInterval: 60_000,
    meta: { suppressGlobalError: true },
  });
}

export type InboxList = ReturnType<typeof useInboxList>;

export interface NotificationInboxProps {
  list: InboxList;
  applied: InboxFilter;
  onApply: (filter: InboxFilter) => void;
  page: number;
  pageSize: number;
  setPage: (page: number) => void;
  setPageSize: (size: number) => void;
}

export function NotificationInbox({
  list,
  applied,
  onApply,
  page,
  pageSize,
  setPage,
  setPageSize,
}: NotificationInboxProps) {
  const [draft, setDraft] = useState<InboxFilter>(applied);
  const [markingAll, setMarkingAll] = useState(false);
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  useClampPage(list.data?.pageCount, page, setPage);
  const unreadCount = list.data?.unreadCount ?? 0;

  const markOne = useMutation({
    mutationFn: (id: string) => markNotificationRead(id),
    meta: { suppressGlobalError: true },
    onSuccess: () => void queryClient.invalidateQueries({ queryKey: realtimeQueryKeys.notifications }),
    onError: (error) => messageBus.error(failureText(error, '通知标记已读失败')),
  });
  const marking = (row: NotificationRow) => markOne.isPending && markOne.variables === row.notificationId;

  const columns: ColumnDef<NotificationRow>[] = [
    {
      id: 'state',
      header: '状态',
      cell: ({ row }) => (
        <span className="flex items-center gap-1.5 text-xs whitespace-nowrap">
          <span
            aria-hidden="true"
            className={cn('size-2 rounded-full', row.original.read ? 'bg-muted-foreground/30' : 'bg-primary')}
          />
          {row.original.read ? '已读' : '未读'}
        </span>
      ),
    },
    {
      id: 'content',
      header: '通知内容',
      cell: ({ row }) => (
        <span className="flex max-w-md min-w-0 flex-col gap-0.5">
          <span className="flex items-center gap-1.5">
            <span className={cn('min-w-0 truncate', !row.original.read && 'font-semibold')}>
              {row.original.title}
            </span>
            <DictionaryBadge code="NOTIFICATION_KIND" value={row.original.kind} variant="outline" />
          </span>
          <NotificationSummary item={row.original} />
        </span>
      ),
    },
    {
      id: 'category',
      header: '分类 / 类型',
      cell: ({ row }) => <DictionaryLabel code="NOTIFICATION_CATEGORY" value={row.original.category} />,
    },
    {
      id: 'resource',
      header: '关联资源',
      cell: ({ row }) => (
        <span className="flex flex-col text-xs">
          <span>{row.original.resourceLabel || '无关联业务'}</span>
          <span className="text-muted-foreground">{resourceBusinessNoLabel(row.original)}</span>
        </span>
      ),
    },
    {
      id: 'priority',
      header: '优先级',
      cell: ({ row }) => (
        <DictionaryBadge
          code="NOTIFICATION_PRIORITY"
          value={row.original.priority}
          variant={row.original.priority === 'HIGH' ? 'destructive' : 'outline'}
          className={cn(row.original.priority === 'LOW' && 'text-muted-foreground')}
        />
      ),
    },
    {
      id: 'occurred',
      header: '发生时间',
      cell: ({ row }) => (
        <RelativeTime value={row.original.occurredAt} className="text-xs whitespace-nowrap" />
      ),
    },
    {
      id: 'actions',
      header: '操作',
      cell: ({ row }) => {
        const n = row.original;
        return (
          <span className="flex gap-1">
            {opensOrder(n) && (
              <Button
                variant="outline"
                size="sm"
                onPress={() => {
                  if (!n.read) markOne.mutate(n.notificationId);
                  void navigate(notificationOrderPath(n));
                }}
              >
                打开关联订单
              </Button>
            )}
            {!n.read && (
              <TooltipTrigger>
                <Button
                  variant="ghost"
                  size="sm"
                  isDisabled={marking(n)}
                  onPress={() => markOne.mutate(n.notificationId)}
                >
                  标记通知已读
                </Button>
                <TooltipContent>标记已读</TooltipContent>
              </TooltipTrigger>
            )}
          </span>
        );
      },
    },
  ];

  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <DictionarySelect
          aria-label="通知分类"
          className="w-40"
          code="NOTIFICATION_CATEGORY"
          prependOptions={[{ value: 'ALL', label: '全部分类' }]}
          value={draft.category}
          onValueChange={(v) => setDraft({ ...draft, category: v ?? 'ALL' })}
        />
        <TreeSelect
          aria-label="阅读状态"
          className="w-36"
          options={readOptions}
          value={draft.unread}
          onValueChange={(v) => setDraft({ ...draft, unread: v === 'UNREAD' ? 'UNREAD' : 'ALL' })}
        />
        <ListSearchActions
          onSearch={() => onApply(draft)}
          onReset={() => {
            setDraft(emptyInboxFilter);
            onApply(emptyInboxFilter);
          }}
        />
        {unreadCount > 0 && (
          <Button className="ml-auto" onPress={() => setMarkingAll(true)}>
            <CheckCheck data-icon="inline-start" />
            {`全部已读（${unreadCount}）`}
          </Button>
        )}
        <TooltipTrigger>
          <Button
            variant="outline"
            size="icon"
            className={cn(unreadCount === 0 && 'ml-auto')}
            aria-label="刷新通知中心"
            onPress={() => void list.refetch()}
          >
            <RefreshCw className={cn(list.isFetching && 'animate-spin motion-reduce:animate-none')} />
          </Button>
          <TooltipContent>刷新当前列表</TooltipContent>
        </TooltipTrigger>
      </div>
      <PagedList
        query={list}
        readingText="正在读取通知…"
        failureText="通知读取失败"
        ariaLabel="我的通知"
        columns={columns}
        emptyText="当前筛选条件下暂无通知"
        getRowId={(row) => row.notificationId}
        rowClassName={(row) =>
          cn(!row.read && 'bg-primary/5', row.read && row.category === 'ORDER' && 'opacity-60') || undefined
        }
        footerId="notification-inbox"
        noun="条通知"
        page={page}
        pageSize={pageSize}
        onPageChange={setPage}
        onPageSizeChange={setPageSize}
      />
      {markingAll && <MarkAllReadDialog unreadCount={unreadCount} onClose={() => setMarkingAll(false)} />}
    </div>
  );
}

/** `before` is the server clock's time when the dialog opened, not when it is confirmed. */
export function MarkAllReadDialog({ unreadCount, onClose }: { unreadCount: number; onClose: () => void }) {
  const [before] = useState(() => new Date(serverNow()).toISOString());
  const keyFor = useFingerprintedIdempotencyKey();
  const queryClient = useQueryClient();
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => markAllNotificationsRead(before, keyFor({ before })),
    onSuccess: async (data) => {
      await queryClient.invalidateQueries({ queryKey: realtimeQueryKeys.notifications });
      messageBus.success(`已新增标记 ${data?.updatedCount ?? 0} 条通知为已读`);
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '全部标记已读失败')),
  });
  return (
    <Dialog open onOpenChange={(open) => !open && !run.isPending && onClose()}>
      <DialogContent dismissable={!run.isPending}>
        <DialogHeader>
          <DialogTitle>全部标记为已读</DialogTitle>
          <DialogDescription>{`当前共有 ${unreadCount} 条未读通知`}</DialogDescription>
        </DialogHeader>
        <DialogBody>
          <p className="rounded-md border bg-muted/40 p-3 text-sm">
            {`将标记 ${formatDateTime(before)} 之前的个人通知和当前仍有效的公告为已读。之后到达的新通知不受影响。`}
          </p>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={run.isPending} onPress={() => run.mutate()}>
            确认全部已读
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
