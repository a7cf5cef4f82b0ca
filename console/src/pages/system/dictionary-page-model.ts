// The dictionary page's state: the selection, the working item order and its lock.
import type { DictionaryItemRecord } from './dictionaries-api';

export interface DictionaryPageState {
  selectedCode: string | null;
  /** The loaded items in the order being edited. */
  workingItems: DictionaryItemRecord[];
  orderChanged: boolean;
  orderReason: string;
}

export const initialDictionaryPageState: DictionaryPageState = {
  selectedCode: null,
  workingItems: [],
  orderChanged: false,
  orderReason: '',
};

export const ORDER_LOCK_SWITCH = '请先保存或撤销当前字典项排序，再切换字典';
export const ORDER_LOCK_REFRESH = '请先保存或撤销当前字典项排序，再刷新数据';

export type DictionaryPageAction =
  | { type: 'select'; code: string | null }
  | { type: 'detailLoaded'; items: DictionaryItemRecord[] }
  | { type: 'move'; index: number; by: -1 | 1 }
  | { type: 'orderReason'; text: string }
  | { type: 'undoOrder'; items: DictionaryItemRecord[] };

export function dictionaryPageReducer(
  state: DictionaryPageState,
  action: DictionaryPageAction,
): DictionaryPageState {
  switch (action.type) {
    case 'select':
      // The view refuses a switch while the order is changed; this is the last guard.
      if (state.orderChanged || state.selectedCode === action.code) return state;
      return { ...state, selectedCode: action.code };
    case 'detailLoaded':
      // A new reply replaces the working order, unsaved changes included.
      return { ...state, workingItems: action.items, orderChanged: false, orderReason: '' };
    case 'move': {
      const target = action.index + action.by;
      if (target < 0 || target >= state.workingItems.length || action.index < 0) return state;
      const items = [...state.workingItems];
      const moving = items[action.index];
      const other = items[target];
      if (!moving || !other) return state;
      items[action.index] = other;
      items[target] = moving;
      return { ...state, workingItems: items, orderChanged: true };
    }
    case 'orderReason':
      return { ...state, orderReason: action.text };
    case 'undoOrder':
      return { ...state, workingItems: action.items, orderChanged: false, orderReason: '' };
  }
}

/** With nothing selected, or a selection gone from the list, the first code (or none). */
export function reconcileSelection(selected: string | null, codes: readonly string[]): string | null {
  if (selected !== null && codes.includes(selected)) return selected;
  return codes[0] ?? null;
}

/** Every item in its working position, at 0, 10, 20, … */
export function reorderPayload(
  items: readonly DictionaryItemRecord[],
): { value: string; sortOrder: number }[] {
  return items.map((item, index) => ({ value: item.value, sortOrder: index * 10 }));
}

export function nextItemSortOrder(items: readonly DictionaryItemRecord[]): number {
  if (items.length === 0) return 0;
  return Math.max(...items.map((item) => item.sortOrder)) + 10;
}

export function canEditDictionary(hasManage: boolean, definition: { mutable: boolean } | undefined): boolean {
  return hasManage && definition?.mutable === true;
}
