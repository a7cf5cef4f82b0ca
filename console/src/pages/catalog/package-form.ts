// The package sheet's form, its check, and how this page shows prices, durations and rates.
// Money and rates stay integers throughout: cents as decimal text, rates as basis points.
import { formatCents, parseDecimalInteger, parsePercentToBasisPoints, parseYuanToCents } from '@/lib/format';
import type { CatalogPackage, CatalogServiceType, PackageInput } from './catalog-api';

export const PACKAGE_PAGE_SIZE = 12;
export const PACKAGE_CODE = /^[A-Z][A-Z0-9_-]{1,49}$/;
// Stricter than the shared yuan parser: the price is never signed.
const PRICE_TEXT = /^(0|[1-9]\d*)(?:\.(\d{1,2}))?$/;

export interface PackageForm {
  packageCode: string;
  name: string;
  coverFileId: string;
  summary: string;
  priceYuan: string;
  estimatedDurationMinutes: string;
  costDeductionRatePercent: string;
  sortOrder: string;
  allowDesignatedServiceProvider: boolean;
  serviceContent: string;
  deliveryStandard: string;
  restrictionNote: string;
  ownerPreparation: string;
  gameIds: string[];
  attributeIds: string[];
  serviceTypeIds: string[];
}

export const emptyPackageForm: PackageForm = {
  packageCode: '',
  name: '',
  coverFileId: '',
  summary: '',
  priceYuan: '',
  estimatedDurationMinutes: '60',
  costDeductionRatePercent: '0',
  sortOrder: '0',
  allowDesignatedServiceProvider: true,
  serviceContent: '',
  deliveryStandard: '',
  restrictionNote: '',
  ownerPreparation: '',
  gameIds: [],
  attributeIds: [],
  serviceTypeIds: [],
};

/** Integer cents as yuan with exactly two decimals: "19900" → "199.00". */
export function centsToYuanText(cents: string): string {
  if (!/^\d+$/.test(cents)) return '';
  const value = BigInt(cents);
  return `${value / 100n}.${(value % 100n).toString().padStart(2, '0')}`;
}

/** Basis points as the percent the form edits: 1200 → "12", 1250 → "12.5", 1205 → "12.05". */
export function basisPointsToPercentText(bps: number): string {
  const whole = Math.trunc(bps / 100);
  const hundredths = (bps % 100).toString().padStart(2, '0');
  if (hundredths === '00') return String(whole);
  return hundredths.endsWith('0') ? `${whole}.${hundredths[0]}` : `${whole}.${hundredths}`;
}

export function packageFormFromRow(row: CatalogPackage): PackageForm {
  return {
    packageCode: row.packageCode,
    name: row.name,
    coverFileId: '',
    summary: row.summary ?? '',
    priceYuan: centsToYuanText(row.priceMinor),
    estimatedDurationMinutes: String(row.estimatedDurationMinutes),
    costDeductionRatePercent: basisPointsToPercentText(row.costDeductionRateBps),
    sortOrder: String(row.sortOrder),
    allowDesignatedServiceProvider: row.allowDesignatedServiceProvider,
    serviceContent: row.serviceContent,
    deliveryStandard: row.deliveryStandard,
    restrictionNote: row.restrictionNote ?? '',
    ownerPreparation: row.ownerPreparation ?? '',
    gameIds: [...(row.gameIds ?? row.games?.map((game) => game.documentId) ?? [])],
    attributeIds: [...(row.attributeIds ?? row.attributes?.map((node) => node.documentId) ?? [])],
    serviceTypeIds: [...(row.serviceTypeIds ?? row.serviceTypes?.map((type) => type.documentId) ?? [])],
  };
}

const length = (text: string) => [...text].length;
const orNull = (text: string) => {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
};

/** The price in cents, or undefined unless it is a plain amount above zero. */
export function parsePackagePrice(text: string): string | undefined {
  const trimmed = text.trim();
  if (!PRICE_TEXT.test(trimmed)) return undefined;
  const cents = parseYuanToCents(trimmed);
  return cents !== undefined && BigInt(cents) > 0n ? cents : undefined;
}

/**
 * The package input, or an Error carrying the first failed check's message. `editing` adds
 * the version the sheet was opened on.
 */
export function validatePackageForm(form: PackageForm, editing?: CatalogPackage): PackageInput {
  const packageCode = form.packageCode.trim().toUpperCase();
  if (!PACKAGE_CODE.test(packageCode))
    throw new Error('套餐编码需以大写字母开头，仅含大写字母、数字、下划线和短横线，共 2-50 位');
  const name = form.name.trim();
  if (length(name) < 1 || length(name) > 120) throw new Error('套餐名称需填写 1-120 个字');
  const coverFileId = form.coverFileId.trim();
  if (length(coverFileId) > 64) throw new Error('封面文件 ID 不能超过 64 个字符');
  if (length(form.summary) > 500) throw new Error('套餐摘要不能超过 500 个字');
  const serviceContent = form.serviceContent.trim();
  if (length(serviceContent) < 1 || length(serviceContent) > 10000)
    throw new Error('服务内容需填写 1-10000 个字');
  const deliveryStandard = form.deliveryStandard.trim();
  if (length(deliveryStandard) < 1 || length(deliveryStandard) > 10000)
    throw new Error('交付标准需填写 1-10000 个字');
  if (length(form.restrictionNote) > 5000) throw new Error('限制说明不能超过 5000 个字');
  if (length(form.ownerPreparation) > 5000) throw new Error('老板准备事项不能超过 5000 个字');
  const priceMinor = parsePackagePrice(form.priceYuan);
  if (priceMinor === undefined) throw new Error('请输入大于 0、最多两位小数的套餐售价（价格必填）');
  const duration = parseDecimalInteger(form.estimatedDurationMinutes);
  if (duration === undefined || duration < 1) throw new Error('预计交付时长必须是大于 0 的整数分钟');
  const rate = parsePercentToBasisPoints(form.costDeductionRatePercent);
  if (rate === undefined) throw new Error('成本扣减比例需在 0%-100% 之间，最多两位小数');
  const sortOrder = form.sortOrder.trim() === '' ? 0 : parseDecimalInteger(form.sortOrder);
  if (sortOrder === undefined) throw new Error('排序值必须是大于等于 0 的整数');
  return {
    allowDesignatedServiceProvider: form.allowDesignatedServiceProvider,
    costDeductionRateBps: rate,
    deliveryStandard,
    estimatedDurationMinutes: duration,
    name,
    packageCode,
    priceMinor,
    serviceContent,
    attributeIds: [...form.attributeIds],
    gameIds: [...form.gameIds],
    serviceTypeIds: [...form.serviceTypeIds],
    sortOrder,
    ...(coverFileId ? { coverFileId } : {}),
    ownerPreparation: orNull(form.ownerPreparation),
    restrictionNote: orNull(form.restrictionNote),
    summary: orNull(form.summary),
    ...(editing ? { expectedConfigVersion: editing.configVersion } : {}),
  };
}

/** "¥1,234.50". */
export function formatPackagePrice(cents: string): string {
  return formatCents(cents);
}

/** "45 分钟", "2 小时", "1 小时 30 分". */
export function formatPackageDuration(minutes: number): string {
  if (minutes < 60) return `${minutes} 分钟`;
  const hours = Math.trunc(minutes / 60);
  const rest = minutes % 60;
  return rest ? `${hours} 小时 ${rest} 分` : `${hours} 小时`;
}

/** "5%", "12.50%": decimals only when the percent is not whole. */
export function formatPackageRate(bps: number): string {
  const whole = Math.trunc(bps / 100);
  const hundredths = bps % 100;
  return hundredths ? `${whole}.${String(hundredths).padStart(2, '0')}%` : `${whole}%`;
}

/** A package bound to no game, attribute or service type, in either form, is sold everywhere. */
export function isGlobalPackage(row: CatalogPackage): boolean {
  const none = (refs?: unknown[], ids?: string[]) => (refs?.length ?? 0) === 0 && (ids?.length ?? 0) === 0;
  return (
    none(row.games, row.gameIds) &&
    none(row.attributes, row.attributeIds) &&
    none(row.serviceTypes, row.serviceTypeIds)
  );
}

export interface PickerItem {
  id: string;
  label: string;
  detail?: string;
  disabled: boolean;
}

/**
 * The service-type pills: a disabled type can no longer be picked, but one already bound
 * stays selectable so that it can be removed.
 */
export function serviceTypePickerItems(
  types: readonly CatalogServiceType[],
  selected: readonly string[],
): PickerItem[] {
  return types.map((type) => {
    const disabled = type.status === 'DISABLED';
    return {
      id: type.documentId,
      label: disabled ? `${type.name}（已停用）` : type.name,
      detail: type.code,
      disabled: disabled && !selected.includes(type.documentId),
    };
  });
}

/** "全选" adds every selectable item; when all are already in, the button clears instead. */
export function toggleAll(items: readonly PickerItem[], selected: readonly string[]): string[] {
  const selectable = items.filter((item) => !item.disabled).map((item) => item.id);
  const have = new Set(selected);
  if (selectable.length > 0 && selectable.every((id) => have.has(id))) return [];
  return [...selected, ...selectable.filter((id) => !have.has(id))];
}

export function allSelected(items: readonly PickerItem[], selected: readonly string[]): boolean {
  const selectable = items.filter((item) => !item.disabled);
  return selectable.length > 0 && selectable.every((item) => selected.includes(item.id));
}
