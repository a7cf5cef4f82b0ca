import type { ReactNode } from 'react';
import { textContent } from './text-content';

export interface TreeSelectOption {
  /** Unique in the whole tree. */
  value: string;
  label: ReactNode;
  /** The text for search, type-ahead and tags; the label's text content without it. */
  textValue?: string;
  description?: ReactNode;
  icon?: ReactNode;
  disabled?: boolean;
  /** False makes a group node that only expands. */
  selectable?: boolean;
  children?: TreeSelectOption[];
}

export interface FlatOption {
  option: TreeSelectOption;
  value: string;
  text: string;
  depth: number;
  parentValue: string | null;
  hasChildren: boolean;
  /** "<widget id>-option-<n>", n counting in flattened order. */
  id: string;
}

/** The whole tree depth first, parents before their children. */
export function flattenOptions(options: readonly TreeSelectOption[], widgetId: string): FlatOption[] {
  const out: FlatOption[] = [];
  const walk = (list: readonly TreeSelectOption[], depth: number, parentValue: string | null) => {
    for (const option of list) {
      const hasChildren = !!option.children && option.children.length > 0;
      out.push({
        option,
        value: option.value,
        text: option.textValue ?? textContent(option.label),
        depth,
        parentValue,
        hasChildren,
        id: `${widgetId}-option-${out.length}`,
      });
      if (option.children) walk(option.children, depth + 1, option.value);
    }
  };
  walk(options, 0, null);
  return out;
}

export function isTreeShaped(options: readonly TreeSelectOption[]): boolean {
  return options.some((option) => !!option.children && option.children.length > 0);
}

export function normalizeSearch(text: string): string {
  return text.trim().toLocaleLowerCase();
}

/**
 * The rows shown for a search text: with a search, every match and every ancestor of one
 * (branches shown open); without, each option followed by its children when expanded.
 */
export function visibleOptions(
  flat: readonly FlatOption[],
  search: string,
  expanded: ReadonlySet<string>,
): FlatOption[] {
  const query = normalizeSearch(search);
  const byParent = new Map<string | null, FlatOption[]>();
  for (const item of flat) {
    const siblings = byParent.get(item.parentValue);
    if (siblings) siblings.push(item);
    else byParent.set(item.parentValue, [item]);
  }
  const walk = (parent: string | null): FlatOption[] => {
    const out: FlatOption[] = [];
    for (const item of byParent.get(parent) ?? []) {
      const descendants = walk(item.value);
      if (query) {
        if (!item.text.toLocaleLowerCase().includes(query) && descendants.length === 0) continue;
        out.push(item, ...descendants);
      } else {
        out.push(item);
        if (expanded.has(item.value)) out.push(...descendants);
      }
    }
    return out;
  };
  return walk(null);
}

export function isSelectable(item: FlatOption): boolean {
  return item.option.selectable !== false;
}
