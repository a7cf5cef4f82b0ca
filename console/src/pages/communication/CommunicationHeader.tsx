// The centre's title row: new direct conversation, the operator, the realtime status and refresh,
// with the banner the realtime status asks for.
import { memo } from 'react';
import { MessageSquarePlus, RefreshCw } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { cn } from '@/lib/utils';
import type { RealtimeStatus } from '@/realtime/store';
import { useRealtimeConnection } from '@/realtime/provider';

const STATUS_TEXT: Readonly<Record<RealtimeStatus, string>> = {
  BLOCKED: '实时连接已阻止',
  CONNECTED: '实时已连接',
  CONNECTING: '实时连接中',
  DEGRADED: '实时降级 · HTTP 补偿中',
  DISABLED: '实时服务已停用',
  IDLE: '实时服务待命',
  OFFLINE: '设备离线',
};

const STATUS_TONE: Readonly<Record<RealtimeStatus, string>> = {
  BLOCKED: 'border-red-500/40 bg-red-500/10 text-red-700 dark:text-red-300',
  CONNECTED: 'border-emerald-500/40 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300',
  CONNECTING: 'text-muted-foreground',
  DEGRADED: 'border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-300',
  DISABLED: 'text-muted-foreground',
  IDLE: 'text-muted-foreground',
  OFFLINE: 'border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-300',
};

const STATUS_BANNER: Partial<Readonly<Record<RealtimeStatus, string>>> = {
  BLOCKED: '实时访问或部署配置校验未通过；页面仍保留已加载内容，请根据错误信息重试或重新登录。',
  DEGRADED: '实时链路暂时不可用；页面继续以 HTTP 数据为准，并在全局插件恢复后自动补偿。',
  DISABLED: '后端通讯模块当前停用；全局插件会低频检查能力配置并在启用后恢复。',
  OFFLINE: '当前设备离线；网络恢复后全局插件会自动重连并执行 HTTP 补偿。',
};

export const CommunicationHeader = memo(function CommunicationHeader({
  operatorName,
  canStartDirect,
  onStartDirect,
  refreshing,
  onRefresh,
}: {
  operatorName: string;
  canStartDirect: boolean;
  onStartDirect: () => void;
  refreshing: boolean;
  onRefresh: () => void;
}) {
  const connection = useRealtimeConnection();
  const banner = STATUS_BANNER[connection.status];
  const error = connection.lastError?.message;
  return (
    <div className="flex flex-col gap-2">
      <PageHeader
        title="订单与客服沟通"
        description="统一处理订单、客服咨询及后台主动发起的老板/打手一对一会话，消息与已读状态双向实时同步"
        actions={
          <>
            <Button
              size="sm"
              aria-label={canStartDirect ? '新建一对一会话' : '当前不可新建一对一会话'}
              isDisabled={!canStartDirect}
              onPress={onStartDirect}
            >
              <MessageSquarePlus />
              新建会话
            </Button>
            <span className="text-sm text-muted-foreground">{`当前坐席: ${operatorName}`}</span>
            <Badge variant="outline" className={STATUS_TONE[connection.status]}>
              {STATUS_TEXT[connection.status]}
            </Badge>
            <Button
              size="icon-sm"
              variant="outline"
              aria-label="刷新通讯中心"
              isDisabled={refreshing}
              onPress={onRefresh}
            >
              <RefreshCw className={cn(refreshing && 'animate-spin')} />
            </Button>
          </>
        }
      />
      {banner && (
        <div
          role={connection.status === 'BLOCKED' ? 'alert' : 'status'}
          className={cn(
            'rounded-md border px-3 py-2 text-sm',
            connection.status === 'BLOCKED'
              ? 'border-red-500/40 bg-red-500/10 text-red-700 dark:text-red-300'
              : 'border-amber-500/40 bg-amber-500/10 text-amber-800 dark:text-amber-200',
          )}
        >
          {error ? `${banner} ${error}` : banner}
        </div>
      )}
    </div>
  );
});
