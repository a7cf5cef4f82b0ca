import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  emptyDictionaryDraft,
  emptyItemDraft,
  parseDictionaryExtra,
  readSortOrder,
  validateDictionaryDraft,
  validateDictionaryItemDraft,
  type DictionaryDraft,
  type DictionaryItemDraft,
} from './dictionary-validation';

interface FixtureCase {
  case: string;
  draft: Record<string, unknown>;
  field: string | null;
  message: string | null;
}

// The same cases the server's tests send.
const fixture = JSON.parse(
  readFileSync(resolve(process.cwd(), '../server/system/validation_cases.json'), 'utf8'),
) as { dictionary: FixtureCase[]; item: FixtureCase[] };

const validDictionary: DictionaryDraft = {
  ...emptyDictionaryDraft,
  code: 'CASE',
  name: '案例字典',
  reason: '验证字段规则',
};
const validItem: DictionaryItemDraft = {
  ...emptyItemDraft,
  value: 'CASE',
  label: '案例项',
  reason: '验证字段规则',
};

describe('the shared dictionary cases', () => {
  it.each(fixture.dictionary)('definition: $case', ({ draft, message }) => {
    expect(validateDictionaryDraft({ ...validDictionary, ...draft } as DictionaryDraft, true)).toBe(
      message ?? undefined,
    );
  });
  it.each(fixture.item)('item: $case', ({ draft, message }) => {
    expect(validateDictionaryItemDraft({ ...validItem, ...draft } as DictionaryItemDraft, true)).toBe(
      message ?? undefined,
    );
  });
});

describe('validators', () => {
  it('checks the code and value only when creating', () => {
    expect(validateDictionaryDraft({ ...validDictionary, code: '' }, false)).toBeUndefined();
    expect(validateDictionaryItemDraft({ ...validItem, value: '' }, false)).toBeUndefined();
  });

  it.each([
    ['', 0],
    ['  42 ', 42],
    ['1e2', undefined],
    ['0x10', undefined],
    ['1.5', undefined],
    ['2147483648', undefined],
  ])('reads the sort order %j as %j', (text, expected) => {
    expect(readSortOrder(text)).toBe(expected);
  });

  it('reads empty extra data as the empty object and keeps nested values', () => {
    expect(parseDictionaryExtra('  ')).toEqual({ ok: true, value: {} });
    expect(parseDictionaryExtra('{"a":{"b":[1,"x"]}}')).toEqual({ ok: true, value: { a: { b: [1, 'x'] } } });
    expect(parseDictionaryExtra('{"a":')).toEqual({ ok: false, message: '扩展数据不是有效的 JSON 格式' });
  });

  it('does not mistake digits inside strings or decimals for unsafe integers', () => {
    expect(parseDictionaryExtra('{"id":"9007199254740993","f":9007199254740993.5}').ok).toBe(true);
    expect(parseDictionaryExtra('{"n":-9007199254740993}')).toEqual({
      ok: false,
      message: '扩展数据包含超出安全整数范围的数字',
    });
  });
});
