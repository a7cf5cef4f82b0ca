// The audit page's pure parts: the field difference of two masked summaries, the target
// label, and the filter step with its explicit reload.
import { isRecord } from '@/lib/guards';
import { TIME_RANGE_START_AFTER_END, localTextToIso } from '@/lib/list-page';

export type AuditDiffKind = 'added' | 'changed' | 'removed';

export interface AuditDiff {
  path: string;
  before: unknown;
  after: unknown;
  kind: AuditDiffKind;
}

export const WHOLE_SUMMARY_PATH = '（整体）';
export const diffKindLabels: Record<AuditDiffKind, string> = {
  added: '新增',
  changed: '变更',
  removed: '移除',
};

/** Compared without case, "_" and "-", so "order_id" is "orderid". */
function plainKey(key: string): string {
  return key.toLowerCase().replace(/[_-]/g, '');
}

function maskOrderIds(value: unknown, belowOrder: boolean): unknown {
  if (Array.isArray(value)) return value.map((item) => maskOrderIds(item, belowOrder));
  if (!isRecord(value)) return value;
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value)) {
    const plain = plainKey(key);
    if (plain.endsWith('orderid') || plain.includes('orderdocumentid')) continue;
    if (belowOrder && plain === 'documentid') continue;
    out[key] = maskOrderIds(item, belowOrder || plain.includes('order'));
  }
  return out;
}

function flatten(value: unknown, path: string, into: Map<string, unknown>): void {
  if (isRecord(value) && Object.keys(value).length > 0) {
    for (const key of Object.keys(value).sort())
      flatten(value[key], path === '' ? key : `${path}.${key}`, into);
    return;
  }
  into.set(path, value);
}

function leaves(summary: unknown): Map<string, unknown> {
  const into = new Map<string, unknown>();
  const masked = maskOrderIds(summary, false);
  if (masked === null || masked === undefined) return into;
  // A summary that is not an object is compared as a whole.
  if (!isRecord(masked)) into.set(WHOLE_SUMMARY_PATH, masked);
  else for (const key of Object.keys(masked).sort()) flatten(masked[key], key, into);
  return into;
}

/** JSON with object keys sorted at every level; arrays keep their order. */
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (isRecord(value))
    return `{${Object.keys(value)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonicalJson(value[key])}`)
      .join(',')}}`;
  return JSON.stringify(value) ?? 'null';
}

export function computeAuditDiff(before: unknown, after: unknown): AuditDiff[] {
  const a = leaves(before);
  const b = leaves(after);
  const paths = [...new Set([...a.keys(), ...b.keys()])].sort();
  const diffs: AuditDiff[] = [];
  for (const path of paths) {
    const inBefore = a.has(path);
    const inAfter = b.has(path);
    if (inBefore && inAfter) {
      if (canonicalJson(a.get(path)) !== canonicalJson(b.get(path)))
        diffs.push({ path, before: a.get(path), after: b.get(path), kind: 'changed' });
    } else if (inBefore) {
      diffs.push({ path, before: a.get(path), after: undefined, kind: 'removed' });
    } else {
      diffs.push({ path, before: undefined, after: b.get(path), kind: 'added' });
    }
  }
  return diffs;
}

export function formatDiffValue(value: unknown): string {
  if (value === undefined) return '—';
  if (typeof value === 'string') return value === '' ? '（空字符串）' : value;
  return JSON.stringify(value, null, 2);
}

const hiddenTargets = new Set(['ORDER', 'OWNER', 'SERVICE_PROVIDER']);

function targetKind(targetType: string | null | undefined): string {
  return (targetType ?? '').trim().toUpperCase().replace(/-/g, '_');
}

export function auditTargetLabel(record: {
  targetBusinessNo?: string | null;
  targetType?: string | null;
  targetDocumentId?: string | null;
}): string {
  if (record.targetBusinessNo) return record.targetBusinessNo;
  const kind = targetKind(record.targetType);
  if (kind === 'ORDER') return '订单编号暂不可用';
  if (kind === 'OWNER' || kind === 'SERVICE_PROVIDER') return '业务编号暂不可用';
  return record.targetDocumentId ?? '—';
}

/** An internal id of an order, owner or provider is never offered for copying. */
export function canCopyAuditTarget(record: {
  targetBusinessNo?: string | null;
  targetType?: string | null;
}): boolean {
  return Boolean(record.targetBusinessNo) || !hiddenTargets.has(targetKind(record.targetType));
}

export interface AuditFilterDraft {
  actor: string;
  module: string;
  targetBusinessNo: string;
  from: string;
  to: string;
}

export type AuditFilter = Partial<Record<keyof AuditFilterDraft, string>>;

export const emptyAuditDraft: AuditFilterDraft = {
  actor: '',
  module: '',
  targetBusinessNo: '',
  from: '',
  to: '',
};

export type AuditApplyStep =
  { kind: 'refused'; warning: string } | { kind: 'apply'; filter: AuditFilter; page: 1; reload: boolean };

/** "查询": the normalised filter, page 1, and a reload when nothing would change the query. */
export function applyAuditFilter(
  draft: AuditFilterDraft,
  current: AuditFilter,
  page: number,
): AuditApplyStep {
  const from = draft.from ? localTextToIso(draft.from) : undefined;
  const to = draft.to ? localTextToIso(draft.to) : undefined;
  if (from && to && from > to) return { kind: 'refused', warning: TIME_RANGE_START_AFTER_END };
  const filter: AuditFilter = {};
  for (const key of ['actor', 'module', 'targetBusinessNo'] as const) {
    const text = draft[key].trim();
    if (text !== '') filter[key] = text;
  }
  if (from) filter.from = from;
  if (to) filter.to = to;
  return {
    kind: 'apply',
    filter,
    page: 1,
    reload: page === 1 && JSON.stringify(filter) === JSON.stringify(current),
  };
}

export const actorStyles: Record<string, string> = {
  ADMIN: 'bg-purple-500/15 text-purple-700 dark:text-purple-300',
  OWNER: 'bg-amber-500/15 text-amber-700 dark:text-amber-300',
  SERVICE_PROVIDER: 'bg-emerald-500/15 text-emerald-700 dark:text-emerald-300',
  SYSTEM: 'bg-slate-500/15 text-slate-700 dark:text-slate-300',
  INTEGRATION: 'bg-indigo-500/15 text-indigo-700 dark:text-indigo-300',
};

export function actorStyle(actorType: string): string {
  return actorStyles[actorType] ?? 'bg-muted text-muted-foreground';
}
