import { describe, expect, it } from 'vitest';
import type { CatalogPackage, CatalogServiceType } from './catalog-api';
import {
  emptyPackageForm,
  formatPackageDuration,
  formatPackagePrice,
  formatPackageRate,
  isGlobalPackage,
  packageFormFromRow,
  serviceTypePickerItems,
  toggleAll,
  validatePackageForm,
  type PackageForm,
} from './package-form';

const form = (patch: Partial<PackageForm>): PackageForm => ({
  ...emptyPackageForm,
  packageCode: 'PK-RANK',
  name: '排位上分',
  priceYuan: '199',
  serviceContent: '三局',
  deliveryStandard: '打完',
  ...patch,
});
const priceMessage = '请输入大于 0、最多两位小数的套餐售价（价格必填）';
const rateMessage = '成本扣减比例需在 0%-100% 之间，最多两位小数';
const codeMessage = '套餐编码需以大写字母开头，仅含大写字母、数字、下划线和短横线，共 2-50 位';

const row: CatalogPackage = {
  documentId: 'p1',
  packageCode: 'PK-1',
  name: '套餐',
  summary: null,
  status: 'ENABLED',
  configVersion: 4,
  priceMinor: '19900',
  estimatedDurationMinutes: 90,
  costDeductionRateBps: 1205,
  allowDesignatedServiceProvider: false,
  sortOrder: 2,
  completedOrderCount: 0,
  defaultServiceProviderSettlementMinor: '17503',
  serviceContent: '内容',
  deliveryStandard: '标准',
  restrictionNote: null,
  ownerPreparation: null,
  serviceTypes: [{ documentId: 't1', name: '陪玩' }],
};

describe('validatePackageForm', () => {
  it.each<[string, string]>([
    ['199', '19900'],
    ['0.5', '50'],
    ['1234.5', '123450'],
    [' 0.01 ', '1'],
  ])('reads the price %s as %s cents', (priceYuan, cents) => {
    expect(validatePackageForm(form({ priceYuan })).priceMinor).toBe(cents);
  });

  it.each<[string, Partial<PackageForm>, string]>([
    ['price 0', { priceYuan: '0' }, priceMessage],
    ['price 0.00', { priceYuan: '0.00' }, priceMessage],
    ['price 01', { priceYuan: '01' }, priceMessage],
    ['price 1.234', { priceYuan: '1.234' }, priceMessage],
    ['price -1', { priceYuan: '-1' }, priceMessage],
    ['an empty price', { priceYuan: '' }, priceMessage],
    ['rate 100.01', { costDeductionRatePercent: '100.01' }, rateMessage],
    ['rate 1000', { costDeductionRatePercent: '1000' }, rateMessage],
    ['rate 1e2', { costDeductionRatePercent: '1e2' }, rateMessage],
    ['a code with a leading digit', { packageCode: '1PK' }, codeMessage],
    ['a one-letter code', { packageCode: 'P' }, codeMessage],
    ['an empty duration', { estimatedDurationMinutes: '' }, '预计交付时长必须是大于 0 的整数分钟'],
    ['duration 0', { estimatedDurationMinutes: '0' }, '预计交付时长必须是大于 0 的整数分钟'],
    ['sort -1', { sortOrder: '-1' }, '排序值必须是大于等于 0 的整数'],
    ['a blank delivery standard', { deliveryStandard: '  ' }, '交付标准需填写 1-10000 个字'],
  ])('refuses %s', (_, patch, message) => {
    expect(() => validatePackageForm(form(patch))).toThrow(message);
  });

  it.each<[string, number]>([
    ['12.5', 1250],
    ['100', 10000],
    ['0', 0],
    ['12.05', 1205],
  ])('reads the rate %s as %i basis points', (costDeductionRatePercent, bps) => {
    expect(validatePackageForm(form({ costDeductionRatePercent })).costDeductionRateBps).toBe(bps);
  });

  it('upper-cases the code, nulls empty texts and sends the version only when editing', () => {
    const input = validatePackageForm(form({ packageCode: ' pk-rank_2 ', summary: '  ', sortOrder: '' }));
    expect(input).toMatchObject({
      packageCode: 'PK-RANK_2',
      summary: null,
      restrictionNote: null,
      sortOrder: 0,
    });
    expect(input).not.toHaveProperty('expectedConfigVersion');
    expect(input).not.toHaveProperty('coverFileId');
    expect(validatePackageForm(packageFormFromRow(row), row).expectedConfigVersion).toBe(4);
  });
});

describe('packageFormFromRow', () => {
  it.each<[number, string]>([
    [1200, '12'],
    [1250, '12.5'],
    [1205, '12.05'],
    [0, '0'],
    [10000, '100'],
    [5, '0.05'],
  ])('shows %i basis points as %s', (costDeductionRateBps, text) => {
    expect(packageFormFromRow({ ...row, costDeductionRateBps }).costDeductionRatePercent).toBe(text);
  });

  it('writes cents as yuan with two decimals and keeps the bound ids', () => {
    const edited = packageFormFromRow({ ...row, priceMinor: '5' });
    expect(edited.priceYuan).toBe('0.05');
    expect(packageFormFromRow(row).priceYuan).toBe('199.00');
    expect(edited).toMatchObject({ serviceTypeIds: ['t1'], gameIds: [], coverFileId: '', summary: '' });
  });
});

describe('display formats', () => {
  it.each<[number, string]>([
    [45, '45 分钟'],
    [60, '1 小时'],
    [90, '1 小时 30 分'],
    [120, '2 小时'],
  ])('a duration of %i minutes reads %s', (minutes, text) => {
    expect(formatPackageDuration(minutes)).toBe(text);
  });
  it.each<[number, string]>([
    [500, '5%'],
    [1250, '12.50%'],
    [1205, '12.05%'],
  ])('a rate of %i reads %s', (bps, text) => {
    expect(formatPackageRate(bps)).toBe(text);
  });
  it('groups yuan by thousands', () => {
    expect(formatPackagePrice('123450')).toBe('¥1,234.50');
  });
  it('counts a package as global only when nothing is bound in either form', () => {
    expect(isGlobalPackage({ ...row, serviceTypes: [], serviceTypeIds: [] })).toBe(true);
    expect(isGlobalPackage({ ...row, serviceTypes: undefined, gameIds: ['g1'] })).toBe(false);
    expect(isGlobalPackage(row)).toBe(false);
  });
});

describe('the service-type picker', () => {
  const type = (documentId: string, status: 'ENABLED' | 'DISABLED'): CatalogServiceType => ({
    documentId,
    code: documentId,
    name: `类型${documentId}`,
    intro: null,
    status,
  });
  const types = [type('a', 'ENABLED'), type('off-bound', 'DISABLED'), type('off', 'DISABLED')];

  it('keeps a disabled type selectable while it is bound, and only then', () => {
    const items = serviceTypePickerItems(types, ['off-bound']);
    expect(items.map((item) => [item.id, item.label, item.disabled])).toEqual([
      ['a', '类型a', false],
      ['off-bound', '类型off-bound（已停用）', false],
      ['off', '类型off（已停用）', true],
    ]);
  });

  it('"全选" adds the selectable ones to the selection, then clears', () => {
    const items = serviceTypePickerItems(types, ['off-bound']);
    const all = toggleAll(items, ['off-bound', 'beyond-first-100']);
    expect(all).toEqual(['off-bound', 'beyond-first-100', 'a']);
    expect(toggleAll(items, all)).toEqual([]);
  });
});
