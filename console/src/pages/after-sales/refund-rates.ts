// Per-provider reversal rates of a partial refund: the editor's entries, their text form, the
// list the server takes, and the estimated reversal of each, all in exact cents and basis points.
import { parsePercentToBasisPoints, parseYuanToCents } from '@/lib/format';
import type { OrderRecord, ProviderSummary } from '@/pages/orders/order-types';
import type { RefundRateEntry, RefundReversalRate } from './after-sales-types';

export const RATES_REQUIRED = '部分退款必须填写全部当前及历史参与打手的冲正比例';
export const RATES_FORMAT = '冲正比例格式应为：D 开头打手编号:百分比，每行一项，比例最多两位小数';
export const RATES_DUPLICATE = '打手冲正比例不能重复添加同一位打手';

const PROVIDER_NO = /^D\d{5,31}$/;
export const DEFAULT_PERCENT = '100';

export function normalizeProviderNo(text: string): string {
  return text.trim().toUpperCase();
}

export function isProviderNo(text: string): boolean {
  return PROVIDER_NO.test(normalizeProviderNo(text));
}

/** Entry ids of one editor: "rate-entry-<creation ms>-<n>", n counting from 1. */
export function rateEntryIds(createdAt: number = Date.now()): () => string {
  let counter = 0;
  return () => `rate-entry-${createdAt}-${++counter}`;
}

/** Lines or comma-separated items of "<number>:<percent>" (either colon); no percent is 100 %. */
export function parseRefundRatesText(text: string, nextId: () => string): RefundRateEntry[] {
  const entries: RefundRateEntry[] = [];
  for (const raw of text.split(/\r\n|\r|\n|,/)) {
    const item = raw.trim();
    if (item === '') continue;
    const colon = item.search(/[:：]/);
    const number = colon < 0 ? item : item.slice(0, colon);
    const percent = colon < 0 ? '' : item.slice(colon + 1).trim();
    entries.push({
      id: nextId(),
      serviceProviderNo: normalizeProviderNo(number),
      percent: percent === '' ? DEFAULT_PERCENT : percent,
    });
  }
  return entries;
}

/** The text mode's form of the entries, one "<number>:<percent>" line each. */
export function refundRatesToText(entries: readonly RefundRateEntry[]): string {
  return entries
    .map((entry) => ({ number: normalizeProviderNo(entry.serviceProviderNo), percent: entry.percent.trim() }))
    .filter((line) => line.number !== '' || line.percent !== '')
    .map((line) => `${line.number}:${line.percent}`)
    .join('\n');
}

export type RatesResult = { ok: true; rates: RefundReversalRate[] } | { ok: false; message: string };

/** The entries as the server takes them, or the first reason they cannot be sent. */
export function toRefundReversalRates(entries: readonly RefundRateEntry[]): RatesResult {
  if (entries.length === 0) return { ok: false, message: RATES_REQUIRED };
  const rates: RefundReversalRate[] = [];
  const seen = new Set<string>();
  for (const entry of entries) {
    const serviceProviderNo = normalizeProviderNo(entry.serviceProviderNo);
    const rateBps = parsePercentToBasisPoints(entry.percent);
    if (!PROVIDER_NO.test(serviceProviderNo) || rateBps === undefined)
      return { ok: false, message: RATES_FORMAT };
    if (seen.has(serviceProviderNo)) return { ok: false, message: RATES_DUPLICATE };
    seen.add(serviceProviderNo);
    rates.push({ serviceProviderNo, rateBps });
  }
  return { ok: true, rates };
}

/**
 * The cents reversed from one provider: the refund in cents times the rate in basis points,
 * rounded half up; undefined unless the refund is above 0 and both texts are exact values.
 */
export function estimateReversalAmount(amountText: string, percentText: string): string | undefined {
  const cents = parseYuanToCents(amountText);
  const bps = parsePercentToBasisPoints(percentText);
  if (cents === undefined || bps === undefined || BigInt(cents) <= 0n) return undefined;
  return ((BigInt(cents) * BigInt(bps) + 5000n) / 10000n).toString();
}

/** Basis points as a percent text with two decimals, a trailing ".00" left off. */
export function percentText(bps: number): string {
  const sign = bps < 0 ? '-' : '';
  const abs = Math.abs(bps);
  const text = `${Math.floor(abs / 100)}.${String(abs % 100).padStart(2, '0')}`;
  return sign + (text.endsWith('.00') ? text.slice(0, -3) : text);
}

/** Each of n entries' share of 100 %, to two decimals. */
export function evenSplitPercent(count: number): string {
  return percentText(Math.round(10000 / Math.max(1, count)));
}

/** "合计": the percents that read as numbers, added up. */
export function ratesSumText(entries: readonly RefundRateEntry[]): string {
  let sum = 0;
  for (const entry of entries) {
    const text = entry.percent.trim();
    const value = Number(text);
    if (text !== '' && Number.isFinite(value)) sum += value;
  }
  return percentText(Math.round(sum * 100));
}

/** Numbers (normalised) that more than one entry names. */
export function duplicateProviderNos(entries: readonly RefundRateEntry[]): Set<string> {
  const counts = new Map<string, number>();
  for (const entry of entries) {
    const number = normalizeProviderNo(entry.serviceProviderNo);
    if (number !== '') counts.set(number, (counts.get(number) ?? 0) + 1);
  }
  return new Set([...counts].filter(([, count]) => count > 1).map(([number]) => number));
}

export type RateProviderTag = '当前接单' | '老板指定' | '参与打手' | '历史打手';

export interface RateProvider {
  serviceProviderNo: string;
  displayName: string;
  tag: RateProviderTag;
}

interface AssignmentChange {
  fromServiceProvider?: ProviderSummary | null;
  toServiceProvider?: ProviderSummary | null;
}

/** Everyone who served the order, once each, with the first tag that applies. */
export function orderRateProviders(order: OrderRecord | undefined): RateProvider[] {
  if (!order) return [];
  const found = new Map<string, RateProvider>();
  const add = (provider: ProviderSummary | null | undefined, tag: RateProviderTag) => {
    const number = normalizeProviderNo(provider?.serviceProviderNo ?? '');
    if (number === '' || found.has(number)) return;
    found.set(number, { serviceProviderNo: number, displayName: provider?.displayName ?? '', tag });
  };
  add(order.assignedServiceProvider, '当前接单');
  add(order.designatedServiceProvider, '老板指定');
  for (const participant of order.serviceProviderParticipants ?? [])
    add(participant.serviceProvider, '参与打手');
  const history = Array.isArray(order.assignmentHistory)
    ? (order.assignmentHistory as AssignmentChange[])
    : [];
  for (const change of history) {
    add(change?.toServiceProvider, '历史打手');
    add(change?.fromServiceProvider, '历史打手');
  }
  return [...found.values()];
}

/** The known providers that no entry names yet. */
export function unlistedProviders(
  entries: readonly RefundRateEntry[],
  providers: readonly RateProvider[],
): RateProvider[] {
  const listed = new Set(entries.map((entry) => normalizeProviderNo(entry.serviceProviderNo)));
  return providers.filter((provider) => !listed.has(provider.serviceProviderNo));
}

export function entriesFor(providers: readonly RateProvider[], nextId: () => string): RefundRateEntry[] {
  return providers.map((provider) => ({
    id: nextId(),
    serviceProviderNo: provider.serviceProviderNo,
    percent: DEFAULT_PERCENT,
  }));
}
