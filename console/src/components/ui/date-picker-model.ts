// Local date and time texts of the pickers: "YYYY-MM-DD" and "YYYY-MM-DDTHH:MM", no zone.

export interface MonthRef {
  year: number;
  /** 1 to 12. */
  month: number;
}

const pad = (n: number) => String(n).padStart(2, '0');

export function dateText(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function todayText(now: Date = new Date()): string {
  return dateText(now);
}

function toDate(text: string): Date {
  const [y, m, d] = text.split('-').map(Number);
  return new Date(y ?? 1970, (m ?? 1) - 1, d ?? 1);
}

const DATE_AT_START = /^(\d{4})-(\d{2})-(\d{2})(?=$|T| )/;

/** The date at the start of a value, only when that calendar day exists. */
export function readDate(text: string | null | undefined): string | null {
  const match = DATE_AT_START.exec(text ?? '');
  if (!match) return null;
  const [, y, m, d] = match;
  const date = new Date(Number(y), Number(m) - 1, Number(d));
  if (date.getFullYear() !== Number(y) || date.getMonth() !== Number(m) - 1 || date.getDate() !== Number(d))
    return null;
  return `${y}-${m}-${d}`;
}

/**
 * The first HH:MM after "T" or a blank, or a text that is exactly HH:MM; out-of-range hours or
 * minutes give the default time. No time at all gives null.
 */
export function readTime(text: string | null | undefined, defaultTime = '00:00'): string | null {
  const value = text ?? '';
  const match = /[T ](\d{2}):(\d{2})/.exec(value) ?? /^(\d{2}):(\d{2})$/.exec(value);
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return defaultTime;
  return `${match[1]}:${match[2]}`;
}

export function monthOf(date: string): MonthRef {
  const [y, m] = date.split('-').map(Number);
  return { year: y ?? 1970, month: m ?? 1 };
}

export function addMonths(ref: MonthRef, delta: number): MonthRef {
  const index = ref.year * 12 + (ref.month - 1) + delta;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

export function addDays(date: string, days: number): string {
  const d = toDate(date);
  d.setDate(d.getDate() + days);
  return dateText(d);
}

export function weekday(date: string): number {
  return toDate(date).getDay();
}

export function firstOfMonth(ref: MonthRef): string {
  return `${ref.year}-${pad(ref.month)}-01`;
}

export function inMonth(date: string, ref: MonthRef): boolean {
  const m = monthOf(date);
  return m.year === ref.year && m.month === ref.month;
}

/** The 42 days shown for a month, from the Sunday on or before its first day. */
export function monthGrid(ref: MonthRef): string[] {
  const first = firstOfMonth(ref);
  const start = addDays(first, -weekday(first));
  return Array.from({ length: 42 }, (_, i) => addDays(start, i));
}

/** The minutes offered for a step: 0, step, 2 × step … below 60, plus the current minute if off the step. */
export function minuteOptions(step: number | undefined, current?: number | null): number[] {
  const usable =
    typeof step === 'number' && Number.isFinite(step) && step > 0 && step <= 30 ? Math.floor(step) : 1;
  const minutes: number[] = [];
  for (let m = 0; m < 60; m += usable) minutes.push(m);
  if (
    current !== null &&
    current !== undefined &&
    current >= 0 &&
    current < 60 &&
    !minutes.includes(current)
  ) {
    minutes.push(current);
    minutes.sort((a, b) => a - b);
  }
  return minutes;
}

export function isOutside(date: string, min: string | null, max: string | null): boolean {
  return (min !== null && date < min) || (max !== null && date > max);
}

export function pad2(n: number): string {
  return pad(n);
}
