// The selected conversation: its header with the commands, the thread, and the composer.
import { memo, useEffect, useRef, type ReactNode, type RefObject } from 'react';
import { Loader2, Paperclip, PanelRightOpen, Send, Upload, X } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/utils';
import { attachmentAcceptList, attachmentDisplayName, attachmentMaxCount } from './attachment-rules';
import { composerPlaceholder, messageMaxLength, panelSubtitle, panelTitle } from './communication-rules';
import type {
  CommunicationCapabilities,
  Conversation,
  ConversationMessage,
  DirectAccessMode,
  MessageAttachment,
} from './communication-types';
import type { BoardActions } from './ConversationContextBoard';
import { STATUS_TONE } from './ConversationQueueList';
import { MessageBubble } from './MessageBubble';
import {
  useBottomAnchor,
  useDrawnMessages,
  useThreadScrolling,
  useThreadView,
  type MessageHistory,
} from './use-conversation-thread';
import { preserveScrollOffset } from './thread-model';
import type { PendingSend, ThreadController } from './thread-controller';

/** Whether an older-page fetch ended with no new page and no error while one is still there. */
function olderPageLost(
  result: Awaited<ReturnType<MessageHistory['fetchNextPage']>>,
  pagesBefore: number,
): boolean {
  return !result.isError && result.hasNextPage && (result.data?.pages.length ?? 0) <= pagesBefore;
}

// The list alone, so the composer's typing and the read position's moves leave it alone.
const ThreadMessages = memo(function ThreadMessages({
  messages,
  currentAdminId,
  onOpenAttachment,
}: {
  messages: readonly ConversationMessage[];
  currentAdminId: string;
  onOpenAttachment: (attachment: MessageAttachment) => void;
}) {
  return messages.map((message) => (
    <MessageBubble
      key={message.id}
      message={message}
      currentAdminId={currentAdminId}
      onOpenAttachment={onOpenAttachment}
    />
  ));
});

// The composer on its own: the page draws the panel again for every realtime message, and the
// form, its field and its buttons change only with what is typed, sent or attached.
const Composer = memo(function Composer({
  controller,
  canSend,
  placeholder,
  maxLength,
  maxCount,
  text,
  pending,
  readyAttachments,
  uploading,
}: {
  controller: ThreadController;
  canSend: boolean;
  placeholder: string;
  maxLength: number;
  maxCount: number;
  text: string;
  pending: PendingSend | null;
  readyAttachments: readonly MessageAttachment[];
  uploading: number;
}) {
  const canSubmit = canSend && pending === null && (text.trim() !== '' || readyAttachments.length > 0);
  const pickerDisabled = !canSend || uploading > 0 || pending !== null || readyAttachments.length >= maxCount;
  return (
    <form
      className="flex flex-col gap-2 border-t p-3 contain-content"
      onSubmit={(event) => {
        event.preventDefault();
        controller.submit();
      }}
    >
      {readyAttachments.length > 0 && (
        <ul className="flex flex-wrap gap-1.5">
          {readyAttachments.map((a) => {
            const name = attachmentDisplayName(a);
            return (
              <li key={a.documentId} className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs">
                <Upload className="size-3" />
                <span className="max-w-40 truncate">{name}</span>
                <span className="text-muted-foreground">(已就绪)</span>
                <button
                  type="button"
                  aria-label={`删除临时附件 ${name}`}
                  className="rounded-sm p-0.5 hover:bg-accent"
                  onClick={() => void controller.removeReadyAttachment(a.documentId)}
                >
                  <X className="size-3" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <textarea
        aria-label="回复消息"
        className="min-h-20 w-full resize-none rounded-md border bg-transparent px-3 py-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50 disabled:opacity-50"
        maxLength={maxLength}
        disabled={!canSend || pending !== null}
        placeholder={placeholder}
        value={text}
        onChange={(event) => controller.setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
            event.preventDefault();
            controller.submit();
          }
        }}
      />
      <div className="flex items-center gap-2 text-xs text-muted-foreground">
        <label
          className={cn(
            'inline-flex cursor-pointer items-center gap-1 rounded-md border px-2 py-1 hover:bg-accent',
            pickerDisabled && 'pointer-events-none opacity-50',
          )}
        >
          <Paperclip className="size-3.5" />
          <span className="hidden sm:inline">添加图片/视频/PDF/TXT</span>
          <span className="sm:hidden">添加附件</span>
          <input
            type="file"
            className="sr-only"
            accept={attachmentAcceptList}
            disabled={pickerDisabled}
            onChange={(event) => {
              const file = event.target.files?.[0];
              // Cleared at once, so choosing the same file again fires again.
              event.target.value = '';
              if (file) controller.chooseFile(file);
            }}
          />
        </label>
        {uploading > 0 && <Loader2 className="size-3.5 animate-spin" />}
        <span className="ml-auto">Enter 发送 · Shift+Enter 换行</span>
        <span>{`${text.length}/${maxLength}`}</span>
        <Button type="submit" size="sm" isDisabled={!canSubmit}>
          <Send />
          发送
        </Button>
      </div>
    </form>
  );
});

// The panel's header on its own: its buttons are dear to draw, and a realtime message leaves the
// title, the badges and the commands as they were.
const PanelHeader = memo(function PanelHeader({
  title,
  subtitle,
  typeBadge,
  status,
  statusLabel,
  isDraft,
  actions,
  boardShown,
  onToggleBoard,
}: {
  title: string;
  subtitle: string;
  typeBadge: string;
  status: Conversation['status'];
  statusLabel: string;
  isDraft: boolean;
  actions: BoardActions;
  boardShown: boolean;
  onToggleBoard: () => void;
}) {
  return (
    <header className="flex flex-wrap items-start gap-2 border-b p-3 contain-content">
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <h2 className="truncate text-base font-semibold">{title}</h2>
          <Badge variant="secondary">{typeBadge}</Badge>
          <Badge variant="outline" className={STATUS_TONE[status]}>
            {statusLabel}
          </Badge>
        </div>
        <p className="mt-1 truncate text-xs text-muted-foreground">{subtitle}</p>
      </div>
      <div className="flex flex-wrap items-center gap-1.5">
        {actions.onOpenOrder && (
          <Button size="sm" variant="outline" onPress={actions.onOpenOrder}>
            查看订单
          </Button>
        )}
        {actions.claim && (
          <Button size="sm" isDisabled={actions.claiming} onPress={actions.onClaim}>
            {actions.claiming && <Loader2 className="animate-spin" />}
            认领
          </Button>
        )}
        {actions.transfer && (
          <Button size="sm" variant="outline" onPress={actions.onTransfer}>
            转派
          </Button>
        )}
        {actions.close && (
          <Button size="sm" variant="outline" onPress={actions.onClose}>
            关闭
          </Button>
        )}
        {!isDraft && (
          <Button size="sm" variant="ghost" onPress={onToggleBoard}>
            <PanelRightOpen />
            {boardShown ? '隐藏右侧看板' : '显示右侧看板'}
          </Button>
        )}
      </div>
    </header>
  );
});

// Drawn again only when what it shows changes: the page above it is drawn for every fetch state
// of its queries, and a realtime message changes the panel's conversation once.
export const ConversationPanel = memo(function ConversationPanel({
  conversation,
  isDraft,
  typeLabel,
  statusLabel,
  currentAdminId,
  accessMode,
  capabilities,
  controller,
  history,
  scrollBox,
  endMarker,
  actions,
  boardShown,
  onToggleBoard,
  composer,
  onScroll,
  onOpenAttachment,
  board,
}: {
  conversation: Conversation;
  isDraft: boolean;
  typeLabel: string;
  statusLabel: string;
  currentAdminId: string;
  accessMode: DirectAccessMode;
  capabilities: CommunicationCapabilities | undefined;
  controller: ThreadController;
  history: MessageHistory;
  scrollBox: RefObject<HTMLDivElement | null>;
  endMarker: RefObject<HTMLDivElement | null>;
  actions: BoardActions;
  boardShown: boolean;
  onToggleBoard: () => void;
  composer: { canSend: boolean; hasReplyPermission: boolean; writable: boolean; allowedToReply: boolean };
  onScroll: () => void;
  onOpenAttachment: (attachment: MessageAttachment) => void;
  board: ReactNode;
}) {
  const snapshot = useThreadView(controller);
  useThreadScrolling(controller, snapshot, endMarker);
  useBottomAnchor(scrollBox);
  const c = conversation;
  const pending = snapshot.pendingSend;
  const maxLength = messageMaxLength(capabilities);
  const maxCount = attachmentMaxCount(capabilities);
  const drawing = useDrawnMessages(snapshot.displayed, snapshot.activeKey, scrollBox);
  const shownId = useRef(conversation.id);
  useEffect(() => {
    shownId.current = conversation.id;
  }, [conversation.id]);
  const loadOlder = async () => {
    const asked = conversation.id;
    drawing.drawAll();
    const box = scrollBox.current;
    const before = box ? { scrollHeight: box.scrollHeight, scrollTop: box.scrollTop } : null;
    const pagesBefore = history.pageCount;
    let result = await history.fetchNextPage();
    // A realtime refetch that lands meanwhile cancels the older page; ask again once it is done
    // (the first retry joins that refetch, the next fetches the page), so the press is not lost.
    for (
      let retry = 0;
      retry < 2 && shownId.current === asked && olderPageLost(result, pagesBefore);
      retry += 1
    )
      result = await history.fetchNextPage({ cancelRefetch: false });
    requestAnimationFrame(() => {
      if (box && before) box.scrollTop = preserveScrollOffset(before, box.scrollHeight);
      controller.evaluateReadTarget();
    });
  };

  let body: ReactNode;
  if (!isDraft && history.isPending && snapshot.displayed.length === 0)
    body = <p className="p-6 text-center text-sm text-muted-foreground">正在加载消息记录...</p>;
  else if (!isDraft && history.isError && snapshot.displayed.length === 0)
    body = (
      <div className="p-6 text-center text-sm">
        <p className="font-medium text-destructive">消息读取失败</p>
        <p className="text-muted-foreground">{history.errorMessage || '网络异常'}</p>
      </div>
    );
  else if (snapshot.displayed.length === 0)
    body = (
      <p className="p-6 text-center text-sm text-muted-foreground">
        {isDraft ? '当前仅为本地聊天窗口；发送第一条消息后才会创建会话' : '会话尚无任何消息记录'}
      </p>
    );
  else
    body = (
      <div className="flex flex-col gap-3 p-4">
        {history.hasNextPage && drawing.hidden === 0 && (
          <Button
            size="sm"
            variant="ghost"
            className="self-center"
            isDisabled={history.isFetchingNextPage}
            onPress={() => void loadOlder()}
          >
            加载更早的历史记录
          </Button>
        )}
        <ThreadMessages
          messages={drawing.drawn}
          currentAdminId={currentAdminId}
          onOpenAttachment={onOpenAttachment}
        />
      </div>
    );

  // The header, the thread and the composer (like the queue and the board beside them) each
  // lay out and paint on their own, and the panel is one strict box around them: a message
  // changes the thread, the board's version and a queue row, and none of them is to have the
  // engine lay out and repaint the whole window.
  return (
    <div className="flex min-h-0 min-w-0 flex-1 contain-strict">
      <section aria-label="会话工作台" className="flex min-h-0 min-w-0 flex-1 flex-col">
        <PanelHeader
          title={panelTitle(c)}
          subtitle={panelSubtitle(c, currentAdminId, accessMode, isDraft)}
          typeBadge={c.type === 'DIRECT' ? '主动沟通' : typeLabel}
          status={c.status}
          statusLabel={statusLabel}
          isDraft={isDraft}
          actions={actions}
          boardShown={boardShown}
          onToggleBoard={onToggleBoard}
        />
        <div
          ref={scrollBox}
          className="min-h-0 flex-1 overflow-y-auto contain-content"
          onScroll={() => {
            drawing.onScroll();
            onScroll();
          }}
        >
          {body}
          <div ref={endMarker} aria-hidden />
        </div>
        {pending && (
          <div
            role="status"
            className={cn(
              'flex items-center gap-2 border-t px-3 py-2 text-sm',
              pending.status === 'FAILED' && 'bg-destructive/10 text-destructive',
            )}
          >
            {pending.status === 'SENDING' ? (
              <>
                <Loader2 className="size-4 animate-spin" />
                消息正在发送中...
              </>
            ) : (
              <>
                <span className="min-w-0 flex-1 truncate">{`发送失败: ${pending.error || '网络连接异常'}`}</span>
                <Button size="xs" variant="outline" onPress={() => controller.discardSend()}>
                  放弃
                </Button>
                <Button size="xs" onPress={() => controller.retrySend()}>
                  原请求重试
                </Button>
              </>
            )}
          </div>
        )}
        <Composer
          controller={controller}
          canSend={composer.canSend}
          placeholder={composerPlaceholder({
            hasReplyPermission: composer.hasReplyPermission,
            writable: composer.writable,
            allowedToReply: composer.allowedToReply,
            type: c.type,
            assigned: Boolean(c.assigneeAdminId),
            pendingSend: pending !== null,
          })}
          maxLength={maxLength}
          maxCount={maxCount}
          text={snapshot.text}
          pending={pending}
          readyAttachments={snapshot.readyAttachments}
          uploading={snapshot.uploading}
        />
      </section>
      {board}
    </div>
  );
});
