// The material library page's pure parts: tags text, the folder tree flattened for the side
// bar and the selects, sizes, specs, and the list request the filters make.
import { parseDecimalInteger } from '@/lib/format';
import type { AssetListQuery, MaterialAsset, MaterialFolder, MaterialKind } from './materials-api';

export const MATERIAL_KINDS: readonly MaterialKind[] = ['IMAGE', 'VIDEO', 'AUDIO', 'PDF', 'TEXT'];
export const MAX_TAGS = 10;

/** Split at "," and "，", trimmed, empty ones dropped, the first of equal ones kept, at most 10. */
export function parseTagsText(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/[,，]/)) {
    const tag = raw.trim();
    if (tag && !out.includes(tag)) out.push(tag);
    if (out.length === MAX_TAGS) break;
  }
  return out;
}

export function tagsText(asset: Pick<MaterialAsset, 'tags'>): string {
  return asset.tags.map((tag) => tag.name).join('，');
}

export interface FlatFolder {
  folder: MaterialFolder;
  depth: number;
}

/** Depth first, parents before children, depth from 0. */
export function flattenFolders(
  tree: readonly MaterialFolder[],
  depth = 0,
  out: FlatFolder[] = [],
): FlatFolder[] {
  for (const folder of tree) {
    out.push({ folder, depth });
    flattenFolders(folder.children ?? [], depth + 1, out);
  }
  return out;
}

/** The side bar's indent: 8 + 12 × max(0, depth − 1) px. */
export function folderIndent(depth: number): number {
  return 8 + 12 * Math.max(0, depth - 1);
}

/** The folder and everything under it: none of them may become its parent. */
export function descendantIds(flat: readonly FlatFolder[], folderId: string): Set<string> {
  const out = new Set<string>([folderId]);
  for (const { folder } of flat) {
    if (folder.parentId && out.has(folder.parentId)) out.add(folder.documentId);
  }
  return out;
}

export function parentOptions(flat: readonly FlatFolder[], editingId?: string) {
  const excluded = editingId ? descendantIds(flat, editingId) : new Set<string>();
  return [
    { value: 'ROOT', label: '根目录 (作为顶级目录)' },
    ...flat
      .filter(({ folder }) => !excluded.has(folder.documentId))
      .map(({ folder }) => ({ value: folder.documentId, label: folder.path })),
  ];
}

export function assetFolderOptions(flat: readonly FlatFolder[]) {
  return [
    { value: 'ROOT', label: '未分类 (根目录)' },
    ...flat.map(({ folder }) => ({ value: folder.documentId, label: folder.path })),
  ];
}

/** A folder's weight: decimal digits, optionally after "-", within the 32-bit range. */
export function parseFolderWeight(text: string): number | undefined {
  return parseDecimalInteger(text, { allowNegative: true });
}

/** "0 B" for nothing usable; then B, KB, MB with one decimal, GB with two. */
export function formatMaterialSize(value: string | number | null | undefined): string {
  const n =
    typeof value === 'number' ? value : Number(typeof value === 'string' && value.trim() ? value : NaN);
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

export function formatMaterialDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !(seconds > 0)) return '--';
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** Width × height, else the duration, else the extension in capitals. */
export function specLabel(
  asset: Pick<MaterialAsset, 'width' | 'height' | 'durationSeconds' | 'extension'>,
): string {
  if (asset.width && asset.height) return `${asset.width}×${asset.height}`;
  if (asset.durationSeconds && asset.durationSeconds > 0)
    return formatMaterialDuration(asset.durationSeconds);
  return (asset.extension || '').toUpperCase();
}

const timeFormat = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

export function formatMaterialTime(value: string | null | undefined): string {
  if (!value) return '--';
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? '--' : timeFormat.format(date);
}

export type ViewMode = 'grid' | 'list';
export const pageSizeFor = (view: ViewMode) => (view === 'grid' ? 16 : 20);

export interface MaterialFilters {
  folder: string; // "ALL", "ROOT" or a folder id
  tag: string | null;
  kind: 'ALL' | MaterialKind;
  status: 'ACTIVE' | 'ARCHIVED';
  search: string;
}

export const defaultFilters: MaterialFilters = {
  folder: 'ALL',
  tag: null,
  kind: 'ALL',
  status: 'ACTIVE',
  search: '',
};

export function filtersChanged(filters: MaterialFilters): boolean {
  return (
    filters.folder !== 'ALL' ||
    filters.tag !== null ||
    filters.kind !== 'ALL' ||
    filters.status !== 'ACTIVE' ||
    filters.search !== ''
  );
}

/** "ROOT" is sent as it is, so the server lists the uncategorised assets only. */
export function assetListQuery(filters: MaterialFilters, page: number, view: ViewMode): AssetListQuery {
  return {
    page,
    pageSize: pageSizeFor(view),
    status: filters.status,
    ...(filters.folder !== 'ALL' ? { folderId: filters.folder } : {}),
    ...(filters.kind !== 'ALL' ? { kind: filters.kind } : {}),
    ...(filters.search ? { query: filters.search } : {}),
    ...(filters.tag ? { tags: filters.tag } : {}),
  };
}
