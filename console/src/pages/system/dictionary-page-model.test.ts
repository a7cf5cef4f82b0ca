import { describe, expect, it } from 'vitest';
import type { DictionaryItemRecord } from './dictionaries-api';
import {
  canEditDictionary,
  dictionaryPageReducer,
  initialDictionaryPageState,
  nextItemSortOrder,
  reconcileSelection,
  reorderPayload,
} from './dictionary-page-model';

const item = (value: string, sortOrder: number): DictionaryItemRecord => ({
  value,
  label: value,
  description: null,
  color: null,
  extra: {},
  sortOrder,
  status: 'ENABLED',
  version: 1,
});
const five = ['A', 'B', 'C', 'D', 'E'].map((value, i) => item(value, i * 7));

describe('the working order', () => {
  it('moving the third of five up sends 0, 10, 20, 30, 40 in the new order', () => {
    let state = dictionaryPageReducer(initialDictionaryPageState, { type: 'detailLoaded', items: five });
    state = dictionaryPageReducer(state, { type: 'move', index: 2, by: -1 });
    expect(state.orderChanged).toBe(true);
    expect(reorderPayload(state.workingItems)).toEqual([
      { value: 'A', sortOrder: 0 },
      { value: 'C', sortOrder: 10 },
      { value: 'B', sortOrder: 20 },
      { value: 'D', sortOrder: 30 },
      { value: 'E', sortOrder: 40 },
    ]);
  });

  it('the first row cannot move up nor the last down', () => {
    const loaded = dictionaryPageReducer(initialDictionaryPageState, { type: 'detailLoaded', items: five });
    expect(dictionaryPageReducer(loaded, { type: 'move', index: 0, by: -1 })).toBe(loaded);
    expect(dictionaryPageReducer(loaded, { type: 'move', index: 4, by: 1 })).toBe(loaded);
  });

  it('a changed order locks the selection until a new reply drops it', () => {
    let state = dictionaryPageReducer(initialDictionaryPageState, { type: 'select', code: 'FIRST' });
    state = dictionaryPageReducer(state, { type: 'detailLoaded', items: five });
    state = dictionaryPageReducer(state, { type: 'move', index: 1, by: 1 });
    state = dictionaryPageReducer(state, { type: 'orderReason', text: '调整顺序原因' });
    expect(dictionaryPageReducer(state, { type: 'select', code: 'OTHER' }).selectedCode).toBe('FIRST');
    // A conflict reloads the detail: the unsaved order and its reason are gone.
    state = dictionaryPageReducer(state, { type: 'detailLoaded', items: five });
    expect(state).toMatchObject({ orderChanged: false, orderReason: '', workingItems: five });
    expect(dictionaryPageReducer(state, { type: 'select', code: 'OTHER' }).selectedCode).toBe('OTHER');
  });
});

describe('selection and rights', () => {
  it.each([
    [null, ['A', 'B'], 'A'],
    ['B', ['A', 'B'], 'B'],
    ['GONE', ['A', 'B'], 'A'],
    ['GONE', [], null],
  ] as const)('selection %j in %j becomes %j', (selected, codes, expected) => {
    expect(reconcileSelection(selected, codes)).toBe(expected);
  });

  it('a code-locked dictionary is read-only even with the manage permission', () => {
    expect(canEditDictionary(true, { mutable: false })).toBe(false);
    expect(canEditDictionary(false, { mutable: true })).toBe(false);
    expect(canEditDictionary(true, { mutable: true })).toBe(true);
  });

  it('a new item goes ten after the largest sort order', () => {
    expect(nextItemSortOrder([])).toBe(0);
    expect(nextItemSortOrder([item('A', 30), item('B', 5)])).toBe(40);
  });
});
