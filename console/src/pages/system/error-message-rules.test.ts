import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  closedOverrideForm,
  errorTypeTotals,
  filterErrorTypes,
  isOverrideStale,
  overrideFormReducer,
  validateErrorMessageOverride,
} from './error-message-rules';

interface OverrideCase {
  case: string;
  text: string;
  allowed?: string[];
  required?: string[];
  message: string | null;
}

// The same cases the server's tests send.
const fixture = JSON.parse(
  readFileSync(resolve(process.cwd(), '../server/system/validation_cases.json'), 'utf8'),
) as {
  override: OverrideCase[];
};

describe('validateErrorMessageOverride', () => {
  it.each(fixture.override)('$case', ({ text, allowed = [], required = [], message }) => {
    expect(validateErrorMessageOverride(text, allowed, required)).toBe(message ?? undefined);
  });
});

describe('the override form', () => {
  const detail = {
    type: 'detail',
    messageKey: 'a.b',
    customMessage: null,
    defaultMessage: '默认文案',
  } as const;

  it('keeps the typed text through a conflict and blocks saving until the newer version is adopted', () => {
    let form = overrideFormReducer(closedOverrideForm, { type: 'open', messageKey: 'a.b' });
    form = overrideFormReducer(form, { ...detail, version: 3 });
    expect(form).toMatchObject({ text: '默认文案', baseVersion: 3 });
    form = overrideFormReducer(form, { type: 'text', text: '我的新文案' });
    form = overrideFormReducer(form, { type: 'conflict' });
    // The reloaded detail does not replace the text.
    form = overrideFormReducer(form, { ...detail, customMessage: '别人的文案', version: 4 });
    expect(form.text).toBe('我的新文案');
    expect(isOverrideStale(form, 4)).toBe(true);
    form = overrideFormReducer(form, { type: 'adopt', version: 4 });
    expect(isOverrideStale(form, 4)).toBe(false);
    expect(form).toMatchObject({ text: '我的新文案', baseVersion: 4 });
  });

  it('opening another message clears text, base version and conflict', () => {
    let form = overrideFormReducer(closedOverrideForm, { type: 'open', messageKey: 'a.b' });
    form = overrideFormReducer(form, { ...detail, version: 3 });
    form = overrideFormReducer(form, { type: 'conflict' });
    form = overrideFormReducer(form, { type: 'open', messageKey: 'c.d' });
    expect(form).toEqual({ ...closedOverrideForm, messageKey: 'c.d' });
    // A late detail of the first message is ignored.
    expect(overrideFormReducer(form, { ...detail, version: 9 })).toBe(form);
  });
});

describe('the type list', () => {
  const types = [
    { type: 'VALIDATION', name: '参数校验', description: '请求参数', total: 5, customized: 1 },
    { type: 'SYSTEM', name: '系统', description: 'Service busy', total: 3, customized: 2 },
  ];
  it('filters by name, code or description ignoring case, and totals every type', () => {
    expect(filterErrorTypes(types, ' validation ').map((t) => t.type)).toEqual(['VALIDATION']);
    expect(filterErrorTypes(types, 'BUSY').map((t) => t.type)).toEqual(['SYSTEM']);
    expect(errorTypeTotals(types)).toEqual({ total: 8, customized: 3 });
  });
});
