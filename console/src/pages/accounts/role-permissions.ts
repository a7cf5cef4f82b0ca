// Permission snapshots as the role editor edits them: catalogue keys in catalogue order,
// ".manage" bringing its ".read" along, and only available entries ever changed by a click.
import type { PermissionCatalogEntry, RoleTemplate } from './admin-roles-api';

const MANAGE = '.manage';
const READ = '.read';

function readSibling(key: string): string | null {
  return key.endsWith(MANAGE) ? `${key.slice(0, -MANAGE.length)}${READ}` : null;
}

function manageSibling(key: string): string | null {
  return key.endsWith(READ) ? `${key.slice(0, -READ.length)}${MANAGE}` : null;
}

/**
 * Catalogue keys in catalogue order, each ".manage" with its listed ".read". Keys the
 * catalogue does not list cannot be kept (the server refuses them); the catalogue lists every
 * key a role can hold, so nothing a role holds is dropped here.
 */
export function normalizeRolePermissions(
  keys: Iterable<string>,
  catalog: readonly PermissionCatalogEntry[],
): string[] {
  const listed = new Set(catalog.map((entry) => entry.key));
  const wanted = new Set<string>();
  for (const key of keys) {
    if (!listed.has(key)) continue;
    wanted.add(key);
    const read = readSibling(key);
    if (read !== null && listed.has(read)) wanted.add(read);
  }
  return catalog.filter((entry) => wanted.has(entry.key)).map((entry) => entry.key);
}

function apply(
  selected: readonly string[],
  entries: readonly PermissionCatalogEntry[],
  select: boolean,
  catalog: readonly PermissionCatalogEntry[],
): string[] {
  const next = new Set(selected);
  for (const entry of entries) {
    if (!entry.available) continue;
    if (select) {
      next.add(entry.key);
    } else {
      next.delete(entry.key);
      const manage = manageSibling(entry.key);
      if (manage !== null) next.delete(manage);
    }
  }
  return normalizeRolePermissions(next, catalog);
}

export function togglePermission(
  selected: readonly string[],
  entry: PermissionCatalogEntry,
  catalog: readonly PermissionCatalogEntry[],
): string[] {
  return apply(selected, [entry], !selected.includes(entry.key), catalog);
}

/** "全选本组" while some available entry is unselected, else "清空本组". */
export function groupAction(
  selected: readonly string[],
  entries: readonly PermissionCatalogEntry[],
): 'select' | 'clear' | null {
  const available = entries.filter((entry) => entry.available);
  if (available.length === 0) return null;
  return available.every((entry) => selected.includes(entry.key)) ? 'clear' : 'select';
}

export function toggleGroup(
  selected: readonly string[],
  entries: readonly PermissionCatalogEntry[],
  catalog: readonly PermissionCatalogEntry[],
): string[] {
  const action = groupAction(selected, entries);
  if (action === null) return [...selected];
  return apply(selected, entries, action === 'select', catalog);
}

/** Checking a template merges its available keys; unchecking only forgets its code. */
export function applyTemplate(
  draft: { keys: string[]; templateCodes: string[] },
  template: RoleTemplate,
  catalog: readonly PermissionCatalogEntry[],
): { keys: string[]; templateCodes: string[] } {
  if (draft.templateCodes.includes(template.code))
    return { keys: draft.keys, templateCodes: draft.templateCodes.filter((code) => code !== template.code) };
  const available = template.permissions.filter((entry) => entry.available).map((entry) => entry.key);
  return {
    keys: normalizeRolePermissions([...draft.keys, ...available], catalog),
    templateCodes: [...draft.templateCodes, template.code],
  };
}

/** Groups in first-seen order, after the search and the only-selected filter. */
export function groupPermissions(
  catalog: readonly PermissionCatalogEntry[],
  selected: readonly string[],
  search: string,
  onlySelected: boolean,
): { group: string; entries: PermissionCatalogEntry[] }[] {
  const needle = search.trim().toLowerCase();
  const groups = new Map<string, PermissionCatalogEntry[]>();
  for (const entry of catalog) {
    if (onlySelected && !selected.includes(entry.key)) continue;
    if (
      needle !== '' &&
      ![entry.name, entry.key, entry.description, entry.group].some((text) =>
        text.toLowerCase().includes(needle),
      )
    )
      continue;
    const list = groups.get(entry.group) ?? [];
    list.push(entry);
    groups.set(entry.group, list);
  }
  return [...groups].map(([group, entries]) => ({ group, entries }));
}
