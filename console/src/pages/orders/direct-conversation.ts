// The draft of a direct conversation with an order's owner or provider, handed to the
// communication centre through navigation state.

export type ConversationTargetType = 'OWNER' | 'SERVICE_PROVIDER';

export interface DirectConversationDraft {
  draftId: string;
  targetBusinessId: string;
  targetType: ConversationTargetType;
  targetDisplayName: string;
  subject: string;
  sourceOrderId?: string;
  sourceOrderNo?: string;
}

export const DIRECT_CONVERSATION_SUBJECT = '来自客服订单会话';
export const DIRECT_CONVERSATION_STATE_KEY = 'orderDirectConversationDraft';
export const COMMUNICATION_CENTER_PATH = '/order-operations/communication-center';

const patterns: Readonly<Record<ConversationTargetType, RegExp>> = {
  OWNER: /^V\d{5,}$/,
  SERVICE_PROVIDER: /^D\d{5,}$/,
};

function optional(text: string | null | undefined): string | undefined {
  const trimmed = (text ?? '').trim();
  return trimmed === '' ? undefined : trimmed;
}

export interface DraftInput {
  targetBusinessId: string | null | undefined;
  targetType: ConversationTargetType;
  targetDisplayName: string | null | undefined;
  sourceOrderId?: string | null;
  sourceOrderNo?: string | null;
}

export function buildDirectConversationDraft(input: DraftInput): DirectConversationDraft | undefined {
  const name = (input.targetDisplayName ?? '').trim();
  const number = (input.targetBusinessId ?? '').trim().toUpperCase();
  const orderId = optional(input.sourceOrderId);
  const orderNo = optional(input.sourceOrderNo);
  if (name === '' || [...name].length > 120) return undefined;
  if (number.length > 32 || !patterns[input.targetType].test(number)) return undefined;
  if ((orderId?.length ?? 0) > 64 || (orderNo?.length ?? 0) > 64) return undefined;
  const draftId = `order-direct:${input.targetType}:${number}:${orderId ?? orderNo ?? 'unknown'}`;
  if (draftId.length > 128) return undefined;
  return {
    draftId,
    targetBusinessId: number,
    targetType: input.targetType,
    targetDisplayName: name,
    subject: DIRECT_CONVERSATION_SUBJECT,
    ...(orderId ? { sourceOrderId: orderId } : {}),
    ...(orderNo ? { sourceOrderNo: orderNo } : {}),
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A draft read back from navigation state, or undefined when anything about it is off. */
export function parseDirectConversationDraft(state: unknown): DirectConversationDraft | undefined {
  if (!isRecord(state)) return undefined;
  const draft = state[DIRECT_CONVERSATION_STATE_KEY];
  if (!isRecord(draft)) return undefined;
  const type = draft.targetType;
  if (type !== 'OWNER' && type !== 'SERVICE_PROVIDER') return undefined;
  const draftId = typeof draft.draftId === 'string' ? draft.draftId.trim() : '';
  if (draftId === '' || draftId.length > 128) return undefined;
  if (typeof draft.targetBusinessId !== 'string' || draft.targetBusinessId.length > 32) return undefined;
  const number = draft.targetBusinessId.toUpperCase();
  if (!patterns[type].test(number)) return undefined;
  if (typeof draft.targetDisplayName !== 'string' || [...draft.targetDisplayName].length > 120)
    return undefined;
  if (draft.subject !== DIRECT_CONVERSATION_SUBJECT) return undefined;
  const source = (value: unknown) =>
    value === undefined || (typeof value === 'string' && value !== '' && value.length <= 64);
  if (!source(draft.sourceOrderId) || !source(draft.sourceOrderNo)) return undefined;
  return {
    draftId,
    targetBusinessId: number,
    targetType: type,
    targetDisplayName: draft.targetDisplayName,
    subject: DIRECT_CONVERSATION_SUBJECT,
    ...(typeof draft.sourceOrderId === 'string' ? { sourceOrderId: draft.sourceOrderId } : {}),
    ...(typeof draft.sourceOrderNo === 'string' ? { sourceOrderNo: draft.sourceOrderNo } : {}),
  };
}
