// The list steps the finance pages share: filters edited in a draft and applied on "查询",
// some of them (each page names its own) applied at once; "重置" back to the page's presets in
// both the draft and the applied filters; an optional clamp to the reply's last page.
import { useCallback, useEffect, useReducer, useState } from 'react';
import { useQuery, type QueryKey } from '@tanstack/react-query';
import { DEFAULT_PAGE_SIZE, isPageSize, type FilterRecord, type PagedResult } from '@/lib/list-page';

export interface FinanceListState<TDraft extends FilterRecord> {
  draft: TDraft;
  applied: FilterRecord;
  page: number;
  pageSize: number;
}

export interface FinanceListRules<TDraft extends FilterRecord> {
  /** What "重置" returns to, and where the page starts. */
  presets: TDraft;
  /** The draft as the query sends it. */
  normalize: (draft: TDraft) => FilterRecord;
  /** A text refuses "查询" (shown as a warning) and applies nothing. */
  validate?: (draft: TDraft) => string | null;
  /** Fields that apply as soon as they change; `true` also returns to page 1. */
  instant?: Partial<Record<keyof TDraft, { toFirstPage: boolean }>>;
}

export type FinanceListAction<TDraft extends FilterRecord> =
  | { type: 'edit'; patch: Partial<TDraft> }
  | { type: 'search' }
  | { type: 'reset'; override?: Partial<TDraft> }
  | { type: 'presets'; presets: TDraft }
  | { type: 'page'; page: number }
  | { type: 'pageSize'; pageSize: number };

export interface FinanceListStep<TDraft extends FilterRecord> {
  state: FinanceListState<TDraft>;
  /** A warning to show; the state is then unchanged. */
  warning?: string;
}

export function initialFinanceList<TDraft extends FilterRecord>(
  rules: FinanceListRules<TDraft>,
): FinanceListState<TDraft> {
  return {
    draft: rules.presets,
    applied: rules.normalize(rules.presets),
    page: 1,
    pageSize: DEFAULT_PAGE_SIZE,
  };
}

/** One step of the list; pure, so each rule is tested on its own. */
export function financeListStep<TDraft extends FilterRecord>(
  rules: FinanceListRules<TDraft>,
  state: FinanceListState<TDraft>,
  action: FinanceListAction<TDraft>,
): FinanceListStep<TDraft> {
  switch (action.type) {
    case 'edit': {
      const draft = { ...state.draft, ...action.patch };
      let { applied, page } = state;
      for (const field of Object.keys(action.patch) as (keyof TDraft & string)[]) {
        const instant = rules.instant?.[field];
        if (!instant) continue;
        // Only the instant field moves into the applied filters; other edits still wait.
        const normalized = rules.normalize({ ...rules.presets, [field]: action.patch[field] });
        applied = { ...applied };
        if (field in normalized) applied[field] = normalized[field];
        else delete applied[field];
        if (instant.toFirstPage) page = 1;
      }
      return { state: { ...state, draft, applied, page } };
    }
    case 'search': {
      const warning = rules.validate?.(state.draft) ?? null;
      if (warning) return { state, warning };
      return { state: { ...state, applied: rules.normalize(state.draft), page: 1 } };
    }
    case 'reset': {
      const presets = { ...rules.presets, ...action.override };
      return { state: { ...state, draft: presets, applied: rules.normalize(presets), page: 1 } };
    }
    case 'presets':
      return {
        state: { ...state, draft: action.presets, applied: rules.normalize(action.presets), page: 1 },
      };
    case 'page':
      return { state: { ...state, page: Math.max(1, Math.floor(action.page)) } };
    case 'pageSize':
      if (!isPageSize(action.pageSize)) return { state };
      return { state: { ...state, pageSize: action.pageSize, page: 1 } };
  }
}

/** The page that a reply's `pageCount` leaves valid: the last page when the current one is past it. */
export function clampedPage(page: number, pageCount: number | undefined): number {
  return pageCount !== undefined && pageCount > 0 && page > pageCount ? pageCount : page;
}

export interface FinanceList<TDraft extends FilterRecord> extends FinanceListState<TDraft> {
  edit: (patch: Partial<TDraft>) => void;
  search: () => void;
  /** "重置"; `override` changes presets that this page's reset does not return to. */
  reset: (override?: Partial<TDraft>) => void;
  setPage: (page: number) => void;
  setPageSize: (pageSize: number) => void;
}

export function useFinanceList<TDraft extends FilterRecord>(
  rules: FinanceListRules<TDraft>,
  onWarning: (text: string) => void,
  options: { presetsKey?: string; pageCount?: number; clamp?: boolean } = {},
): FinanceList<TDraft> {
  const [state, setState] = useReducer(
    (_: FinanceListState<TDraft>, next: FinanceListState<TDraft>) => next,
    rules,
    initialFinanceList,
  );
  const run = (action: FinanceListAction<TDraft>) => {
    const step = financeListStep(rules, state, action);
    if (step.warning) onWarning(step.warning);
    else if (step.state !== state) setState(step.state);
  };
  // Presets that come from outside (the URL) replace both filters when they change.
  const { presetsKey, pageCount, clamp = false } = options;
  useEffect(() => {
    if (presetsKey === undefined) return;
    setState(financeListStep(rules, state, { type: 'presets', presets: rules.presets }).state);
    // Only a change of the presets' key starts this, not each render's new rules object.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [presetsKey]);
  const page = clamp ? clampedPage(state.page, pageCount) : state.page;
  useEffect(() => {
    if (page !== state.page) setState({ ...state, page });
  }, [page, state]);
  const setPage = useCallback(
    (next: number) => setState({ ...state, page: Math.max(1, Math.floor(next)) }),
    [state],
  );
  return {
    ...state,
    edit: (patch) => run({ type: 'edit', patch }),
    search: () => run({ type: 'search' }),
    reset: (override) => run({ type: 'reset', override }),
    setPage,
    setPageSize: (pageSize) => run({ type: 'pageSize', pageSize }),
  };
}

export interface FinanceListRead<T> {
  /** The query key of one page of the applied filters. */
  key: (applied: FilterRecord, page: number, pageSize: number) => QueryKey;
  read: (query: FilterRecord, signal?: AbortSignal) => Promise<PagedResult<T>>;
  presetsKey?: string;
  /** A page past the reply's last one moves back to it; only the pages that say so. */
  clamp?: boolean;
}

/** The list and the read of its current page. */
export function useFinanceListQuery<TDraft extends FilterRecord, T>(
  rules: FinanceListRules<TDraft>,
  onWarning: (text: string) => void,
  { key, read, presetsKey, clamp = false }: FinanceListRead<T>,
) {
  const [pageCount, setPageCount] = useState<number | undefined>(undefined);
  const list = useFinanceList(rules, onWarning, { presetsKey, pageCount, clamp });
  const query = useQuery({
    queryKey: key(list.applied, list.page, list.pageSize),
    queryFn: ({ signal }) => read({ ...list.applied, page: list.page, pageSize: list.pageSize }, signal),
  });
  if (clamp && query.data && query.data.pageCount !== pageCount) setPageCount(query.data.pageCount);
  return { list, query };
}
