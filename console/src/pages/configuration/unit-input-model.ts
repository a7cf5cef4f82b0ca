// The unit-value input without React: which units it offers, where it starts, what typing and
// switching units do. It only ever emits canonical values.
import {
  canonicalToUnitText,
  formatCanonicalValue,
  formatUnitRange,
  parseUnitValue,
  selectDisplayUnit,
  toSafeNumber,
  unitHint,
  type DisplayUnit,
  type UnitPresentation,
} from './configuration-schema';

const readableInteger = (v: unknown): bigint | null => {
  if (typeof v === 'number' && Number.isSafeInteger(v)) return BigInt(v);
  if (typeof v === 'string' && /^-?\d+$/.test(v)) return BigInt(v);
  return null;
};

/** Units no larger than the maximum (scale 1 always); never fewer than the first. */
export function offeredUnits(presentation: UnitPresentation, maximum: unknown): DisplayUnit[] {
  const units = presentation.displayUnits;
  const max = readableInteger(maximum);
  if (units.length <= 1 || max === null) return units;
  const magnitude = max < 0n ? -max : max;
  const offered = units.filter((u) => u.canonicalScale === 1 || BigInt(u.canonicalScale) <= magnitude);
  return offered.length > 0 ? offered : units.slice(0, 1);
}

export function unitText(
  presentation: UnitPresentation,
  value: unknown,
  unit: DisplayUnit,
  allowNegative: boolean,
) {
  return canonicalToUnitText(value, unit.canonicalScale, {
    maxFractionDigits: unit.maximumFractionDigits,
    minimumFractionDigits: presentation.kind === 'money' ? 2 : 0,
    allowNegative,
  });
}

export function startingState(
  presentation: UnitPresentation,
  value: unknown,
  offered: DisplayUnit[],
  allowNegative: boolean,
): { unit: DisplayUnit; text: string } {
  const picked = selectDisplayUnit(presentation, value);
  let unit = offered.find((u) => u.key === picked.key);
  if (!unit) {
    unit =
      [...offered].reverse().find((u) => unitText(presentation, value, u, allowNegative).ok) ?? offered[0]!;
  }
  const text = unitText(presentation, value, unit, allowNegative);
  if (text.ok) return { unit, text: text.value };
  return { unit, text: typeof value === 'string' || typeof value === 'number' ? String(value) : '' };
}

export type TypingResult =
  { kind: 'clear' } | { kind: 'error'; reason: string } | { kind: 'value'; value: string | number };

export function typeText(
  presentation: UnitPresentation,
  text: string,
  unit: DisplayUnit,
  allowNegative: boolean,
  noticeShowing: boolean,
): TypingResult {
  if (noticeShowing && text.trim() === '') return { kind: 'clear' };
  const parsed = parseUnitValue(text, unit.canonicalScale, {
    maxFractionDigits: unit.maximumFractionDigits,
    allowNegative,
  });
  if (!parsed.ok) return { kind: 'error', reason: parsed.reason };
  if (presentation.canonicalValueType === 'number') {
    const number = toSafeNumber(parsed.value, { allowNegative });
    if (!number.ok) return { kind: 'error', reason: number.reason };
    return { kind: 'value', value: number.value };
  }
  return { kind: 'value', value: parsed.value };
}

/** The text after leaving the input: its canonical rendering, or the text as typed. */
export function settledText(
  presentation: UnitPresentation,
  text: string,
  unit: DisplayUnit,
  allowNegative: boolean,
): string {
  const parsed = parseUnitValue(text, unit.canonicalScale, {
    maxFractionDigits: unit.maximumFractionDigits,
    allowNegative,
  });
  if (!parsed.ok) return text;
  const rendered = unitText(presentation, parsed.value, unit, allowNegative);
  return rendered.ok ? rendered.value : text;
}

export function switchedUnit(
  presentation: UnitPresentation,
  value: unknown,
  unit: DisplayUnit,
  allowNegative: boolean,
): { text: string; notice: string | null } {
  const text = unitText(presentation, value, unit, allowNegative);
  if (text.ok) return { text: text.value, notice: null };
  const current = formatCanonicalValue(presentation, value);
  const head = current === undefined ? '当前配置不会改变' : `当前配置仍为 ${current}`;
  return {
    text: '',
    notice: `${head}；请输入新的${unit.label}数值后才会修改，直接保存不会改变本字段。`,
  };
}

export function unitOptionDescription(
  presentation: UnitPresentation,
  unit: DisplayUnit,
  value: unknown,
  allowNegative: boolean,
): string {
  const base =
    unit.canonicalScale === 1
      ? `后端原始单位：${presentation.canonicalUnit.label}`
      : `1 ${unit.label} = ${unit.canonicalScale.toLocaleString('en-US')} ${presentation.canonicalUnit.label}`;
  return unitText(presentation, value, unit, allowNegative).ok
    ? base
    : `${base}；当前值无法直接显示，切换后可输入新的${unit.label}数值`;
}

export function unitInputHint(
  presentation: UnitPresentation,
  offered: DisplayUnit[],
  minimum: unknown,
  maximum: unknown,
  value: unknown,
  hasError: boolean,
): string {
  const parts: string[] = [];
  if (minimum !== undefined) {
    const range = formatUnitRange(presentation, minimum, maximum);
    if (range) parts.push(`允许范围：${range}。`);
  }
  parts.push(unitHint({ ...presentation, displayUnits: offered }));
  const current = formatCanonicalValue(presentation, value);
  if (!hasError && current !== undefined) parts.push(` 当前将保存为 ${current}。`);
  return parts.join('');
}
