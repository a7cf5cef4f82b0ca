// The payment centre's rules without React: the checks of each dialog, the transfer's
// signature and idempotency pair, labels, and the date filters of its lists.
import { isApiError } from '@/api/client';
import { parseYuanToCents } from '@/lib/format';
import type { FilterRecord } from '@/lib/list-page';
import type {
  DestinationType,
  FundTransfer,
  FundTransferRequest,
  Payer,
  TransferParty,
} from './payment-center-types';

/** Digits only, at most six: what the payment password fields keep while typing. */
export function paymentPasswordInput(text: string): string {
  return text.replace(/\D/g, '').slice(0, 6);
}

const SIX_DIGITS = /^\d{6}$/;

export function validatePaymentPasswordChange(input: {
  currentAdminPassword: string;
  paymentPassword: string;
  paymentPasswordConfirmation: string;
}): string | null {
  if (input.currentAdminPassword === '') return '请输入当前管理员登录密码';
  if (!SIX_DIGITS.test(input.paymentPassword)) return '新支付密码必须是 6 位数字';
  if (input.paymentPasswordConfirmation !== input.paymentPassword) return '两次输入的支付密码不一致';
  return null;
}

export interface FundTransferDraft {
  sourceId: string;
  destinationType: DestinationType;
  destinationId: string;
  amount: string;
  reason: string;
  paymentPassword: string;
}

export const emptyFundTransferDraft: FundTransferDraft = {
  sourceId: '',
  destinationType: 'SERVICE_PROVIDER',
  destinationId: '',
  amount: '',
  reason: '',
  paymentPassword: '',
};

/** The amount in fen when it is a plain yuan amount above zero with at most two decimals. */
export function transferAmountCents(text: string): string | undefined {
  const cents = parseYuanToCents(text);
  return cents !== undefined && BigInt(cents) > 0n ? cents : undefined;
}

/** The first failing rule's message, or the request to send. */
export function validateFundTransfer(
  draft: FundTransferDraft,
): { error: string } | { request: FundTransferRequest } {
  if (!draft.sourceId) return { error: '请选择划出打手' };
  const toProvider = draft.destinationType === 'SERVICE_PROVIDER';
  if (toProvider && !draft.destinationId) return { error: '请选择收款打手' };
  if (toProvider && draft.destinationId === draft.sourceId) return { error: '划出与收款打手不能相同' };
  const amountMinor = transferAmountCents(draft.amount);
  if (amountMinor === undefined) return { error: '请输入大于 0 且最多两位小数的金额' };
  const reason = draft.reason.trim();
  if (reason.length < 5 || reason.length > 200) return { error: '划转原因需填写 5-200 个字符' };
  if (!SIX_DIGITS.test(draft.paymentPassword)) return { error: '支付密码必须是 6 位数字' };
  const request: FundTransferRequest = {
    sourceServiceProviderId: draft.sourceId,
    destinationType: draft.destinationType,
    amountMinor,
    reason,
    paymentPassword: draft.paymentPassword,
  };
  if (toProvider) request.destinationServiceProviderId = draft.destinationId;
  return { request };
}

/** What identifies a transfer for its idempotency key; the password is not part of it. */
export function fundTransferSignature(request: FundTransferRequest): string {
  return JSON.stringify([
    request.sourceServiceProviderId,
    request.destinationType,
    request.destinationServiceProviderId ?? '',
    request.amountMinor,
    request.reason,
  ]);
}

export interface TransferKeyPair {
  key: string;
  signature: string;
}

/** The pair to send with: the held one while the transfer is unchanged, else a new key. */
export function pairFor(
  held: TransferKeyPair | null,
  signature: string,
  newKey: () => string,
): TransferKeyPair {
  return held && held.signature === signature ? held : { key: newKey(), signature };
}

/**
 * Whether the same transfer may still be resent under its key. Only a definite refusal (4xx
 * other than a request still running) drops the key; a lost answer, a time-out or a 5xx may
 * have transferred, so the retry must be recognised as the same command.
 */
export function isRetryableTransferError(error: unknown): boolean {
  if (!isApiError(error)) return true;
  if (error.status >= 400 && error.status <= 499) return error.code === 'IDEMPOTENCY_IN_PROGRESS';
  return true;
}

/** The pair kept after a failed attempt. */
export function pairAfterFailure(held: TransferKeyPair | null, error: unknown): TransferKeyPair | null {
  return isRetryableTransferError(error) ? held : null;
}

export function validateTransferDecision(
  kind: 'approve' | 'reject',
  reason: string,
  password: string,
): string | null {
  const trimmed = reason.trim();
  if (trimmed.length < 5 || trimmed.length > 2000) return '复核原因需填写 5-2000 个字符';
  if (kind === 'approve' && !SIX_DIGITS.test(password)) return '支付密码必须是 6 位数字';
  return null;
}

/** Whether the signed-in administrator started this transfer; ids compare as text. */
export function isOwnTransfer(transfer: Pick<FundTransfer, 'initiatedByAdminId'>, adminId: unknown): boolean {
  if (adminId === undefined || adminId === null) return false;
  return String(transfer.initiatedByAdminId) === String(adminId);
}

export function partyLabel(party: Payer | null | undefined): string {
  return party?.businessNo || party?.username || '—';
}

export function transferPartyLabel(party: TransferParty | null): string {
  return party ? `${party.displayName} · ${party.serviceProviderNo}` : '平台';
}

function localDay(text: string, end: boolean): string | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!match) return undefined;
  const [, y, m, d] = match;
  const date = end
    ? new Date(Number(y), Number(m) - 1, Number(d), 23, 59, 59, 999)
    : new Date(Number(y), Number(m) - 1, Number(d), 0, 0, 0, 0);
  if (date.getDate() !== Number(d)) return undefined;
  return date.toISOString();
}

/** `from` at local 00:00:00.000 of the first day, `to` at local 23:59:59.999 of the last. */
export function dayRangeQuery(from: string, to: string): FilterRecord {
  const out: FilterRecord = {};
  const start = localDay(from, false);
  const end = localDay(to, true);
  if (start) out.from = start;
  if (end) out.to = end;
  return out;
}

/** A draft as these lists send it: texts trimmed, "ALL" and empty left out, days as instants. */
export function paymentListQuery(draft: FilterRecord & { from: string; to: string }): FilterRecord {
  const out: FilterRecord = {};
  for (const [key, value] of Object.entries(draft)) {
    if (key === 'from' || key === 'to' || typeof value !== 'string') continue;
    const text = value.trim();
    if (text !== '' && text !== 'ALL') out[key] = text;
  }
  return { ...out, ...dayRangeQuery(draft.from, draft.to) };
}

export function dayRangeWarning(from: string, to: string, message: string): string | null {
  return from && to && from > to ? message : null;
}
