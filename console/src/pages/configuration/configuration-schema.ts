// The configuration schema and the exact unit-value engine: canonical integers (cents, basis
// points, bytes, seconds … years) to human units and back with BigInt arithmetic only. A value
// that cannot be represented exactly is refused with a message; nothing is ever rounded.
import { configurationDomainSchemas } from './configuration-schema-table';
import type {
  ConfigurationDomainCode,
  ConfigurationFieldRule,
  ConfigurationSettings,
  ConfigurationValue,
} from './configuration-types';

export { configurationDomainSchemas };

export type UnitResult<T> = { ok: true; value: T } | { ok: false; code: UnitErrorCode; reason: string };
export type UnitErrorCode =
  | 'INVALID_OPTIONS'
  | 'INVALID_MULTIPLIER'
  | 'INVALID_DECIMAL'
  | 'EMPTY'
  | 'NEGATIVE_NOT_ALLOWED'
  | 'FRACTION_DIGITS_EXCEEDED'
  | 'INEXACT_CONVERSION'
  | 'NON_TERMINATING_DECIMAL'
  | 'INVALID_INTEGER'
  | 'UNSAFE_INTEGER';

export type UnitKind = 'data-size' | 'money' | 'percent' | 'duration';

export interface DisplayUnit {
  key: string;
  canonicalScale: number;
  label: string;
  maximumFractionDigits: number;
}

export interface UnitPresentation {
  fieldCode: string;
  kind: UnitKind;
  canonicalUnit: { key: string; label: string };
  canonicalValueType: 'string' | 'number';
  displayUnits: DisplayUnit[];
  defaultDisplayUnitKey: string;
}

const fail = <T>(code: UnitErrorCode, reason: string): UnitResult<T> => ({ ok: false, code, reason });
const ok = <T>(value: T): UnitResult<T> => ({ ok: true, value });

const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);
const abs = (v: bigint) => (v < 0n ? -v : v);
const gcd = (a: bigint, b: bigint): bigint => {
  let [x, y] = [abs(a), abs(b)];
  while (y !== 0n) [x, y] = [y, x % y];
  return x;
};

function checkScale(scale: unknown): UnitResult<bigint> {
  if (typeof scale === 'number') {
    return Number.isSafeInteger(scale) && scale > 0
      ? ok(BigInt(scale))
      : fail('INVALID_MULTIPLIER', '单位换算倍率必须是正的安全整数');
  }
  if (typeof scale === 'string' && /^[1-9]\d*$/.test(scale)) return ok(BigInt(scale));
  return fail('INVALID_MULTIPLIER', '单位换算倍率必须是正整数文本');
}

const validDigits = (n: unknown) => typeof n === 'number' && Number.isInteger(n) && n >= 0 && n <= 1000;

/** Strict reading of a canonical value: a safe integer number or canonical integer text. */
export function parseCanonicalInteger(value: unknown, allowNegative = false): UnitResult<bigint> {
  let v: bigint;
  if (typeof value === 'number') {
    if (!Number.isInteger(value)) return fail('INVALID_INTEGER', '后端值必须是十进制整数');
    if (!Number.isSafeInteger(value)) {
      return fail('UNSAFE_INTEGER', '后端数值超出安全整数范围，必须以十进制文本传输');
    }
    v = BigInt(value);
  } else if (typeof value === 'string') {
    const text = value.trim();
    if (!/^-?(0|[1-9]\d*)$/.test(text)) {
      return fail('INVALID_INTEGER', '后端值必须是标准十进制整数，不支持小数、科学计数法或多余前导零');
    }
    v = BigInt(text);
    if (text.startsWith('-') && v === 0n && !allowNegative) {
      return fail('NEGATIVE_NOT_ALLOWED', '该字段不能使用负数');
    }
  } else {
    return fail('INVALID_INTEGER', '后端值必须是十进制整数文本或安全整数');
  }
  if (v < 0n && !allowNegative) return fail('NEGATIVE_NOT_ALLOWED', '该字段不能使用负数');
  return ok(v);
}

export function parseUnitValue(
  input: unknown,
  canonicalScale: number | string,
  options: { maxFractionDigits: number; allowNegative?: boolean },
): UnitResult<string> {
  const scale = checkScale(canonicalScale);
  if (!scale.ok) return scale;
  if (!validDigits(options.maxFractionDigits)) {
    return fail('INVALID_OPTIONS', '最大小数位数必须是 0-1000 的整数');
  }
  if (typeof input !== 'string') return fail('INVALID_DECIMAL', '请输入十进制文本');
  const text = input.trim();
  if (text === '') return fail('EMPTY', '请输入数值');
  const negative = text.startsWith('-');
  const body = negative ? text.slice(1) : text;
  const match = /^(0|[1-9]\d*)(?:\.(\d+))?$/.exec(body);
  if (!match) {
    return fail('INVALID_DECIMAL', '请输入标准十进制数，不支持科学计数法、千分位、多余前导零或不完整小数');
  }
  if (negative && !options.allowNegative) return fail('NEGATIVE_NOT_ALLOWED', '该字段不能输入负数');
  const fraction = match[2] ?? '';
  if (fraction.length > options.maxFractionDigits) {
    return fail('FRACTION_DIGITS_EXCEEDED', `最多输入 ${options.maxFractionDigits} 位小数`);
  }
  const n = BigInt((match[1] ?? '0') + fraction) * scale.value;
  const d = 10n ** BigInt(fraction.length);
  if (n % d !== 0n) {
    return fail('INEXACT_CONVERSION', '该数值无法精确换算为后端整数单位，请调整小数位；系统不会自动舍入');
  }
  const q = n / d;
  return ok((negative && q !== 0n ? -q : q).toString());
}

/** n without its factors 2 and 5, and how many of each it had. */
function twosAndFives(n: bigint): { rest: bigint; twos: number; fives: number } {
  let rest = n;
  let twos = 0;
  let fives = 0;
  while (rest % 2n === 0n) {
    rest /= 2n;
    twos += 1;
  }
  while (rest % 5n === 0n) {
    rest /= 5n;
    fives += 1;
  }
  return { rest, twos, fives };
}

/** Decimals |v| / scale needs as a finite decimal, or null when it has none. */
function decimalsNeeded(v: bigint, scale: bigint): number | null {
  if (v === 0n) return 0;
  const { rest, twos, fives } = twosAndFives(scale / gcd(v, scale));
  return rest === 1n ? Math.max(twos, fives) : null;
}

interface DecimalParts {
  integer: string;
  fraction: string;
  negative: boolean;
}

/** v / scale with `digits` decimals (the caller knows they suffice), trailing zeros cut to `minimum`. */
function decimalParts(v: bigint, scale: bigint, digits: number, minimum: number): DecimalParts {
  const scaled = (abs(v) * 10n ** BigInt(digits)) / scale;
  const text = scaled.toString().padStart(digits + 1, '0');
  const integer = text.slice(0, text.length - digits);
  const fraction = text
    .slice(text.length - digits)
    .replace(/0+$/, '')
    .padEnd(minimum, '0');
  return { integer, fraction, negative: v < 0n };
}

export function canonicalToUnitText(
  value: unknown,
  canonicalScale: number | string,
  options: { maxFractionDigits: number; minimumFractionDigits?: number; allowNegative?: boolean },
): UnitResult<string> {
  const scale = checkScale(canonicalScale);
  if (!scale.ok) return scale;
  const minimum = options.minimumFractionDigits ?? 0;
  if (!validDigits(options.maxFractionDigits)) {
    return fail('INVALID_OPTIONS', '最大小数位数必须是 0-1000 的整数');
  }
  if (!validDigits(minimum)) return fail('INVALID_OPTIONS', '最少小数位数必须是 0-1000 的整数');
  if (minimum > options.maxFractionDigits) {
    return fail('INVALID_OPTIONS', '最少小数位数不能大于最大小数位数');
  }
  const read = parseCanonicalInteger(value, options.allowNegative ?? false);
  if (!read.ok) return read;
  const v = read.value;
  if (v === 0n) return ok(minimum > 0 ? `0.${'0'.repeat(minimum)}` : '0');
  const needed = decimalsNeeded(v, scale.value);
  if (needed === null) {
    return fail(
      'NON_TERMINATING_DECIMAL',
      '该后端整数无法用当前单位精确表示为有限小数，请改用更小的展示单位',
    );
  }
  if (needed > options.maxFractionDigits) {
    return fail(
      'FRACTION_DIGITS_EXCEEDED',
      `精确展示该值需要 ${needed} 位小数，超过允许的 ${options.maxFractionDigits} 位`,
    );
  }
  const parts = decimalParts(v, scale.value, needed, minimum);
  const number = parts.fraction ? `${parts.integer}.${parts.fraction}` : parts.integer;
  return ok(parts.negative ? `-${number}` : number);
}

export function toSafeNumber(value: unknown, options: { allowNegative?: boolean } = {}): UnitResult<number> {
  const read = parseCanonicalInteger(value, options.allowNegative ?? false);
  if (!read.ok) return read;
  if (abs(read.value) > MAX_SAFE) {
    return fail('UNSAFE_INTEGER', '换算结果超出安全整数范围，无法作为数值提交');
  }
  return ok(Number(read.value));
}

// ---- unit presentation ----

const durationUnits = [
  { key: 'second', seconds: 1n, label: '秒' },
  { key: 'minute', seconds: 60n, label: '分钟' },
  { key: 'hour', seconds: 3600n, label: '小时' },
  { key: 'day', seconds: 86400n, label: '天' },
  { key: 'week', seconds: 604800n, label: '周' },
  { key: 'year', seconds: 31536000n, label: '年' },
] as const;

const suffixes: Array<{ suffix: string; kind: UnitKind; unit: { key: string; label: string } }> = [
  { suffix: 'Bytes', kind: 'data-size', unit: { key: 'B', label: '字节' } },
  { suffix: 'Minor', kind: 'money', unit: { key: 'minor', label: '人民币分' } },
  { suffix: 'Bps', kind: 'percent', unit: { key: 'bps', label: '基点' } },
  { suffix: 'MinutesBefore', kind: 'duration', unit: { key: 'minute', label: '分钟' } },
  { suffix: 'Seconds', kind: 'duration', unit: { key: 'second', label: '秒' } },
  { suffix: 'Minutes', kind: 'duration', unit: { key: 'minute', label: '分钟' } },
  { suffix: 'Hours', kind: 'duration', unit: { key: 'hour', label: '小时' } },
  { suffix: 'Days', kind: 'duration', unit: { key: 'day', label: '天' } },
  { suffix: 'Years', kind: 'duration', unit: { key: 'year', label: '年' } },
];

function fractionDigitsOfScale(scale: bigint): number {
  const { twos, fives } = twosAndFives(scale);
  return Math.max(twos, fives);
}

function displayUnitsFor(kind: UnitKind, canonicalKey: string): DisplayUnit[] {
  switch (kind) {
    case 'money':
      return [{ key: 'yuan', canonicalScale: 100, label: '元', maximumFractionDigits: 2 }];
    case 'percent':
      return [{ key: 'percent', canonicalScale: 100, label: '%', maximumFractionDigits: 2 }];
    case 'data-size':
      return [
        { key: 'B', canonicalScale: 1, label: '字节', maximumFractionDigits: 0 },
        { key: 'KiB', canonicalScale: 1024, label: 'KiB', maximumFractionDigits: 10 },
        { key: 'MiB', canonicalScale: 1048576, label: 'MiB', maximumFractionDigits: 20 },
        { key: 'GiB', canonicalScale: 1073741824, label: 'GiB', maximumFractionDigits: 30 },
      ];
    case 'duration': {
      const base = durationUnits.find((unit) => unit.key === canonicalKey)?.seconds ?? 1n;
      return durationUnits
        .filter((unit) => unit.seconds >= base)
        .map((unit) => {
          const scale = unit.seconds / base;
          return {
            key: unit.key,
            canonicalScale: Number(scale),
            label: unit.label,
            maximumFractionDigits: fractionDigitsOfScale(scale),
          };
        });
    }
  }
}

/** Presentation reading: a safe integer, or "-" and digits (leading zeros tolerated). */
function readPresentationValue(value: unknown): bigint | null {
  if (typeof value === 'number') return Number.isSafeInteger(value) ? BigInt(value) : null;
  if (typeof value === 'string' && /^-?\d+$/.test(value)) return BigInt(value);
  return null;
}

function readPresentationValues(value: unknown): bigint[] | null {
  const list = Array.isArray(value) ? value : [value];
  if (list.length === 0) return null;
  const out: bigint[] = [];
  for (const item of list) {
    const v = readPresentationValue(item);
    if (v === null) return null;
    out.push(v);
  }
  return out;
}

export function findDisplayUnit(presentation: UnitPresentation, key: string): DisplayUnit | undefined {
  return presentation.displayUnits.find((unit) => unit.key === key);
}

function suits(unit: DisplayUnit, v: bigint): boolean {
  if (v === 0n) return true;
  const scale = BigInt(unit.canonicalScale);
  if (abs(v) < scale) return false;
  const needed = decimalsNeeded(v, scale);
  return needed !== null && needed <= Math.min(unit.maximumFractionDigits, 2);
}

export function selectDisplayUnit(presentation: UnitPresentation, value: unknown): DisplayUnit {
  const units = presentation.displayUnits;
  const fallback = findDisplayUnit(presentation, presentation.defaultDisplayUnitKey) ?? units[0]!;
  const values = readPresentationValues(value);
  if (values === null || values.every((v) => v === 0n)) return fallback;
  for (let i = units.length - 1; i >= 0; i -= 1) {
    const unit = units[i]!;
    if (values.every((v) => suits(unit, v))) return unit;
  }
  return fallback;
}

export function unitPresentationFor(fieldCode: string, value?: unknown): UnitPresentation | undefined {
  const match = suffixes.find(({ suffix }) => fieldCode.endsWith(suffix));
  if (!match) return undefined;
  const displayUnits = displayUnitsFor(match.kind, match.unit.key);
  const presentation: UnitPresentation = {
    fieldCode,
    kind: match.kind,
    canonicalUnit: match.unit,
    canonicalValueType: match.kind === 'data-size' || match.kind === 'money' ? 'string' : 'number',
    displayUnits,
    defaultDisplayUnitKey: displayUnits[0]!.key,
  };
  if (value !== undefined) {
    presentation.defaultDisplayUnitKey = selectDisplayUnit(presentation, value).key;
  }
  return presentation;
}

const groupThousands = (digits: string) => digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');

/** A canonical value as display text in its best unit ("¥1.00", "1.5 分钟", "10 MiB"). */
export function formatUnitValue(presentation: UnitPresentation, value: unknown): string | undefined {
  const v = readPresentationValue(value);
  if (v === null) return undefined;
  const unit = selectDisplayUnit(presentation, v.toString());
  const scale = BigInt(unit.canonicalScale);
  const needed = decimalsNeeded(v, scale);
  if (needed === null || needed > unit.maximumFractionDigits) return undefined;
  const minimum = presentation.kind === 'money' ? 2 : 0;
  const parts = decimalParts(v, scale, Math.max(needed, minimum), minimum);
  const integer = groupThousands(parts.integer);
  const number = parts.fraction ? `${integer}.${parts.fraction}` : integer;
  const sign = parts.negative ? '-' : '';
  if (presentation.kind === 'money') return `${sign}¥${number}`;
  if (presentation.kind === 'percent') return `${sign}${number}%`;
  return `${sign}${number} ${unit.label}`;
}

export function formatCanonicalValue(presentation: UnitPresentation, value: unknown): string | undefined {
  const v = readPresentationValue(value);
  if (v === null) return undefined;
  return `${v < 0n ? '-' : ''}${groupThousands(abs(v).toString())} ${presentation.canonicalUnit.label}`;
}

export function formatUnitRange(
  presentation: UnitPresentation,
  minimum: unknown,
  maximum?: unknown,
): string | undefined {
  const low = formatUnitValue(presentation, minimum);
  if (low === undefined) return undefined;
  if (maximum === undefined || maximum === null) return `${low} 及以上`;
  const lv = readPresentationValue(minimum);
  const hv = readPresentationValue(maximum);
  if (lv !== null && hv !== null && lv === hv) return low;
  const high = formatUnitValue(presentation, maximum);
  return high === undefined ? undefined : `${low} – ${high}`;
}

export function unitHint(presentation: UnitPresentation): string {
  const recommended =
    findDisplayUnit(presentation, presentation.defaultDisplayUnitKey)?.label ??
    presentation.displayUnits[0]!.label;
  switch (presentation.kind) {
    case 'money':
      return '按元填写；后台以人民币分存储，1 元 = 100 分。';
    case 'percent':
      return '按百分比填写；后台以基点存储，1% = 100 基点。';
    case 'data-size':
      return `推荐使用 ${recommended}；后台以字节存储，1 KiB = 1,024 字节，1 MiB = 1,048,576 字节。`;
    case 'duration': {
      const labels = presentation.displayUnits.map((unit) => unit.label);
      const year =
        presentation.canonicalUnit.key !== 'year' && presentation.displayUnits.some((u) => u.key === 'year')
          ? '1 年按 365 天精确换算；'
          : '';
      return `可使用${labels.join('、')}填写，推荐 ${recommended}；${year}后台仍以${presentation.canonicalUnit.label}存储。`;
    }
  }
}

// ---- validation ----

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** The decimals a number is written with in its shortest form ("3.955" has 3, "1e-7" 7). */
function writtenDecimals(v: number): number {
  const [mantissa = '', exponent = '0'] = String(v).toLowerCase().split('e');
  const fraction = (mantissa.split('.')[1] ?? '').replace(/0+$/, '');
  return Math.max(0, fraction.length - Number(exponent));
}

const hasRepeats = (list: unknown[]) =>
  new Set(list.map((item) => JSON.stringify(item))).size !== list.length;
const isIntegerWithin = (v: unknown, min: number, max: number) =>
  typeof v === 'number' && Number.isInteger(v) && v >= min && v <= max;

/** The first failing message of one value against one rule. */
export function validateFieldRule(value: unknown, rule: ConfigurationFieldRule): string | undefined {
  switch (rule.type) {
    case 'boolean':
      return typeof value === 'boolean' ? undefined : '必须选择开启或关闭';
    case 'integer':
      return isIntegerWithin(value, rule.min, rule.max) ? undefined : `请输入 ${rule.min}-${rule.max} 的整数`;
    case 'decimal': {
      const message = `请输入 ${rule.min}-${rule.max}，最多 ${rule.precision} 位小数`;
      if (typeof value !== 'number' || !Number.isFinite(value)) return message;
      if (value < rule.min || value > rule.max || writtenDecimals(value) > rule.precision) return message;
      return undefined;
    }
    case 'money': {
      if (typeof value !== 'string' || !/^(0|[1-9]\d*)$/.test(value)) {
        return '请输入非负整数分，不要输入小数点';
      }
      const v = BigInt(value);
      if (v < BigInt(rule.min) || (rule.max !== undefined && v > BigInt(rule.max))) {
        return `金额范围为 ${rule.min}-${rule.max ?? '不限'} 分`;
      }
      return undefined;
    }
    case 'enum':
      return typeof value === 'string' && rule.values.includes(value) ? undefined : '请选择允许的枚举值';
    case 'string': {
      if (rule.nullable && (value === null || value === '')) return undefined;
      if (typeof value !== 'string') return '请输入文本';
      const trimmed = value.trim();
      if (trimmed.length < rule.min || trimmed.length > rule.max) {
        return `文本长度必须为 ${rule.min}-${rule.max} 个字符`;
      }
      if (rule.pattern && !new RegExp(rule.pattern.source).test(trimmed)) return '文本格式不符合后端规则';
      return undefined;
    }
    case 'integer-array':
      if (!Array.isArray(value) || value.length < rule.minItems || value.length > rule.maxItems) {
        return `必须配置 ${rule.minItems}-${rule.maxItems} 项`;
      }
      if (!value.every((item) => isIntegerWithin(item, rule.itemMin, rule.itemMax))) {
        return `每项必须是 ${rule.itemMin}-${rule.itemMax} 的整数`;
      }
      return rule.unique && hasRepeats(value) ? '不能包含重复值' : undefined;
    case 'string-array':
      if (
        !Array.isArray(value) ||
        value.length > rule.max ||
        !value.every((item) => typeof item === 'string' && item.trim() !== '')
      ) {
        return `最多配置 ${rule.max} 个非空文本项`;
      }
      if (hasRepeats(value)) return '不能包含重复值';
      if (rule.values && !value.every((item: string) => rule.values!.includes(item))) {
        return '包含后端不允许的选项';
      }
      return undefined;
    case 'object-array': {
      if (!Array.isArray(value) || value.length < rule.minItems || value.length > rule.maxItems) {
        return `必须配置 ${rule.minItems}-${rule.maxItems} 行`;
      }
      const keys = value
        .filter((row) => isPlainObject(row) && rule.uniqueBy in row)
        .map((row: Record<string, unknown>) => row[rule.uniqueBy]);
      if (hasRepeats(keys)) return `${rule.uniqueBy} 不能重复`;
      for (const [index, row] of value.entries()) {
        if (!isPlainObject(row)) return `第 ${index + 1} 行格式不正确`;
        for (const [field, fieldRule] of Object.entries(rule.fields)) {
          const message = validateFieldRule(row[field], fieldRule);
          if (message) return `第 ${index + 1} 行 ${field}：${message}`;
        }
      }
      return undefined;
    }
  }
}

/** The rule's message, with range messages in the field's display units. */
export function validateFieldValue(
  key: string,
  value: unknown,
  rule: ConfigurationFieldRule,
): string | undefined {
  const message = validateFieldRule(value, rule);
  if (message === undefined) return undefined;
  const presentation = unitPresentationFor(key);
  if (!presentation) return message;
  if (rule.type === 'integer' || rule.type === 'money') {
    const range = formatUnitRange(presentation, rule.min, rule.max);
    return range === undefined ? message : `请输入允许范围内的值：${range}`;
  }
  if (
    rule.type === 'integer-array' &&
    Array.isArray(value) &&
    value.length >= rule.minItems &&
    value.length <= rule.maxItems
  ) {
    const range = formatUnitRange(presentation, rule.itemMin, rule.itemMax);
    return range === undefined
      ? message
      : `每项都必须在允许范围内：${range}${rule.unique ? '，且不能重复' : ''}`;
  }
  return message;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const levelOrder = ['BRONZE', 'SILVER', 'GOLD', 'PLATINUM', 'DIAMOND'];

function levelsInOrder(rows: unknown[]): boolean {
  if (rows.length > levelOrder.length) return false;
  let previous = -1;
  for (const [index, row] of rows.entries()) {
    // A minPoints that is no integer (an emptied input) is out of order.
    if (!isPlainObject(row) || row.level !== levelOrder[index]) return false;
    const points = row.minPoints;
    if (typeof points !== 'number' || !Number.isInteger(points)) return false;
    if (index === 0 ? points !== 0 : points <= previous) return false;
    previous = points;
  }
  return true;
}

function crossFieldMessages(code: ConfigurationDomainCode, s: ConfigurationSettings): Record<string, string> {
  const out: Record<string, string> = {};
  const reminder = (key: string, timeout: string, factor: number) => {
    const r = s[key];
    const t = s[timeout];
    if (finite(r) && finite(t) && r >= t * factor) out[key] = '提醒时间必须早于对应超时时间';
  };
  switch (code) {
    case 'SECURITY_ACCOUNT':
      if (
        s.ownerSelfRegistrationEnabled === true &&
        s.ownerAccountPasswordRegistrationEnabled !== true &&
        s.ownerPhoneRegistrationEnabled !== true
      ) {
        out.ownerSelfRegistrationEnabled = '开启自助注册时，账号密码或手机号注册必须至少启用一种';
      }
      break;
    case 'PAYMENT_SETTLEMENT': {
      const automatic = s.withdrawalAutoApprovalThresholdMinor;
      const dual = s.dualApprovalThresholdMinor;
      const integerText = (v: unknown): v is string => typeof v === 'string' && /^(0|[1-9]\d*)$/.test(v);
      if (integerText(automatic) && integerText(dual) && BigInt(automatic) >= BigInt(dual)) {
        out.withdrawalAutoApprovalThresholdMinor = '自动审批阈值必须低于双人复核阈值';
        out.dualApprovalThresholdMinor = '双人复核阈值必须高于自动审批阈值';
      }
      const operations = s.dualApprovalOperations;
      const needed = ['WITHDRAWAL', 'REFUND', 'ADJUSTMENT', 'FUND_TRANSFER'];
      if (!Array.isArray(operations) || !needed.every((op) => operations.includes(op))) {
        out.dualApprovalOperations = '提现、退款、调账和资金划转必须全部纳入双人复核';
      }
      break;
    }
    case 'ORDER_FULFILLMENT': {
      const reminders = s.ownerAcceptanceReminderMinutesBefore;
      const timeout = s.ownerAcceptanceTimeoutHours;
      if (
        Array.isArray(reminders) &&
        finite(timeout) &&
        reminders.some((m) => finite(m) && m >= timeout * 60)
      ) {
        out.ownerAcceptanceReminderMinutesBefore = '所有提醒节点都必须早于老板验收超时';
      }
      reminder('pendingPaymentReminderMinutesBefore', 'pendingPaymentTimeoutMinutes', 1);
      reminder('serviceProviderChangeReminderMinutesBefore', 'serviceProviderChangeRequestHours', 60);
      reminder('quoteReminderMinutesBefore', 'quoteExpiryMinutes', 1);
      reminder('platformReviewReminderMinutesBefore', 'platformReviewTimeoutMinutes', 1);
      const overdue = s.progressOverdueReminderMinutes;
      if (
        Array.isArray(overdue) &&
        overdue.some((m, i) => {
          if (i === 0) return false;
          const before = overdue[i - 1];
          // An item that is no number cannot be in order.
          return !finite(before) || !finite(m) || m <= before;
        })
      ) {
        out.progressOverdueReminderMinutes = '提醒节点必须严格递增';
      }
      break;
    }
    case 'SERVICE_PROVIDER_REVIEW':
      if (s.growthAutoLevelEnabled === true && s.serviceProviderLevelManualOnly === true) {
        out.growthAutoLevelEnabled = '自动升降级与仅人工维护等级不能同时启用';
      }
      if (Array.isArray(s.levelThresholds) && !levelsInOrder(s.levelThresholds)) {
        out.levelThresholds = '等级必须按青铜、白银、黄金、铂金、钻石排列，从 0 分开始且严格递增';
      }
      break;
    case 'FILE_NOTIFICATION':
      if (finite(s.completionMinimumImages) && finite(s.maxImagesPerRecord)) {
        if (s.completionMinimumImages > s.maxImagesPerRecord) {
          out.completionMinimumImages = '完工最低图片数不能超过单条记录最大图片数';
        }
      }
      break;
    case 'OPERATIONS_GOVERNANCE':
      if (finite(s.paymentOutboxMaximumAttempts) && finite(s.outboxMaximumAttempts)) {
        if (s.paymentOutboxMaximumAttempts < s.outboxMaximumAttempts) {
          out.paymentOutboxMaximumAttempts = '支付 Outbox 最大尝试次数不能少于普通 Outbox';
        }
      }
      break;
    default:
      break;
  }
  return out;
}

/** Field key to message for every field of the domain; empty when the settings are valid. */
export function validateConfigurationDomain(
  code: ConfigurationDomainCode,
  settings: ConfigurationSettings,
): Record<string, string> {
  const errors: Record<string, string> = {};
  for (const [key, field] of Object.entries(configurationDomainSchemas[code].fields)) {
    const message = validateFieldValue(key, settings[key], field.rule);
    if (message !== undefined) errors[key] = message;
  }
  return { ...errors, ...crossFieldMessages(code, settings) };
}

/** The keys of `edited` whose JSON text differs from `loaded`, with their edited values. */
export function configurationChangeSet(
  loaded: ConfigurationSettings,
  edited: ConfigurationSettings,
): ConfigurationSettings {
  const changes: ConfigurationSettings = {};
  for (const [key, value] of Object.entries(edited)) {
    if (JSON.stringify(value) !== JSON.stringify(loaded[key])) changes[key] = value as ConfigurationValue;
  }
  return changes;
}
