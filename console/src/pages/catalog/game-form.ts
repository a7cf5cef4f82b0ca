// The games page without React: the create/edit form and its checks, the list filter, and
// the summary rows of a game card.
import { parseDecimalInteger } from '@/lib/format';
import type { CatalogGame, CatalogStatus, CatalogSummaryEntry, GameInput } from './catalog-api';

export const CATALOG_CODE = /^[a-z][a-z0-9-]{1,49}$/;

export interface GameForm {
  code: string;
  name: string;
  iconFileId: string;
  intro: string;
  sortOrder: string;
  featured: boolean;
}

export const emptyGameForm: GameForm = {
  code: '',
  name: '',
  iconFileId: '',
  intro: '',
  sortOrder: '0',
  featured: false,
};

export function gameFormFromRow(game: CatalogGame): GameForm {
  return {
    code: game.code,
    featured: game.featured,
    intro: game.intro ?? '',
    name: game.name,
    sortOrder: String(game.sortOrder),
    iconFileId: '',
  };
}

/** A sort order typed as decimal digits; "" reads as 0. */
export function readSortOrder(text: string): number | undefined {
  return text.trim() === '' ? 0 : parseDecimalInteger(text);
}

export type GameFormResult = { input: GameInput; error?: undefined } | { error: string; input?: undefined };

/** The checks in their order; the first failure is the warning shown. */
export function validateGameForm(form: GameForm): GameFormResult {
  const code = form.code.trim().toLowerCase();
  if (!CATALOG_CODE.test(code))
    return { error: '商品编码需以小写字母开头，仅含小写字母、数字和短横线，共 2-50 位' };
  const name = form.name.trim();
  if ([...name].length < 1 || [...name].length > 80) return { error: '游戏名称需填写 1-80 个字' };
  const iconFileId = form.iconFileId.trim();
  if (iconFileId.length > 64) return { error: '图标文件 ID 不能超过 64 个字符' };
  if ([...form.intro].length > 1000) return { error: '游戏简介不能超过 1000 个字' };
  const sortOrder = readSortOrder(form.sortOrder);
  if (sortOrder === undefined) return { error: '排序值必须是大于等于 0 的整数' };
  const intro = form.intro.trim();
  const input: GameInput = {
    code,
    name,
    featured: form.featured,
    intro: intro === '' ? null : intro,
    sortOrder,
  };
  if (iconFileId !== '') input.iconFileId = iconFileId;
  return { input };
}

export type StatusFilter = 'ALL' | CatalogStatus;

export interface GameFilter {
  keyword: string;
  status: StatusFilter;
}

export const defaultGameFilter: GameFilter = { keyword: '', status: 'ALL' };
export const GAME_PAGE_SIZES = [10, 20, 50, 100] as const;

/** The list query of an applied filter: an empty keyword and "ALL" are left out. */
export function gameListQuery(filter: GameFilter, page: number, pageSize: number) {
  const keyword = filter.keyword.trim();
  return {
    page,
    pageSize,
    ...(keyword ? { keyword } : {}),
    ...(filter.status !== 'ALL' ? { status: filter.status } : {}),
  };
}

export function sameFilter(a: GameFilter, b: GameFilter): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export interface SummaryRow {
  enabled: number;
  total: number;
  /** "3" or "3/5". */
  countText: string;
  chips: CatalogSummaryEntry[];
  rest: number;
}

export function summaryRow(entries: readonly CatalogSummaryEntry[]): SummaryRow {
  const enabled = entries.filter((entry) => entry.status === 'ENABLED').length;
  const total = entries.length;
  return {
    enabled,
    total,
    countText: enabled === total ? String(enabled) : `${enabled}/${total}`,
    chips: entries.slice(0, 2),
    rest: Math.max(0, total - 2),
  };
}

const interactive = 'button, a, input, textarea, select, [role="menuitem"], [role="switch"], [role="menu"]';

/**
 * Whether a click on a card opens the workbench: not when it lands on one of its controls,
 * nor inside a layer (menu, popover) that the card opened, which sits outside the card.
 */
export function opensCard(target: Element | null, card: Element): boolean {
  if (!target || !card.contains(target)) return false;
  const control = target.closest(interactive);
  return !control || control === card || !card.contains(control);
}
