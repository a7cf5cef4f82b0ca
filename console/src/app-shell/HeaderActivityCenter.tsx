// The header's realtime activity centre: the channel's status, the communication centre's
// pending count and the notifications bell.
import { useQuery } from '@tanstack/react-query';
import { MessagesSquare, Radio, RefreshCw } from 'lucide-react';
import { useNavigate } from 'react-router';
import { Button } from '@/components/ui/button';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import {
  fetchCommunicationCapabilities,
  fetchQueueSummary,
  pendingCount,
} from '@/realtime/communication-calls';
import { listNotifications } from '@/realtime/notification-calls';
import {
  COMMUNICATION_READ,
  NOTIFICATION_READ,
  useAdminRealtime,
  useRealtimeConnection,
} from '@/realtime/provider';
import { realtimeQueryKeys } from '@/realtime/query-keys';
import type { RealtimeStatus } from '@/realtime/store';
import { CornerCount, LIST_POLL_MS, NotificationsDropdown } from './NotificationsDropdown';

export const STATUS_PRESENTATION: Readonly<
  Record<RealtimeStatus | 'CAPABILITIES_FAILED', { dot: string; label: string }>
> = {
  BLOCKED: { dot: 'bg-red-500', label: '实时连接已阻止，点击重新校验' },
  CONNECTED: { dot: 'bg-emerald-500', label: '实时通道已连接' },
  CONNECTING: { dot: 'bg-blue-500 animate-pulse', label: '正在连接实时通道' },
  DEGRADED: { dot: 'bg-amber-500', label: '实时通道降级，HTTP 已接管；点击立即重试' },
  DISABLED: { dot: 'bg-zinc-500', label: '通信模块已停用，启用后自动恢复' },
  IDLE: { dot: 'bg-zinc-300 dark:bg-zinc-600', label: '实时通道未启用' },
  OFFLINE: { dot: 'bg-zinc-500', label: '设备离线，恢复网络后自动对账' },
  CAPABILITIES_FAILED: { dot: 'bg-red-500', label: '实时能力读取失败，点击重试' },
};

export function HeaderActivityCenter() {
  const permissions = usePermissions();
  const canCommunicate = permissions.has(COMMUNICATION_READ);
  const canRead = permissions.has(NOTIFICATION_READ);
  const realtime = useAdminRealtime();
  const connection = useRealtimeConnection();
  const navigate = useNavigate();
  const online = connection.status !== 'OFFLINE';

  const capabilities = useQuery({
    queryKey: realtimeQueryKeys.capabilities,
    queryFn: ({ signal }) => fetchCommunicationCapabilities(signal),
    enabled: canCommunicate && online,
    meta: { suppressGlobalError: true },
  });
  const mode = capabilities.data?.mode;
  const summary = useQuery({
    queryKey: realtimeQueryKeys.queueSummary,
    queryFn: ({ signal }) => fetchQueueSummary(signal),
    enabled: canCommunicate && online && mode !== undefined && mode !== 'DISABLED',
    refetchInterval: LIST_POLL_MS,
    meta: { suppressGlobalError: true },
  });
  const unread = useQuery({
    queryKey: realtimeQueryKeys.notificationSummary,
    queryFn: ({ signal }) => listNotifications({ page: 1, pageSize: 1, unread: true }, signal),
    enabled: canRead && online,
    refetchInterval: LIST_POLL_MS,
    meta: { suppressGlobalError: true },
  });

  if (!canCommunicate && !canRead) return null;

  const failed = capabilities.isError;
  const presentation = STATUS_PRESENTATION[failed ? 'CAPABILITIES_FAILED' : connection.status];
  const needsRetry = failed || connection.status === 'BLOCKED' || connection.status === 'DEGRADED';
  const pending = pendingCount(summary.data, mode);
  const communicationLabel = pending > 0 ? `打开订单与客服沟通，${pending} 条待处理` : '打开订单与客服沟通';

  return (
    <div
      role="group"
      aria-label="实时活动中心"
      className="flex items-center gap-0.5"
      data-realtime-status={failed ? 'CAPABILITIES_FAILED' : connection.status}
    >
      {canCommunicate ? (
        <>
          <TooltipTrigger>
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={presentation.label}
              className="relative"
              onPress={() => {
                if (failed) void capabilities.refetch();
                if (connection.status === 'BLOCKED' || connection.status === 'DEGRADED') realtime.retry();
              }}
            >
              {needsRetry ? <RefreshCw aria-hidden="true" /> : <Radio aria-hidden="true" />}
              <span
                aria-hidden="true"
                className={cn('absolute top-1 right-1 size-2 rounded-full', presentation.dot)}
              />
            </Button>
            <TooltipContent placement="bottom">{presentation.label}</TooltipContent>
          </TooltipTrigger>
          <TooltipTrigger>
            <Button
              variant="ghost"
              size="icon-sm"
              aria-label={communicationLabel}
              className="relative"
              onPress={() => void navigate('/order-operations/communication-center')}
            >
              <MessagesSquare aria-hidden="true" />
              <CornerCount count={pending} className="bg-primary text-primary-foreground" />
            </Button>
            <TooltipContent placement="bottom">
              {pending > 0 ? `打开订单与客服沟通（${pending}）` : '打开订单与客服沟通'}
            </TooltipContent>
          </TooltipTrigger>
        </>
      ) : null}
      {canRead ? (
        <NotificationsDropdown
          canRead={canRead}
          online={online}
          unreadCount={unread.data?.unreadCount ?? 0}
        />
      ) : null}
    </div>
  );
}
