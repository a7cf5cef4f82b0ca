// The queue: tabs by type, the loaded conversations (a local draft first), and more pages.
import { Headset, MessagesSquare, ShoppingBag, UserRound } from 'lucide-react';
import { memo, type ReactNode } from 'react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Tabs, TabsList, TabsTrigger } from '@/components/ui/tabs';
import { formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import {
  QUEUE_TABS,
  participantRole,
  queueItemMeta,
  queueItemPreview,
  queueItemTitle,
  unreadBadgeText,
  type QueueTab,
} from './communication-rules';
import type { Conversation, ConversationType } from './communication-types';

const TYPE_ICONS: Readonly<Record<ConversationType, ReactNode>> = {
  DIRECT: <UserRound className="size-4" />,
  ORDER: <ShoppingBag className="size-4" />,
  SUPPORT: <Headset className="size-4" />,
};

export const STATUS_TONE: Readonly<Record<string, string>> = {
  OPEN: 'border-emerald-500/40 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300',
  READ_ONLY: 'border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-300',
  CLOSED: 'text-muted-foreground',
};

function timeOfDay(value: string | undefined): string {
  const text = formatDateTime(value);
  return text.includes(' ') ? (text.split(' ')[1] ?? text) : text;
}

// The tabs on their own: they are dear to draw and change only with the tab and the count, not
// with every refetch of the list.
const QueueTabs = memo(function QueueTabs({
  tab,
  onTab,
  allCount,
}: {
  tab: QueueTab;
  onTab: (tab: QueueTab) => void;
  allCount: number;
}) {
  return (
    <Tabs selectedKey={tab} onSelectionChange={(key) => onTab(key as QueueTab)}>
      <TabsList aria-label="会话类型" className="w-full">
        {QUEUE_TABS.map((t) => (
          <TabsTrigger key={t.id} id={t.id}>
            {t.id === 'ALL' ? `全部 (${allCount})` : t.label}
          </TabsTrigger>
        ))}
      </TabsList>
    </Tabs>
  );
});

export const ConversationQueueList = memo(function ConversationQueueList({
  tab,
  onTab,
  conversations,
  loadedCount,
  draftId,
  selectedKey,
  currentAdminId,
  statusLabel,
  state,
  onSelect,
}: {
  tab: QueueTab;
  onTab: (tab: QueueTab) => void;
  conversations: readonly Conversation[];
  loadedCount: number;
  draftId: string | null;
  selectedKey: string | null;
  currentAdminId: string;
  statusLabel: (status: string) => string;
  state: {
    loading: boolean;
    refreshing: boolean;
    error: string | null;
    hasMore: boolean;
    loadingMore: boolean;
    loadMore: () => void;
  };
  onSelect: (conversation: Conversation) => void;
}) {
  return (
    <section
      aria-label="会话队列"
      className="flex min-h-0 flex-col gap-2 rounded-lg border bg-card p-2 contain-content"
    >
      <QueueTabs tab={tab} onTab={onTab} allCount={loadedCount + (draftId ? 1 : 0)} />
      <div className="flex items-center justify-between px-1 text-xs text-muted-foreground">
        <span>{`当前显示 ${conversations.length} 条会话`}</span>
        {state.refreshing && <span>同步中</span>}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {state.loading ? (
          <p className="p-4 text-center text-sm text-muted-foreground">正在加载会话队列...</p>
        ) : state.error !== null && conversations.length === 0 ? (
          <div className="p-4 text-center text-sm">
            <p className="font-medium text-destructive">加载失败</p>
            <p className="text-muted-foreground">{state.error}</p>
          </div>
        ) : conversations.length === 0 ? (
          <p className="p-4 text-center text-sm text-muted-foreground">暂无符合条件的会话</p>
        ) : (
          <ul className="flex flex-col gap-1">
            {conversations.map((c) => {
              const isDraft = c.id === draftId;
              const unread = unreadBadgeText(c.unreadCount);
              const selected = c.id === selectedKey;
              return (
                <li key={c.id}>
                  <button
                    type="button"
                    aria-current={selected ? 'true' : undefined}
                    onClick={() => onSelect(c)}
                    className={cn(
                      'flex w-full flex-col gap-1 rounded-md border border-transparent px-2 py-2 text-left hover:bg-accent',
                      selected && 'border-primary/40 bg-primary/5',
                    )}
                  >
                    <span className="flex items-center gap-1.5">
                      {TYPE_ICONS[c.type]}
                      <span className="min-w-0 flex-1 truncate text-sm font-medium">{queueItemTitle(c)}</span>
                      {c.type === 'DIRECT' && (
                        <Badge variant="secondary">
                          {participantRole(c.counterpart?.participantType ?? c.directTargetType)}
                        </Badge>
                      )}
                      <Badge variant="outline" className={STATUS_TONE[c.status]}>
                        {statusLabel(c.status)}
                      </Badge>
                    </span>
                    <span className="truncate text-xs text-muted-foreground">
                      {queueItemPreview(c, isDraft)}
                    </span>
                    <span className="flex items-center gap-2 text-xs text-muted-foreground">
                      <span className="min-w-0 flex-1 truncate">
                        {queueItemMeta(c, currentAdminId)}
                        {c.orderNo && c.orderNo !== c.subject ? ` #${c.orderNo}` : ''}
                      </span>
                      <span>{timeOfDay(c.updatedAt)}</span>
                      {unread && <Badge variant="destructive">{unread}</Badge>}
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {state.hasMore && (
          <Button
            size="sm"
            variant="ghost"
            className="mt-1 w-full"
            isDisabled={state.loadingMore}
            onPress={state.loadMore}
          >
            <MessagesSquare />
            加载更多会话
          </Button>
        )}
      </div>
    </section>
  );
});
