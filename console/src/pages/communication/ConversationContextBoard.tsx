// The right-hand board: what the conversation is, who is in it, and the workbench commands.
import { memo, type ReactNode } from 'react';
import { Copy, PanelRightClose } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { formatDateTime } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { assigneeBoardLabel, directTargetNo, participantRole } from './communication-rules';
import type { Conversation } from './communication-types';

function copy(text: string, label: string) {
  // The toast does not wait for the clipboard, which may never answer in a background window.
  void navigator.clipboard?.writeText(text).catch(() => undefined);
  messageBus.success(`已复制${label}`);
}

function CopyValue({ text, label }: { text: string; label: string }) {
  return (
    <button
      type="button"
      className="inline-flex items-center gap-1 font-mono text-xs hover:underline"
      aria-label={`复制${label}`}
      onClick={() => copy(text, label)}
    >
      {text}
      <Copy className="size-3" />
    </button>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-1.5 border-b pb-3 last:border-b-0">
      <h3 className="text-xs font-semibold text-muted-foreground">{title}</h3>
      {children}
    </section>
  );
}

export interface BoardActions {
  claim: boolean;
  transfer: boolean;
  close: boolean;
  claiming: boolean;
  onClaim: () => void;
  onTransfer: () => void;
  onClose: () => void;
  onOpenOrder: (() => void) | null;
}

// The board's buttons on their own: they are dear to draw, and a realtime message changes only
// the board's text.
const BoardHeading = memo(function BoardHeading({ onCollapse }: { onCollapse: () => void }) {
  return (
    <div className="flex items-center justify-between">
      <h2 className="font-semibold">业务上下文看板</h2>
      <Button size="icon-sm" variant="ghost" aria-label="折叠侧边栏" onPress={onCollapse}>
        <PanelRightClose />
      </Button>
    </div>
  );
});

const WorkbenchActions = memo(function WorkbenchActions({ actions }: { actions: BoardActions }) {
  if (!actions.claim && !actions.transfer && !actions.close) return null;
  return (
    <Section title="工作台操作">
      {actions.claim && (
        <Button size="sm" isDisabled={actions.claiming} onPress={actions.onClaim}>
          立即认领此会话
        </Button>
      )}
      {actions.transfer && (
        <Button size="sm" variant="outline" onPress={actions.onTransfer}>
          转派其他客服
        </Button>
      )}
      {actions.close && (
        <Button size="sm" variant="outline" onPress={actions.onClose}>
          处理完成并关闭会话
        </Button>
      )}
    </Section>
  );
});

export const ConversationContextBoard = memo(function ConversationContextBoard({
  conversation,
  currentAdminId,
  typeLabel,
  statusLabel,
  actions,
  onCollapse,
}: {
  conversation: Conversation;
  currentAdminId: string;
  typeLabel: string;
  statusLabel: string;
  actions: BoardActions;
  onCollapse: () => void;
}) {
  const c = conversation;
  const direct = c.type === 'DIRECT';
  const target = directTargetNo(c);
  const role =
    c.counterpart?.participantType === 'OWNER' || c.counterpart?.participantType === 'SERVICE_PROVIDER'
      ? participantRole(c.counterpart.participantType)
      : '客户 / 对方';
  return (
    <aside
      aria-label="业务上下文看板"
      className="flex w-72 shrink-0 flex-col gap-3 overflow-y-auto border-l p-3 text-sm contain-content"
    >
      <BoardHeading onCollapse={onCollapse} />
      <Section title="会话类型与状态">
        <p>{`${typeLabel} · ${statusLabel} · 版本 v${c.version}`}</p>
        <p className="flex items-center gap-1">
          会话编号 <CopyValue text={c.id} label="会话编号" />
        </p>
        <p>{`最后更新 ${formatDateTime(c.updatedAt)}`}</p>
      </Section>
      <Section title="关联订单">
        {c.orderId || c.orderNo ? (
          <>
            <p className="flex items-center gap-2">
              订单号 {c.orderNo ? <CopyValue text={c.orderNo} label="订单号" /> : <span>编号暂不可用</span>}
            </p>
            {actions.onOpenOrder && (
              <Button size="xs" variant="outline" className="self-start" onPress={actions.onOpenOrder}>
                详情
              </Button>
            )}
          </>
        ) : (
          <p className="text-muted-foreground">
            {direct ? '平台主动发起的一对一会话，不依赖订单' : '暂无关联订单号（平台客服咨询会话）'}
          </p>
        )}
      </Section>
      <Section title="人员与指派">
        <p>{`${role}: ${c.counterpart?.displayName?.trim() || '未命名客户'}`}</p>
        {direct && target && (
          <p className="flex items-center gap-1">
            目标业务编号 <CopyValue text={target} label="目标业务编号" />
          </p>
        )}
        {direct && (
          <p>{`发起客服: ${c.originAdminId === currentAdminId ? '我' : c.originAdminName || c.originAdminId || '未知客服'}`}</p>
        )}
        <p>{`${direct ? '当前承接客服' : '当前指派客服'}: ${assigneeBoardLabel(c, currentAdminId)}`}</p>
      </Section>
      <WorkbenchActions actions={actions} />
    </aside>
  );
});
