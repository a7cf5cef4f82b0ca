// The quote workbench's rules: which quote may be restored, whether a looked-up order is the one
// typed, and the checks "确认提交" runs before it sends a command. Pure, so the order of the
// checks is tested on its own.
import { parseDecimalInteger, parseYuanToCents } from '@/lib/format';
import { isReasonLongEnough } from '@/lib/list-page';
import { isRecord } from '@/lib/guards';
import { percentTextToBps } from './dispatch-model';
import type { OrderRecord } from './order-types';
import { sameOrderNumber } from './orders-api';

export type QuoteCommandKind = 'submit' | 'replace' | 'restore' | 'cancel';

export const quoteCommandTitles: Readonly<Record<QuoteCommandKind, string>> = {
  submit: '提交首次报价',
  replace: '重新报价',
  restore: '恢复历史报价',
  cancel: '取消自定义需求',
};

/** The latest quote of an order, as its detail and the queue rows carry it. */
export interface QuoteSummary {
  documentId: string;
  quoteNo: string;
  version: number;
  status: string;
  ownerAmountMinor?: string;
}

const TERMINAL_QUOTE_STATUSES: readonly string[] = ['SUPERSEDED', 'CANCELLED', 'EXPIRED'];

/** The summary of a record, read loosely: anything that is not one reads as none. */
export function readQuoteSummary(record: unknown): QuoteSummary | undefined {
  if (!isRecord(record) || !isRecord(record.quoteSummary)) return undefined;
  const { documentId, quoteNo, version, status, ownerAmountMinor } = record.quoteSummary;
  if (typeof documentId !== 'string' || typeof quoteNo !== 'string') return undefined;
  if (typeof version !== 'number' || !Number.isInteger(version) || typeof status !== 'string')
    return undefined;
  return {
    documentId,
    quoteNo,
    version,
    status,
    ownerAmountMinor: typeof ownerAmountMinor === 'string' ? ownerAmountMinor : undefined,
  };
}

/** The quotes a restore may name: the latest one, once it has ended. */
export function restoreCandidates(record: unknown): QuoteSummary[] {
  const summary = readQuoteSummary(record);
  return summary && TERMINAL_QUOTE_STATUSES.includes(summary.status) ? [summary] : [];
}

export function isRestorableOrder(order: OrderRecord | null | undefined): boolean {
  return (
    order?.orderType === 'CUSTOM' &&
    (order.status === 'PENDING_QUOTE' || order.status === 'PENDING_OWNER_CONFIRMATION')
  );
}

/** A loaded context counts only while the typed number is still its number. */
export function contextMatches(typedNumber: string, order: OrderRecord | null | undefined): boolean {
  return !!order && typeof order.orderNo === 'string' && sameOrderNumber(order.orderNo, typedNumber.trim());
}

export interface QuoteCommandInput {
  kind: QuoteCommandKind;
  /** The operator holds `order.read`. */
  canReadOrders: boolean;
  /** The queue row the dialog was opened from. */
  row?: OrderRecord | null;
  /** The order read for the typed number, when it still matches it. */
  context?: OrderRecord | null;
  versionText: string;
  amountText: string;
  durationText: string;
  costRateText: string;
  description: string;
  reason: string;
  quoteId: string;
}

interface PriceBody {
  ownerAmountMinor: string;
  estimatedDurationMinutes: number;
  costDeductionRateBps: number;
  description: string;
  expectedVersion: number;
}

export type QuoteCommandRequest =
  | { kind: 'submit'; orderId: string; body: PriceBody }
  | { kind: 'replace'; orderId: string; body: PriceBody & { adjustmentReason: string } }
  | { kind: 'restore'; orderId: string; quoteId: string; body: { expectedVersion: number; reason: string } }
  | { kind: 'cancel'; orderId: string; body: { expectedVersion: number; reason: string } };

export type QuoteCommandCheck = { message: string } | { request: QuoteCommandRequest };

/** "确认提交": the first failing check's message, or the request to send. */
export function checkQuoteCommand(input: QuoteCommandInput): QuoteCommandCheck {
  const fail = (message: string) => ({ message });
  const orderId = input.row?.documentId || input.context?.documentId || '';
  const typedVersion = parseDecimalInteger(input.versionText);
  if (orderId === '' || typedVersion === undefined || typedVersion < 1) {
    return fail('请先通过订单编号读取订单，并确认业务版本');
  }
  const version = typeof input.context?.version === 'number' ? input.context.version : typedVersion;
  const reason = input.reason.trim();
  if (input.kind === 'cancel') {
    if (!isReasonLongEnough(reason)) return fail('请填写取消原因');
    return { request: { kind: 'cancel', orderId, body: { expectedVersion: version, reason } } };
  }
  if (input.kind === 'restore') {
    if (input.canReadOrders) {
      if (!input.context) return fail('请先读取并确认订单最新上下文');
      if (!isRestorableOrder(input.context)) return fail('只有待报价或待老板确认的自定义订单可以恢复报价');
    }
    const quoteId = input.quoteId.trim();
    if (quoteId === '' || !isReasonLongEnough(reason)) return fail('请填写报价 ID 和恢复原因');
    return { request: { kind: 'restore', orderId, quoteId, body: { expectedVersion: version, reason } } };
  }
  const amount = parseYuanToCents(input.amountText);
  if (amount === undefined) return fail('请输入 0 或正数、最多两位小数的报价金额');
  const duration = parseDecimalInteger(input.durationText);
  if (duration === undefined || duration < 1) return fail('预计时长必须为正整数');
  const costRate = percentTextToBps(input.costRateText);
  if (!Number.isInteger(costRate) || costRate < 0 || costRate > 10000) {
    return fail('成本扣减比例需在 0%-100% 之间');
  }
  const description = input.description.trim();
  if (description === '') return fail('请填写报价说明');
  const body: PriceBody = {
    ownerAmountMinor: amount,
    estimatedDurationMinutes: duration,
    costDeductionRateBps: costRate,
    description,
    expectedVersion: version,
  };
  if (input.kind === 'submit') return { request: { kind: 'submit', orderId, body } };
  if (!isReasonLongEnough(reason)) return fail('重新报价必须填写调整原因');
  return { request: { kind: 'replace', orderId, body: { ...body, adjustmentReason: reason } } };
}

/** Whether "确认提交" stays disabled before any check runs (sending aside). */
export function quoteSubmitBlocked(input: QuoteCommandInput): boolean {
  if (input.kind === 'restore') {
    if (input.canReadOrders && (!input.context || !isRestorableOrder(input.context))) return true;
    return input.quoteId.trim() === '' || input.reason.trim() === '';
  }
  if (input.kind === 'replace' && !input.row) return !input.canReadOrders || !input.context;
  return false;
}

export const quoteSuccessToast = (kind: QuoteCommandKind) =>
  kind === 'restore' ? '已生成新的报价版本' : '报价操作已提交';
