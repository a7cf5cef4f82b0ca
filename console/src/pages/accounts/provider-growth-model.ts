// The pure parts of a provider's performance and growth dialogs: the typed growth points, the
// statistics conditions, the ledger page and its footer, the recalculation's action, and the
// money and time texts they show.
import { formatCents, formatDateTime, parseDecimalInteger } from '@/lib/format';
import {
  TIME_RANGE_START_AFTER_END,
  checkTimeRange,
  isReasonLongEnough,
  localTextToIso,
} from '@/lib/list-page';

export const MAX_GROWTH_ADJUSTMENT = 1_000_000;
export const GROWTH_POINTS_EMPTY = '请输入本次加减的成长值';
export const GROWTH_POINTS_INVALID = '成长值必须为 -1000000 至 1000000 之间的非零整数';

/**
 * The typed adjustment: plain decimal digits with an optional leading "-", never zero, at most
 * a million either way. Exponents, a "+", decimals and separators are refused rather than read.
 */
export function readGrowthPoints(text: string): { points: number } | { error: string } {
  if (text.trim() === '') return { error: GROWTH_POINTS_EMPTY };
  const points = parseDecimalInteger(text, { allowNegative: true, max: MAX_GROWTH_ADJUSTMENT });
  return points === undefined || points === 0 ? { error: GROWTH_POINTS_INVALID } : { points };
}

/** "+" before positive values, the plain number otherwise. */
export function signedPoints(points: number): string {
  return points > 0 ? `+${points}` : String(points);
}

/** "<subject>至少需填写 5 个字" while the text holds 1 to 4 trimmed characters, else null. */
export function shortReasonMessage(text: string, subject: string): string | null {
  return text.trim() !== '' && !isReasonLongEnough(text) ? `${subject}至少需填写 5 个字` : null;
}

/** Fen as "¥" yuan with zh-CN grouping and two digits of fen, the sign in front. */
export function formatCnyAmount(fen: number | string | null | undefined): string {
  if (typeof fen === 'number') return Number.isSafeInteger(fen) ? formatCents(String(fen)) : '—';
  return formatCents(fen);
}

/** A ledger time in the local zone, "—" when empty and the raw text when it cannot be read. */
export function formatLedgerTime(text: string | null | undefined): string {
  if (!text) return '—';
  return Number.isNaN(new Date(text).getTime()) ? text : formatDateTime(text);
}

export interface ProviderGameDomain {
  gameId: string;
  gameName: string;
}

export const ALL_GAMES = 'ALL';

export interface PerformanceDraft {
  start: string;
  end: string;
  gameId: string;
}

export const EMPTY_PERFORMANCE_DRAFT: PerformanceDraft = { start: '', end: '', gameId: ALL_GAMES };

export interface StatisticsQuery {
  from?: string;
  to?: string;
  gameId?: string;
}

/** The range warning, or null; the statistics conditions the draft applies, every one optional. */
export function performanceConditions(draft: PerformanceDraft): {
  error: string | null;
  query: StatisticsQuery;
} {
  const error = checkTimeRange(draft.start, draft.end, TIME_RANGE_START_AFTER_END);
  const query: StatisticsQuery = {};
  const from = localTextToIso(draft.start);
  const to = localTextToIso(draft.end);
  if (from) query.from = from;
  if (to) query.to = to;
  if (draft.gameId && draft.gameId !== ALL_GAMES) query.gameId = draft.gameId;
  return { error, query };
}

export function gameScopeOptions(domains: readonly ProviderGameDomain[] | undefined) {
  return [
    { value: ALL_GAMES, label: '全部游戏' },
    ...(domains ?? []).map((game) => ({ value: game.gameId, label: game.gameName || game.gameId })),
  ];
}

export interface ProviderStatistics {
  completedOrderCount: number;
  assignmentRejectionCount: number;
  assignmentAcceptanceTimeoutCount: number;
  afterSaleCount: number;
  activeOrderCount: number;
  reviewCount: number;
  averageRating: number | null;
  settlementSummary: Record<string, number | string> | null;
}

export function statisticsFigures(stats: ProviderStatistics): [string, string][] {
  return [
    ['范围内完成订单', String(stats.completedOrderCount)],
    ['范围内拒单', String(stats.assignmentRejectionCount)],
    ['范围内接单超时', String(stats.assignmentAcceptanceTimeoutCount)],
    ['范围内售后次数', String(stats.afterSaleCount)],
    ['进行中订单', String(stats.activeOrderCount)],
    ['有效评价', String(stats.reviewCount)],
    ['平均评分', typeof stats.averageRating === 'number' ? stats.averageRating.toFixed(2) : '—'],
  ];
}

export interface GrowthEvent {
  documentId: string;
  eventNo: string;
  eventType: string;
  occurredAt: string | null;
  points: number;
  balanceAfter: number;
  levelBefore: string | null;
  levelAfter: string | null;
  actorNameSnapshot: string | null;
  actorType: string | null;
  reason: string | null;
}

export interface GrowthLedgerPage {
  items: GrowthEvent[];
  page: number;
  pageCount: number;
  total: number;
  growthPoints: number | null;
  level: string | null;
  levelProtectedUntil: string | null;
}

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
const count = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : fallback;

/**
 * A ledger reply: either the list envelope (entries in `data`, the provider's figures beside
 * `meta`'s counts) or `data` holding `items`, `meta` and the figures.
 */
export function normalizeGrowthPage(envelope: { data?: unknown; meta?: unknown }): GrowthLedgerPage {
  const listed = Array.isArray(envelope.data);
  const body = record(envelope.data);
  const items = (listed ? envelope.data : Array.isArray(body.items) ? body.items : []) as GrowthEvent[];
  const meta = record(listed ? envelope.meta : body.meta);
  const summary = listed ? meta : body;
  return {
    items,
    page: count(meta.page, 1) || 1,
    pageCount: count(meta.pageCount, 0),
    total: count(meta.total, items.length),
    growthPoints: typeof summary.growthPoints === 'number' ? summary.growthPoints : null,
    level: typeof summary.level === 'string' ? summary.level : null,
    levelProtectedUntil: typeof summary.levelProtectedUntil === 'string' ? summary.levelProtectedUntil : null,
  };
}

/** The ledger footer's text and which way the page may move. */
export function ledgerFooter(
  ledger: Pick<GrowthLedgerPage, 'total' | 'pageCount'> | undefined,
  page: number,
  loading: boolean,
): { text: string; previous: boolean; next: boolean } {
  const pages = Math.max(ledger?.pageCount ?? 0, 1);
  return {
    text: `共 ${ledger?.total ?? 0} 条 · 第 ${page} / ${pages} 页`,
    previous: Boolean(ledger) && !loading && page > 1,
    next: Boolean(ledger) && !loading && page < pages,
  };
}

export interface GrowthRebuildPreview {
  profileVersion: number;
  configurationVersion: number;
  currentPoints: number;
  targetPoints: number;
  delta: number;
  targetLevel: string;
}

/** "执行重算" needs a preview with a change and a reason; without a change it reads "无需重算". */
export function rebuildAction(
  preview: Pick<GrowthRebuildPreview, 'delta'> | undefined,
  reason: string,
): { label: string; enabled: boolean } {
  if (preview && preview.delta === 0) return { label: '无需重算', enabled: false };
  return { label: '执行重算', enabled: preview !== undefined && isReasonLongEnough(reason) };
}
