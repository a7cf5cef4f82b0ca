// The conventions every list page follows: draft and applied filters, paging, the
// normalised page result, reasons, spreadsheet exports and retry-stable idempotency keys.
import { useCallback, useEffect, useRef, useState } from 'react';
import { newIdempotencyKey } from '@/api/client';
import type { ApiListMeta, PagedResult } from '@/api/envelope';
import { kitToasts } from './kit-toasts';

export type { PagedResult } from '@/api/envelope';

/** The part of an API success envelope a list reply carries. */
export interface PagedEnvelope<T> {
  data: T[];
  meta?: ApiListMeta | null;
  requestId?: string | null;
}

function wholeNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : undefined;
}

/** A list reply as a `PagedResult`, filling what the envelope lacks. */
export function normalizePagedResult<T>(envelope: PagedEnvelope<T>): PagedResult<T> {
  const items = Array.isArray(envelope.data) ? envelope.data : [];
  const meta = envelope.meta ?? {};
  return {
    items,
    page: wholeNumber(meta.page) || 1,
    pageSize: wholeNumber(meta.pageSize) ?? items.length,
    pageCount: wholeNumber(meta.pageCount) ?? 0,
    total: wholeNumber(meta.total) ?? items.length,
    requestId: typeof envelope.requestId === 'string' ? envelope.requestId : '',
  };
}

export const PAGE_SIZE_OPTIONS = [10, 20, 50] as const;
export const DEFAULT_PAGE_SIZE = 20;

export function isPageSize(value: number): boolean {
  return (PAGE_SIZE_OPTIONS as readonly number[]).includes(value);
}

export const TIME_RANGE_START_AFTER_END = '开始时间不能晚于结束时间';
export const TIME_RANGE_END_BEFORE_START = '结束时间不能早于开始时间';

const LOCAL_DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?$/;

/** A picker's local "YYYY-MM-DD[THH:MM]" text as an ISO 8601 instant in UTC, or undefined. */
export function localTextToIso(text: string): string | undefined {
  const match = LOCAL_DATE_TIME.exec(text.trim());
  if (!match) return undefined;
  const [, y, mo, d, h = '00', mi = '00'] = match;
  const date = new Date(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi));
  if (date.getFullYear() !== Number(y) || date.getMonth() !== Number(mo) - 1 || date.getDate() !== Number(d))
    return undefined;
  if (Number(h) > 23 || Number(mi) > 59) return undefined;
  return date.toISOString();
}

export type FilterRecord = Record<string, unknown>;

export interface NormalizeOptions {
  /** Fields holding date or date-time picker texts: sent as UTC instants. */
  dateFields?: readonly string[];
}

/**
 * The draft as the list query sends it: texts trimmed, empty texts and "ALL" selections
 * left out, picker texts turned into instants; other values pass through.
 */
export function normalizeListFilters(draft: FilterRecord, options: NormalizeOptions = {}): FilterRecord {
  const dateFields = new Set(options.dateFields ?? []);
  const out: FilterRecord = {};
  for (const [key, raw] of Object.entries(draft)) {
    if (raw === undefined || raw === null) continue;
    if (typeof raw === 'string') {
      const text = raw.trim();
      if (text === '' || text === 'ALL') continue;
      if (dateFields.has(key)) {
        const iso = localTextToIso(text);
        if (iso) out[key] = iso;
        continue;
      }
      out[key] = text;
      continue;
    }
    if (Array.isArray(raw) && raw.length === 0) continue;
    out[key] = raw;
  }
  return out;
}

/** The warning for a start later than its end, or null; both are local picker texts. */
export function checkTimeRange(
  start: string | undefined,
  end: string | undefined,
  message: string,
): string | null {
  if (!start || !end) return null;
  return start > end ? message : null;
}

export interface ListPageOptions<TDraft extends FilterRecord> {
  defaultFilters: TDraft;
  normalize?: (draft: TDraft) => FilterRecord;
  /** The page's own checks of the draft; a text is shown as a warning and stops the search. */
  validate?: (draft: TDraft) => string | null;
}

export interface ListPageState<TDraft extends FilterRecord> {
  draft: TDraft;
  setDraft: (next: TDraft | ((current: TDraft) => TDraft)) => void;
  applied: FilterRecord;
  page: number;
  pageSize: number;
  setPage: (page: number) => void;
  setPageSize: (size: number) => void;
  /** "查询": `refetch` runs when the query's key would not change. */
  search: (refetch?: () => void) => void;
  /** "重置". */
  reset: (refetch?: () => void) => void;
  /** Puts `next` into the draft and applies it at once (filters taken from an address). */
  searchWith: (next: TDraft, refetch?: () => void) => void;
}

export function useListPage<TDraft extends FilterRecord>({
  defaultFilters,
  normalize = (draft) => normalizeListFilters(draft),
  validate,
}: ListPageOptions<TDraft>): ListPageState<TDraft> {
  const [draft, setDraft] = useState<TDraft>(defaultFilters);
  const [applied, setApplied] = useState<FilterRecord>({});
  const [page, setPageState] = useState(1);
  const [pageSize, setPageSizeState] = useState(DEFAULT_PAGE_SIZE);

  const searchWith = (given: TDraft, refetch?: () => void) => {
    const warning = validate?.(given) ?? null;
    if (warning) {
      kitToasts().warning(warning);
      return;
    }
    const next = normalize(given);
    if (page === 1 && JSON.stringify(next) === JSON.stringify(applied)) refetch?.();
    setDraft(given);
    setApplied(next);
    setPageState(1);
  };
  const search = (refetch?: () => void) => searchWith(draft, refetch);

  const reset = (refetch?: () => void) => {
    if (page === 1 && Object.keys(applied).length === 0) refetch?.();
    setDraft(defaultFilters);
    setApplied({});
    setPageState(1);
  };

  const setPage = useCallback((next: number) => setPageState(Math.max(1, Math.floor(next))), []);
  const setPageSize = useCallback((size: number) => {
    if (!isPageSize(size)) return;
    setPageSizeState(size);
    setPageState(1);
  }, []);

  return { draft, setDraft, applied, page, pageSize, setPage, setPageSize, search, reset, searchWith };
}

/** Moves to the last page when a reply reports fewer pages than the current one. */
export function useClampPage(
  pageCount: number | undefined,
  page: number,
  setPage: (page: number) => void,
): void {
  useEffect(() => {
    if (pageCount !== undefined && pageCount > 0 && page > pageCount) setPage(pageCount);
  }, [pageCount, page, setPage]);
}

export const MIN_REASON_LENGTH = 5;

/** Whether a typed reason is long enough once trimmed (UTF-16 code units). */
export function isReasonLongEnough(text: string): boolean {
  return text.trim().length >= MIN_REASON_LENGTH;
}

function localDateText(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** "<name>-<local YYYY-MM-DD>.xlsx". */
export function exportFileName(name: string, now: Date = new Date()): string {
  return `${name}-${localDateText(now)}.xlsx`;
}

/** Saves a downloaded spreadsheet under the given name. */
export function saveExportFile(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/**
 * A key for the command about to be sent: the same while the command is unchanged (so a
 * retry is recognised by the server), a fresh one as soon as anything in it changes.
 */
export function useFingerprintedIdempotencyKey(
  newKey: () => string = newIdempotencyKey,
): (command: unknown) => string {
  const memory = useRef<{ fingerprint: string; key: string } | null>(null);
  return useCallback(
    (command: unknown) => {
      const fingerprint = JSON.stringify(command) ?? 'undefined';
      if (memory.current && memory.current.fingerprint === fingerprint) return memory.current.key;
      const key = newKey();
      memory.current = { fingerprint, key };
      return key;
    },
    [newKey],
  );
}
