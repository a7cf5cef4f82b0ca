// The header's bell: the unread count and a popover of the ten newest notifications.
import { useRef, useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Bell } from 'lucide-react';
import { useNavigate } from 'react-router';
import { serverNow } from '@/api/client';
import { AnchoredLayer } from '@/components/ui/anchored-layer';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { NotificationSummary } from '@/components/ui/notification-summary';
import { RelativeTime } from '@/components/ui/relative-time';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryBadge } from '@/dictionaries/DictionaryBadge';
import { DictionaryLabel } from '@/dictionaries/DictionaryLabel';
import { useMediaQuery } from '@/hooks/use-media-query';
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

export const LIST_POLL_MS = 60_000;

export function countBadge(count: number): string {
  return count > 99 ? '99+' : String(count);
}

/** The small count on a header button's corner ("99+" above 99); nothing for 0. */
export function CornerCount({ count, className }: { count: number; className: string }) {
  if (count <= 0) return null;
  return (
    <span
      aria-hidden="true"
      className={cn(
        'absolute -top-1 -right-1 min-w-4 rounded-full px-1 text-[10px] leading-4 font-semibold tabular-nums',
        className,
      )}
    >
      {countBadge(count)}
    </span>
  );
}

function errorText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

export interface NotificationsDropdownProps {
  canRead: boolean;
  online: boolean;
  unreadCount: number;
}

export function NotificationsDropdown({ canRead, online, unreadCount }: NotificationsDropdownProps) {
  const [open, setOpen] = useState(false);
  const anchorRef = useRef<HTMLButtonElement>(null);
  const wide = useMediaQuery('(min-width: 1280px)');
  const queryClient = useQueryClient();
  const navigate = useNavigate();

  const recent = useQuery({
    queryKey: realtimeQueryKeys.notificationRecent,
    queryFn: ({ signal }) => listNotifications({ page: 1, pageSize: 10 }, signal),
    enabled: canRead && online,
    refetchInterval: LIST_POLL_MS,
    meta: { suppressGlobalError: true },
  });
  const count = recent.data?.unreadCount ?? unreadCount;

  const invalidate = () => queryClient.invalidateQueries({ queryKey: realtimeQueryKeys.notifications });
  const markAll = useMutation({
    mutationFn: () => markAllNotificationsRead(new Date(serverNow()).toISOString()),
    meta: { suppressGlobalError: true },
    onSuccess: () => {
      void invalidate();
      messageBus.success('已全部标记为已读');
    },
    onError: (error) => messageBus.error(errorText(error, '全部标记已读失败')),
  });
  const markOne = useMutation({
    mutationFn: (id: string) => markNotificationRead(id),
    meta: { suppressGlobalError: true },
    onSuccess: () => void invalidate(),
    onError: (error) => messageBus.error(errorText(error, '标记通知已读失败')),
  });

  const openRow = (row: NotificationRow) => {
    if (!row.read) markOne.mutate(row.notificationId);
    if (opensOrder(row)) {
      setOpen(false);
      void navigate(notificationOrderPath(row));
    }
  };

  const label = count > 0 ? `通知，${count} 条未读` : '通知';
  const tooltip = count > 0 ? `通知（${count}）` : '通知';
  const items = recent.data?.items ?? [];

  return (
    <>
      <TooltipTrigger>
        <Button
          ref={anchorRef}
          variant="ghost"
          size="icon-sm"
          aria-label={label}
          aria-expanded={open}
          className="relative"
          onPress={() => setOpen((value) => !value)}
        >
          <Bell aria-hidden="true" />
          <CornerCount count={count} className="bg-destructive text-white" />
        </Button>
        <TooltipContent placement="bottom">{tooltip}</TooltipContent>
      </TooltipTrigger>
      <AnchoredLayer
        anchorRef={anchorRef}
        open={open}
        onDismiss={() => setOpen(false)}
        placement="bottom-end"
        gap={4}
        maxHeight={420}
        role="dialog"
        aria-label="通知列表"
        className="flex flex-col overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-lg"
        style={{ width: `min(${wide ? 336 : 320}px, calc(100vw - 24px))` }}
        onClick={(event) => event.stopPropagation()}
        onPointerDown={(event) => event.stopPropagation()}
      >
        <div className="flex items-center gap-2 border-b px-3 py-2">
          <span className="text-sm font-semibold">通知</span>
          {count > 0 ? (
            <Badge variant="destructive">{count} 未读</Badge>
          ) : (
            <span className="text-xs text-muted-foreground">（最近10条）</span>
          )}
          {count > 0 ? (
            <Button
              variant="ghost"
              size="xs"
              className="ml-auto"
              isDisabled={markAll.isPending}
              onPress={() => markAll.mutate()}
            >
              全部已读
            </Button>
          ) : null}
        </div>
        <div className="max-h-[300px] min-h-0 overflow-y-auto">
          {recent.isPending ? (
            <p className="px-3 py-6 text-center text-sm text-muted-foreground">加载中…</p>
          ) : recent.isError ? (
            <div className="flex flex-col items-center gap-2 px-3 py-6 text-sm">
              <p className="text-destructive">{errorText(recent.error, '读取失败')}</p>
              <Button variant="outline" size="xs" onPress={() => void recent.refetch()}>
                重试
              </Button>
            </div>
          ) : items.length === 0 ? (
            <p className="px-3 py-6 text-center text-sm text-muted-foreground">暂无新通知</p>
          ) : (
            <ul aria-label="最近通知" className="divide-y">
              {items.map((row) => (
                <li key={row.notificationId}>
                  <button
                    type="button"
                    className={cn(
                      'flex w-full gap-2 px-3 py-2 text-left outline-none hover:bg-accent focus-visible:bg-accent',
                      !row.read && 'bg-primary/5',
                      row.read && row.category === 'ORDER' && 'opacity-60',
                    )}
                    onClick={() => openRow(row)}
                  >
                    <span
                      role="img"
                      aria-label={row.read ? '已读' : '未读'}
                      className={cn(
                        'mt-1.5 size-2 shrink-0 rounded-full',
                        row.read ? 'bg-muted-foreground/30' : 'bg-primary',
                      )}
                    />
                    <span className="flex min-w-0 flex-1 flex-col gap-0.5">
                      <span className="flex items-center gap-1.5">
                        <span className={cn('min-w-0 truncate text-sm', !row.read && 'font-semibold')}>
                          {row.title}
                        </span>
                        {row.kind === 'ANNOUNCEMENT' ? (
                          <DictionaryBadge code="NOTIFICATION_KIND" value={row.kind} variant="outline" />
                        ) : null}
                      </span>
                      <NotificationSummary item={row} compact />
                      <span className="flex items-center gap-2 text-xs text-muted-foreground">
                        <DictionaryLabel code="NOTIFICATION_CATEGORY" value={row.category} />
                        <RelativeTime value={row.occurredAt} />
                        {opensOrder(row) ? <span className="ml-auto text-primary">查看订单</span> : null}
                      </span>
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="border-t p-1">
          <Button
            variant="ghost"
            size="sm"
            className="w-full"
            onPress={() => {
              setOpen(false);
              void navigate('/system-management/notifications');
            }}
          >
            查看全部通知
          </Button>
        </div>
      </AnchoredLayer>
    </>
  );
}
