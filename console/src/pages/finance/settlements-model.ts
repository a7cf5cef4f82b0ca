// The settlement centre's rules without React: the signed yuan delta and the amount it leaves,
// the freeze times, the filters as sent, the batch item views, candidates read page by page,
// and each dialog's checks.
import { parseYuanToCents } from '@/lib/format';
import { localTextToIso, normalizeListFilters, type FilterRecord, type PagedResult } from '@/lib/list-page';
import type { ExportQuery } from './settlements-api';
import type { BatchItem, ReferralCommission, ServiceProviderSettlement } from './settlements-types';

export const MIN_REASON = 5;
export const ADJUST_REASON_MAX = 2000;
export const FREEZE_REASON_MAX = 3000;
export const OPINION_MAX = 3000;
export const BATCH_REMARK_MAX = 2000;
export const MAX_BATCH_ADD = 1000;

export const SETTLEMENT_STATUSES = ['PENDING', 'FROZEN', 'SETTLED', 'REVERSED', 'CANCELLED'] as const;

/** Whether a trimmed text has `min` to `max` characters. */
export function withinBounds(text: string, min: number, max: number): boolean {
  const length = text.trim().length;
  return length >= min && length <= max;
}

/** A signed yuan amount as fen ("-0" is "0"), or undefined; "+5", ".5", "01", "1.234" are refused. */
export function parseDelta(text: string): string | undefined {
  return parseYuanToCents(text, true);
}

/** The amount after the delta, exactly, or undefined while the delta does not parse. */
export function adjustedAmount(currentMinor: string, deltaText: string): string | undefined {
  const delta = parseDelta(deltaText);
  if (delta === undefined || !/^-?\d+$/.test(currentMinor)) return undefined;
  return (BigInt(currentMinor) + BigInt(delta)).toString();
}

export interface AdjustmentInput {
  currentMinor: string;
  deltaText: string;
  reasonCode: string;
  reason: string;
}

/** "确认提交" is enabled: a non-zero delta, a result not below zero, a reason in bounds. */
export function canSubmitAdjustment(input: AdjustmentInput): boolean {
  const delta = parseDelta(input.deltaText);
  const after = adjustedAmount(input.currentMinor, input.deltaText);
  return (
    delta !== undefined &&
    delta !== '0' &&
    after !== undefined &&
    BigInt(after) >= 0n &&
    withinBounds(input.reason, MIN_REASON, ADJUST_REASON_MAX)
  );
}

/** The sentence that stops a submission, or the request; null when only the disabled state stops it. */
export function checkAdjustment(
  input: AdjustmentInput,
):
  | { error: string }
  | { request: { beforeAmountMinor: string; deltaAmountMinor: string; reasonCode: string; reason: string } }
  | null {
  const delta = parseDelta(input.deltaText);
  if (delta === undefined || delta === '0') return { error: '请填写有效的非零增减金额' };
  if (input.reason.trim().length < MIN_REASON) return { error: '调账原因至少填写 5 个字' };
  if (!canSubmitAdjustment(input)) return null;
  return {
    request: {
      beforeAmountMinor: input.currentMinor,
      deltaAmountMinor: delta,
      reasonCode: input.reasonCode,
      reason: input.reason.trim(),
    },
  };
}

/** Which way a signed fen text moves an amount. */
export function signedDirection(deltaMinor: string): 'up' | 'down' | 'none' {
  if (!/^-?\d+$/.test(deltaMinor)) return 'none';
  const value = BigInt(deltaMinor);
  return value > 0n ? 'up' : value < 0n ? 'down' : 'none';
}

/** Basis points as percent with one decimal: 1250 → "12.5". */
export function rateText(bps: number | string | null | undefined): string {
  const value = Number(bps);
  if (bps === null || bps === undefined || bps === '' || !Number.isFinite(value)) return '—';
  return (value / 100).toFixed(1);
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** A moment as the date-time picker's local "YYYY-MM-DDTHH:mm". */
export function toLocalPickerText(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(
    date.getHours(),
  )}:${pad(date.getMinutes())}`;
}

const DAY_MS = 24 * 60 * 60 * 1000;

/** A quick extension: the later of now and the effective release time, plus whole days. */
export function quickExtension(now: Date, effective: string | null | undefined, days: number): string {
  const effectiveMs = effective ? Date.parse(effective) : Number.NaN;
  const start = Number.isNaN(effectiveMs) ? now.getTime() : Math.max(now.getTime(), effectiveMs);
  return toLocalPickerText(new Date(start + days * DAY_MS));
}

/** Whether a chosen picker time lies after the effective release time (any time when none). */
export function isAfterEffective(chosen: string, effective: string | null | undefined): boolean {
  const iso = localTextToIso(chosen);
  if (!iso) return false;
  if (!effective) return true;
  const effectiveMs = Date.parse(effective);
  return Number.isNaN(effectiveMs) || Date.parse(iso) > effectiveMs;
}

export interface FreezeInput {
  action: 'EXTEND' | 'RELEASE';
  chosen: string;
  effective: string | null | undefined;
  reason: string;
  version: number;
}

export function canSubmitFreeze(input: FreezeInput): boolean {
  if (!withinBounds(input.reason, MIN_REASON, FREEZE_REASON_MAX)) return false;
  return input.action === 'RELEASE' || isAfterEffective(input.chosen, input.effective);
}

export function checkFreeze(input: FreezeInput):
  | { error: string }
  | {
      request: {
        action: 'EXTEND' | 'RELEASE';
        freezeUntil: string | null;
        expectedVersion: number;
        reason: string;
      };
    }
  | null {
  if (input.reason.trim().length < MIN_REASON) return { error: '冻结操作原因至少填写 5 个字' };
  let freezeUntil: string | null = null;
  if (input.action === 'EXTEND') {
    const iso = localTextToIso(input.chosen);
    if (!iso) return { error: '延长冻结必须填写新的释放时间' };
    if (!isAfterEffective(input.chosen, input.effective))
      return { error: '新的释放时间必须晚于当前生效释放时间' };
    freezeUntil = iso;
  }
  if (!canSubmitFreeze(input)) return null;
  return {
    request: {
      action: input.action,
      freezeUntil,
      expectedVersion: input.version,
      reason: input.reason.trim(),
    },
  };
}

/** The version a dialog shows and sends: 1 when the row has none. */
export function versionOf(row: { version?: number | null }): number {
  return typeof row.version === 'number' && Number.isInteger(row.version) ? row.version : 1;
}

/** A list's filters as sent: texts trimmed, "ALL" and empty left out, range ends as UTC instants. */
export function settlementListQuery(draft: FilterRecord): FilterRecord {
  return normalizeListFilters(draft, { dateFields: ['from', 'to'] });
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function only(query: ExportQuery): ExportQuery {
  const out: ExportQuery = { type: query.type };
  for (const [key, value] of Object.entries(query)) {
    if (key !== 'type' && value !== undefined) (out as unknown as Record<string, string>)[key] = value;
  }
  return out;
}

/** The labour export: the applied status, provider number and range. */
export function providerExportQuery(applied: FilterRecord): ExportQuery {
  return only({
    type: 'SERVICE_PROVIDER_LABOR',
    settlementStatus: text(applied.status),
    serviceProviderNo: text(applied.serviceProviderNo),
    from: text(applied.from),
    to: text(applied.to),
  });
}

/** The referral export: the applied status, programme and range; it has no owner condition. */
export function referralExportQuery(applied: FilterRecord): ExportQuery {
  return only({
    type: 'REFERRAL',
    settlementStatus: text(applied.status),
    programId: text(applied.programId),
    from: text(applied.from),
    to: text(applied.to),
  });
}

/** A second-approval opinion: required, at most 3,000 characters once trimmed. */
export function opinionProblem(opinion: string): string | null {
  return opinion.trim().length === 0 ? '请填写二审意见' : null;
}

export function canDecide(opinion: string): boolean {
  return withinBounds(opinion, 1, OPINION_MAX);
}

// Batches

export interface BatchItemView {
  documentId: string;
  businessNo: string;
  subject: string;
  amountMinor: string;
  status: string;
  generatedAt?: string | null;
}

function isLabour(item: BatchItem): item is ServiceProviderSettlement {
  return typeof (item as ServiceProviderSettlement).settlementNo === 'string';
}

function orderSubject(orderNo: string | null | undefined): string {
  return orderNo ? `订单 ${orderNo}` : '订单编号暂不可用';
}

export function batchItemView(item: BatchItem): BatchItemView {
  if (isLabour(item)) {
    return {
      documentId: item.documentId,
      businessNo: item.settlementNo,
      subject: item.serviceProvider?.displayName || orderSubject(item.orderNo),
      amountMinor: item.finalAmountMinor,
      status: item.status,
      generatedAt: item.generatedAt,
    };
  }
  const commission = item as ReferralCommission;
  return {
    documentId: commission.documentId,
    businessNo: commission.commissionNo,
    subject: orderSubject(commission.orderNo),
    amountMinor: commission.finalAmountMinor,
    status: commission.status,
    generatedAt: commission.generatedAt,
  };
}

export const CANDIDATE_PAGE_SIZE = 100;

/** Every candidate: page 1 of 100, then pages 2 to the reported last one after another, in order. */
export async function loadAllCandidates<T>(
  fetchPage: (query: { page: number; pageSize: number }) => Promise<PagedResult<T>>,
): Promise<T[]> {
  const first = await fetchPage({ page: 1, pageSize: CANDIDATE_PAGE_SIZE });
  const items = [...first.items];
  for (let page = 2; page <= first.pageCount; page += 1) {
    const next = await fetchPage({ page, pageSize: CANDIDATE_PAGE_SIZE });
    items.push(...next.items);
  }
  return items;
}

export function addItemsProblem(chosen: number): string | null {
  if (chosen < 1) return '请选择至少一条待结算记录';
  if (chosen > MAX_BATCH_ADD) return `单次最多加入 ${MAX_BATCH_ADD} 条待结算记录`;
  return null;
}

/** The toast after an addition, from the reply's count. */
export function addedMessage(chosen: number, added: number): { kind: 'warning' | 'success'; text: string } {
  if (added <= 0) return { kind: 'warning', text: '所选记录均已在当前批次，未新增记录' };
  const skipped = chosen - added;
  return { kind: 'success', text: `已加入 ${added} 条记录${skipped > 0 ? `，${skipped} 条未新增` : ''}` };
}

export interface ConfirmInput {
  hadRemark: boolean;
  remark: string;
  method: string;
}

/** Why a confirmation may not be sent: a set remark can't be emptied, "OTHER" needs one. */
export function confirmProblem(input: ConfirmInput): string | null {
  const empty = input.remark.trim() === '';
  if (input.hadRemark && empty) return '后端暂不支持清空已有批次备注，请保留或修改备注';
  if (input.method === 'OTHER' && empty) return '其他结算方式必须填写备注';
  return null;
}

export function trimmedOrNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}
