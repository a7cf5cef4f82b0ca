// Pure rules of the communication centre: who may reply, close and transfer, the filters, the
// queue's labels, the direct-conversation target and the local draft conversation.
import type { DirectConversationDraft } from '@/pages/orders/direct-conversation';
import type {
  CommunicationCapabilities,
  Conversation,
  ConversationFilters,
  ConversationPage,
  ConversationType,
  DirectAccessMode,
} from './communication-types';

export const PERMISSION_READ = 'communication-center.read';
export const PERMISSION_REPLY = 'communication-center.reply';
export const PERMISSION_ASSIGN = 'communication-center.assign';
export const PERMISSION_USER_READ = 'user.read';

export interface RuleInput {
  type: ConversationType;
  assigneeAdminId: string | null | undefined;
  currentAdminId: string;
  canAssign: boolean;
  accessMode: DirectAccessMode;
  /** The operator holds the wildcard permission. */
  superAdmin?: boolean;
}

const assigned = (input: RuleInput) =>
  typeof input.assigneeAdminId === 'string' && input.assigneeAdminId !== '';
const holds = (input: RuleInput) => assigned(input) && input.assigneeAdminId === input.currentAdminId;

export function canReplyToConversation(input: RuleInput): boolean {
  switch (input.type) {
    case 'DIRECT':
      return input.accessMode === 'SHARED_VISIBLE' || holds(input);
    case 'SUPPORT':
      return assigned(input) && (holds(input) || input.canAssign);
    case 'ORDER':
      return true;
  }
}

export function canCloseConversation(input: RuleInput): boolean {
  if (input.type === 'ORDER' || !assigned(input)) return false;
  if (holds(input)) return true;
  return input.canAssign && (input.type === 'SUPPORT' || input.accessMode === 'SHARED_VISIBLE');
}

export function canTransferConversation(input: RuleInput): boolean {
  if (!input.canAssign || input.type === 'ORDER' || !assigned(input)) return false;
  if (input.type === 'SUPPORT' || input.accessMode === 'SHARED_VISIBLE') return true;
  return holds(input) || input.superAdmin === true;
}

export function accessModeOf(capabilities: CommunicationCapabilities | undefined): DirectAccessMode {
  return capabilities?.directConversationAccessMode === 'SHARED_VISIBLE'
    ? 'SHARED_VISIBLE'
    : 'PER_ADMIN_ISOLATED';
}

export const DEFAULT_MESSAGE_MAX_LENGTH = 2000;
export const DEFAULT_ATTACHMENT_MAX_COUNT = 9;

export function messageMaxLength(capabilities: CommunicationCapabilities | undefined): number {
  const value = capabilities?.messageMaxLength;
  return typeof value === 'number' && value > 0 ? value : DEFAULT_MESSAGE_MAX_LENGTH;
}

// ---- filters ----------------------------------------------------------------------------------

export const DEFAULT_FILTERS: ConversationFilters = Object.freeze({
  type: 'ALL',
  status: 'OPEN',
  assigneeAdminId: 'ALL',
  unreadOnly: false,
  q: '',
});

export const SEARCH_MAX_LENGTH = 80;

export function initialFilters(urlQ: string | null): ConversationFilters {
  return { ...DEFAULT_FILTERS, q: (urlQ ?? '').trim().slice(0, SEARCH_MAX_LENGTH) };
}

/** A later `q` of the URL replaces the filters' text only when it is new and no draft is open. */
export function shouldApplyQueryParam(input: {
  urlQ: string | null;
  lastTaken: string;
  draftOpen: boolean;
}): boolean {
  const q = (input.urlQ ?? '').trim();
  return q !== '' && q !== input.lastTaken && !input.draftOpen;
}

/** The loaded pages as one list, each conversation once, in the order first seen. */
export function mergeConversationPages(pages: readonly ConversationPage[] | undefined): Conversation[] {
  const seen = new Set<string>();
  const list: Conversation[] = [];
  for (const page of pages ?? []) {
    for (const item of page.items ?? []) {
      if (seen.has(item.id)) continue;
      seen.add(item.id);
      list.push(item);
    }
  }
  return list;
}

export type QueueTab = 'ALL' | ConversationType;

export const QUEUE_TABS: readonly { id: QueueTab; label: string }[] = [
  { id: 'ALL', label: '全部' },
  { id: 'DIRECT', label: '主动' },
  { id: 'SUPPORT', label: '客服' },
  { id: 'ORDER', label: '订单' },
];

export function tabShowsDraft(tab: QueueTab): boolean {
  return tab === 'ALL' || tab === 'DIRECT';
}

export function visibleConversations(
  loaded: readonly Conversation[],
  tab: QueueTab,
  draft: Conversation | null,
): Conversation[] {
  const shown = tab === 'ALL' ? [...loaded] : loaded.filter((c) => c.type === tab);
  return draft && tabShowsDraft(tab) ? [draft, ...shown] : shown;
}

// ---- labels -----------------------------------------------------------------------------------

export function unreadBadgeText(count: number): string | null {
  if (!(count > 0)) return null;
  return count > 99 ? '99+' : String(count);
}

export function participantRole(type: string | null | undefined): '老板' | '打手' | '用户' {
  if (type === 'OWNER') return '老板';
  if (type === 'SERVICE_PROVIDER') return '打手';
  return '用户';
}

const text = (value: string | null | undefined) =>
  typeof value === 'string' && value.trim() !== '' ? value : null;

export function directTargetNo(c: Conversation): string | null {
  return text(c.directTargetBusinessId) ?? text(c.counterpart?.businessId);
}

export function queueItemTitle(c: Conversation): string {
  if (c.type === 'DIRECT') return text(c.counterpart?.displayName) ?? text(c.subject) ?? c.id;
  return (
    text(c.subject) ??
    text(c.orderNo) ??
    text(c.counterpart?.displayName) ??
    (c.type === 'ORDER' ? '订单会话' : '客服会话')
  );
}

export function panelTitle(c: Conversation): string {
  if (c.type === 'DIRECT')
    return text(c.counterpart?.displayName) ?? directTargetNo(c) ?? text(c.subject) ?? c.id;
  return text(c.subject) ?? text(c.orderNo) ?? (c.type === 'ORDER' ? '订单会话' : '客服会话');
}

function originLabel(c: Conversation, currentAdminId: string, unknown: string): string {
  if (c.originAdminId && c.originAdminId === currentAdminId) return '我';
  return text(c.originAdminName) ?? text(c.originAdminId) ?? unknown;
}

function assigneeLabel(c: Conversation, currentAdminId: string): string | null {
  if (c.assigneeAdminId && c.assigneeAdminId === currentAdminId) return '我';
  return text(c.assigneeAdminName);
}

export function queueItemMeta(c: Conversation, currentAdminId: string): string {
  if (c.type === 'DIRECT') {
    const parts = [
      directTargetNo(c),
      `发起 ${originLabel(c, currentAdminId, '未知')}`,
      `承接 ${assigneeLabel(c, currentAdminId) ?? '未承接'}`,
    ].filter((p): p is string => p !== null);
    return parts.join(' · ');
  }
  if (c.type === 'SUPPORT' && !c.assigneeAdminId) return '待认领';
  const name = text(c.assigneeAdminName);
  return name ? `客服: ${name}` : '-';
}

export function queueItemPreview(c: Conversation, isDraft: boolean): string {
  if (isDraft) return '尚未发送消息，仅保存在本地';
  const preview = text(c.lastMessagePreview);
  if (!preview) return '暂无最新消息';
  const sender = text(c.lastMessageSenderName);
  return sender ? `${sender}: ${preview}` : preview;
}

export function panelSubtitle(
  c: Conversation,
  currentAdminId: string,
  accessMode: DirectAccessMode,
  isDraft: boolean,
): string {
  const name = text(c.counterpart?.displayName) ?? '订单三方成员';
  let line =
    c.type === 'DIRECT'
      ? `${participantRole(c.counterpart?.participantType ?? c.directTargetType)}: ${name}`
      : `客户: ${name}`;
  if (c.type === 'DIRECT') {
    const number = directTargetNo(c);
    if (number) line += `（${number}）`;
    if (text(c.subject)) line += ` · 主题: ${c.subject ?? ''}`;
    line += ` · 发起: ${originLabel(c, currentAdminId, '未知客服')}`;
  }
  const assignee = c.assigneeAdminId ? (assigneeLabel(c, currentAdminId) ?? c.assigneeAdminId) : null;
  if (assignee) line += ` · ${c.type === 'DIRECT' ? '承接' : '坐席'}: ${assignee}`;
  if (c.type === 'DIRECT') {
    const visibility = isDraft
      ? '本地草稿，首条消息发送后创建'
      : accessMode === 'SHARED_VISIBLE'
        ? '有权限客服共享'
        : '发起与历次转交客服隔离';
    line += ` · 可见模式: ${visibility}`;
  }
  return line;
}

export function assigneeBoardLabel(c: Conversation, currentAdminId: string): string {
  if (!c.assigneeAdminId) return '尚未指派客服';
  return assigneeLabel(c, currentAdminId) ?? c.assigneeAdminId;
}

// ---- direct conversations -----------------------------------------------------------------------

export const DIRECT_TARGET_ERROR = '请输入 V 或 D 开头并带至少 5 位数字的业务编号';

/** The business number as the lookup wants it, or null for anything that is not one. */
export function normalizeDirectTargetNo(raw: string): string | null {
  const value = raw.trim().toUpperCase();
  if (value.length > 32 || !/^[VD]\d{5,}$/.test(value)) return null;
  return value;
}

export function directTargetName(target: {
  businessNo: string;
  profile?: { displayName?: string | null; nickname?: string | null } | null;
}): string {
  return text(target.profile?.displayName) ?? text(target.profile?.nickname) ?? target.businessNo;
}

export function directTargetBlocked(target: {
  blocked?: boolean | null;
  profile?: { blocked?: boolean | null } | null;
}): boolean {
  return target.blocked === true || target.profile?.blocked === true;
}

export function directCreateText(meta: { created: boolean; reopened: boolean }): string {
  if (meta.created) return '一对一会话已创建';
  if (meta.reopened) return '历史一对一会话已重新开启';
  return '已打开该用户现有的一对一会话';
}

export function directFirstMessageText(meta: { created: boolean; reopened: boolean }): string {
  if (meta.created) return '一对一会话已创建，首条消息已发送';
  if (meta.reopened) return '历史会话已重新开启，消息已发送';
  return '消息已发送到现有一对一会话';
}

export function buildDraftConversation(
  draft: DirectConversationDraft,
  admin: { id: string; displayName: string },
  now: string,
): Conversation {
  return {
    id: draft.draftId,
    type: 'DIRECT',
    status: 'OPEN',
    version: 0,
    orderId: draft.sourceOrderId ?? null,
    orderNo: draft.sourceOrderNo ?? null,
    subject: draft.subject,
    counterpart: {
      participantType: draft.targetType,
      participantId: draft.targetBusinessId,
      profileId: null,
      businessId: draft.targetBusinessId,
      displayName: draft.targetDisplayName,
    },
    directTargetType: draft.targetType,
    directTargetBusinessId: draft.targetBusinessId,
    originAdminId: admin.id,
    originAdminName: admin.displayName,
    assigneeAdminId: admin.id,
    assigneeAdminName: admin.displayName,
    latestSequence: 0,
    readSequence: 0,
    unreadCount: 0,
    participantReadStates: [],
    lastMessagePreview: null,
    lastMessageSenderName: null,
    createdAt: now,
    updatedAt: now,
  };
}

// ---- transfer and close -------------------------------------------------------------------------

export type ConversationAction = 'TRANSFER' | 'CLOSE';
export const ACTION_REASON_MAX = 200;

/** What makes two submissions the same command, and so share one idempotency key. */
export function actionSignature(input: {
  action: ConversationAction;
  conversationId: string;
  targetAdminId: string | null;
  reason: string;
}): string {
  return JSON.stringify([
    input.action,
    input.conversationId,
    input.action === 'TRANSFER' ? input.targetAdminId : null,
    input.reason.trim(),
  ]);
}

/** Keeps one key per signature until it is forgotten (an edit or a success). */
export class SignatureKeys {
  private held: { signature: string; key: string } | null = null;
  constructor(private readonly newKey: () => string) {}
  keyFor(signature: string): string {
    if (this.held?.signature !== signature) this.held = { signature, key: this.newKey() };
    return this.held.key;
  }
  forget(): void {
    this.held = null;
  }
}

export function presetTransferTarget(
  assignees: readonly { adminId: string }[],
  currentAssigneeId: string | null | undefined,
): string | null {
  return assignees.find((a) => a.adminId !== currentAssigneeId)?.adminId ?? null;
}

// ---- composer -----------------------------------------------------------------------------------

export function composerPlaceholder(input: {
  hasReplyPermission: boolean;
  writable: boolean;
  allowedToReply: boolean;
  type: ConversationType;
  assigned: boolean;
  pendingSend: boolean;
}): string {
  if (!input.hasReplyPermission) return '当前账号无回复权限';
  if (!input.writable) return '当前会话或通讯模块为只读状态';
  if (!input.allowedToReply) {
    if (input.type === 'SUPPORT' && !input.assigned) return '请先认领客服会话后开始回复';
    if (input.type === 'DIRECT' && !input.assigned) return '该主动会话尚未分配承接客服';
    return '该会话已由其他客服承接';
  }
  if (input.pendingSend) return '请先处理上一条发送失败的消息';
  return '输入消息（Enter 发送，Shift+Enter 换行）...';
}
