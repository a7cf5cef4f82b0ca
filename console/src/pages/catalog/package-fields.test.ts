import { describe, expect, it } from 'vitest';
import type { PackageField } from './catalog-api';
import {
  emptyFieldForm,
  fieldFormFromField,
  moveFieldOrder,
  MISSING_FIELD_ID,
  parseOptionsText,
  validateFieldForm,
  withFieldType,
  type FieldForm,
} from './package-fields';

const field = (documentId: string | undefined, fieldKey: string, sortOrder: number): PackageField => ({
  documentId,
  fieldKey,
  label: fieldKey,
  fieldType: 'TEXT',
  required: false,
  sensitive: false,
  placeholder: null,
  helpText: null,
  options: [],
  validationRules: { max: 3 },
  sortOrder,
  status: 'ENABLED',
});

describe('parseOptionsText', () => {
  it.each<[string, string, { value: string; label: string }[]]>([
    ['splits at the first "="', 'a=b=c', [{ value: 'a', label: 'b=c' }]],
    ['uses the value as label without "="', ' qq ', [{ value: 'qq', label: 'qq' }]],
    ['uses the value when the label is empty', 'qq=  ', [{ value: 'qq', label: 'qq' }]],
    [
      'skips blank lines and trims parts',
      '\n a = QQ 区 \n\n wx=微信\n',
      [
        { value: 'a', label: 'QQ 区' },
        { value: 'wx', label: '微信' },
      ],
    ],
  ])('%s', (_, text, options) => {
    expect(parseOptionsText(text)).toEqual(options);
  });
});

describe('validateFieldForm', () => {
  const form = (patch: Partial<FieldForm>): FieldForm => ({
    ...emptyFieldForm,
    fieldKey: 'acc',
    label: '账号',
    ...patch,
  });

  it.each<[string, Partial<FieldForm>, string]>([
    ['a blank key', { fieldKey: ' ' }, '请填写字段键和字段名称'],
    ['a blank label', { label: '' }, '请填写字段键和字段名称'],
    [
      'a password not marked sensitive',
      { fieldType: 'PASSWORD', sensitive: false },
      '密码字段必须标记为敏感信息',
    ],
    [
      'a select without options',
      { fieldType: 'SINGLE_SELECT', optionsText: '\n \n' },
      '单选字段至少需要一个选项',
    ],
    ['repeated values', { fieldType: 'SINGLE_SELECT', optionsText: 'a=甲\na=乙' }, '单选项 value 不能重复'],
  ])('refuses %s', (_, patch, message) => {
    expect(() => validateFieldForm(form(patch), 0)).toThrow(message);
  });

  it('turns sensitive on with PASSWORD; turning it off again is refused', () => {
    const chosen = withFieldType(form({}), 'PASSWORD');
    expect(chosen.sensitive).toBe(true);
    expect(validateFieldForm(chosen, 0).sensitive).toBe(true);
    expect(() => validateFieldForm({ ...chosen, sensitive: false }, 0)).toThrow('密码字段必须标记为敏感信息');
  });

  it('sends options only for a select, and a new field after the listed ones', () => {
    const input = validateFieldForm(form({ optionsText: 'a=b', placeholder: '  ' }), 3);
    expect(input).toMatchObject({ options: [], sortOrder: 3, validationRules: {}, placeholder: null });
  });

  it('keeps an edited field rules and position, and shows its options one per line', () => {
    const stored = {
      ...field('f1', 'region', 7),
      fieldType: 'SINGLE_SELECT' as const,
      options: [
        { value: 'qq', label: 'QQ=区' },
        { value: 'wx', label: '微信' },
      ],
    };
    const edited = fieldFormFromField(stored);
    expect(edited.optionsText).toBe('qq=QQ=区\nwx=微信');
    expect(validateFieldForm(edited, 2, stored)).toMatchObject({
      options: stored.options,
      sortOrder: 7,
      validationRules: { max: 3 },
    });
  });
});

describe('moveFieldOrder', () => {
  const fields = [field('a', 'a', 0), field('b', 'b', 1), field('c', 'c', 2), field('d', 'd', 5)];

  it('moving the third of four up sends every position with the second and third swapped', () => {
    expect(moveFieldOrder(fields, 2, -1)).toEqual([
      { fieldId: 'a', sortOrder: 0 },
      { fieldId: 'c', sortOrder: 1 },
      { fieldId: 'b', sortOrder: 2 },
      { fieldId: 'd', sortOrder: 3 },
    ]);
  });

  it.each<[string, number, -1 | 1]>([
    ['the first up', 0, -1],
    ['the last down', 3, 1],
  ])('refuses to move %s', (_, index, direction) => {
    expect(() => moveFieldOrder(fields, index, direction)).toThrow();
  });

  it('refuses a list with a field without id', () => {
    expect(() => moveFieldOrder([...fields, field(undefined, 'e', 6)], 0, 1)).toThrow(MISSING_FIELD_ID);
  });
});
