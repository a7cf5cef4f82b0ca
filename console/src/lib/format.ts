// Display formatters and exact parsers for the values the admin API exchanges.
// Money is integer cents and rates are basis points: both are handled as integers only,
// and a parser refuses what it cannot represent exactly instead of rounding.

const EMPTY = '—';

const dateTimeFormat = new Intl.DateTimeFormat('zh-CN', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});

/** A date-time in the computer's own zone as "2026/01/05 09:07", or "—". */
export function formatDateTime(value: string | number | Date | null | undefined): string {
  if (value === null || value === undefined || value === '') return EMPTY;
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return EMPTY;
  const parts: Record<string, string> = {};
  for (const part of dateTimeFormat.formatToParts(date)) parts[part.type] = part.value;
  return `${parts.year}/${parts.month}/${parts.day} ${parts.hour}:${parts.minute}`;
}

const yuanFormat = new Intl.NumberFormat('zh-CN', { style: 'currency', currency: 'CNY' });
const CENTS_TEXT = /^-?\d+$/;

/** Integer-cent decimal text as Chinese yuan: "12345678" → "¥123,456.78", "-5" → "-¥0.05". */
export function formatCents(value: string | null | undefined): string {
  if (typeof value !== 'string' || !CENTS_TEXT.test(value)) return EMPTY;
  const cents = BigInt(value);
  const negative = cents < 0n;
  const abs = negative ? -cents : cents;
  const yuan = abs / 100n;
  const remainder = (abs % 100n).toString().padStart(2, '0');
  // The formatter takes bigint exactly; only its fraction part is replaced by our own cents.
  let fractionSeen = false;
  const text = yuanFormat
    .formatToParts(yuan)
    .map((part) => {
      if (part.type === 'fraction') {
        fractionSeen = true;
        return remainder;
      }
      return part.type === 'minusSign' ? '' : part.value;
    })
    .join('');
  const withCents = fractionSeen ? text : `${text}.${remainder}`;
  return negative ? `-${withCents}` : withCents;
}

const YUAN_TEXT = /^(-)?(0|[1-9]\d*)(?:\.(\d{1,2}))?$/;

/**
 * Yuan typed by an operator as integer-cent decimal text, or undefined when the text is not
 * an exact amount (leading zeros, separators, more than two decimals, a sign not allowed).
 */
export function parseYuanToCents(text: string, allowNegative = false): string | undefined {
  const match = YUAN_TEXT.exec(text.trim());
  if (!match) return undefined;
  const [, minus, integer = '0', decimals = ''] = match;
  if (minus && !allowNegative) return undefined;
  const cents = BigInt(integer) * 100n + BigInt(decimals.padEnd(2, '0'));
  return (minus ? -cents : cents).toString();
}

const DECIMAL_INTEGER = /^(-?)(\d+)$/;
export const MAX_INT32 = 2_147_483_647;

/**
 * A whole number typed as plain decimal digits (a leading "-" only where allowed), up to
 * `max`; undefined for anything else, so "1e2", "0x10", "1.0" and unsafe integers are refused.
 */
export function parseDecimalInteger(
  text: string,
  { allowNegative = false, max = MAX_INT32 }: { allowNegative?: boolean; max?: number } = {},
): number | undefined {
  const match = DECIMAL_INTEGER.exec(text.trim());
  if (!match) return undefined;
  const [, minus, digits = ''] = match;
  if (minus && !allowNegative) return undefined;
  const magnitude = BigInt(digits);
  if (magnitude > BigInt(max)) return undefined;
  const value = Number(magnitude);
  return minus && value !== 0 ? -value : value;
}

const PERCENT_TEXT = /^(\d{1,3})(?:\.(\d{1,2}))?$/;

/** A percentage text as basis points (10000 = 100 %), or undefined; above 100 % is refused. */
export function parsePercentToBasisPoints(text: string): number | undefined {
  const match = PERCENT_TEXT.exec(text.trim());
  if (!match) return undefined;
  const [, integer = '0', decimals = ''] = match;
  const basisPoints = Number(integer) * 100 + Number(decimals.padEnd(2, '0'));
  return basisPoints <= 10000 ? basisPoints : undefined;
}

/** Basis points shown as a percentage with two decimals: 1250 → "12.50%". */
export function formatBasisPoints(value: number | string | null | undefined): string {
  const text = typeof value === 'number' ? String(value) : (value ?? '').trim();
  if (!/^-?\d+$/.test(text)) return EMPTY;
  const bp = BigInt(text);
  const abs = bp < 0n ? -bp : bp;
  const hundredths = (abs % 100n).toString().padStart(2, '0');
  return `${bp < 0n ? '-' : ''}${abs / 100n}.${hundredths}%`;
}

/** A byte count as "512 B", "1.5 KB" or "2.0 MB". */
export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return EMPTY;
  if (n < 1024) return `${Math.round(n)} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}
