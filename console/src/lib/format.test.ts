import {
  formatBasisPoints,
  formatBytes,
  formatCents,
  formatDateTime,
  parseDecimalInteger,
  parsePercentToBasisPoints,
  parseYuanToCents,
} from './format';

describe('formatCents', () => {
  test.each([
    ['12345678', '¥123,456.78'],
    ['0', '¥0.00'],
    ['-5', '-¥0.05'],
    ['100', '¥1.00'],
    ['-123456789', '-¥1,234,567.89'],
    // beyond a double's exact range every digit survives
    ['123456789012345678901', '¥1,234,567,890,123,456,789.01'],
    ['1.5', '—'],
    ['', '—'],
    [' 12', '—'],
    ['+12', '—'],
    [null, '—'],
    [undefined, '—'],
  ])('%s → %s', (input, expected) => {
    expect(formatCents(input)).toBe(expected);
  });
});

describe('parseYuanToCents', () => {
  test.each<[string, boolean, string | undefined]>([
    ['12.5', false, '1250'],
    ['0.05', false, '5'],
    ['  7  ', false, '700'],
    ['0', false, '0'],
    ['1.20', false, '120'],
    ['90071992547409931.99', false, '9007199254740993199'],
    ['7.', false, undefined],
    ['.5', false, undefined],
    ['012', false, undefined],
    ['1.234', false, undefined],
    ['1,000', false, undefined],
    ['１２', false, undefined],
    ['1e3', false, undefined],
    ['', false, undefined],
    ['-1.2', false, undefined],
    ['-1.2', true, '-120'],
    ['-0', true, '0'],
    ['--1', true, undefined],
  ])('%j (negatives %s) → %s', (input, allowNegative, expected) => {
    expect(parseYuanToCents(input, allowNegative)).toBe(expected);
  });
});

describe('parseDecimalInteger', () => {
  test.each<[string, boolean, number | undefined]>([
    ['0', false, 0],
    [' 42 ', false, 42],
    ['2147483647', false, 2147483647],
    ['2147483648', false, undefined],
    ['9007199254740993', false, undefined],
    ['1e2', false, undefined],
    ['0x10', false, undefined],
    ['1.0', false, undefined],
    ['1.5', false, undefined],
    ['-1', false, undefined],
    ['-1', true, -1],
    ['+1', true, undefined],
    ['', false, undefined],
  ])('%j (negative allowed: %s) → %s', (input, allowNegative, expected) => {
    expect(parseDecimalInteger(input, { allowNegative })).toBe(expected);
  });
});

describe('parsePercentToBasisPoints', () => {
  test.each<[string, number | undefined]>([
    ['12.5', 1250],
    ['100', 10000],
    ['100.00', 10000],
    ['0.5', 50],
    [' 0.01 ', 1],
    ['100.01', undefined],
    ['100.1', undefined],
    ['1000', undefined],
    ['1.234', undefined],
    ['-1', undefined],
    ['.5', undefined],
    ['', undefined],
  ])('%j → %s', (input, expected) => {
    expect(parsePercentToBasisPoints(input)).toBe(expected);
  });
});

test('basis points show as a percentage with two decimals', () => {
  expect([1250, 10000, 5, 0, '-250', 'x', null].map(formatBasisPoints)).toEqual([
    '12.50%',
    '100.00%',
    '0.05%',
    '0.00%',
    '-2.50%',
    '—',
    '—',
  ]);
});

test('formatBytes switches units at 1024 and 1048576', () => {
  expect([0, 1023, 1024, 1536, 1048575, 1048576, 5 * 1048576 + 524288].map(formatBytes)).toEqual([
    '0 B',
    '1023 B',
    '1.0 KB',
    '1.5 KB',
    '1024.0 KB',
    '1.0 MB',
    '5.5 MB',
  ]);
});

describe('formatDateTime', () => {
  test('local time, zero-padded, 24-hour clock', () => {
    expect(formatDateTime(new Date(2026, 0, 5, 9, 7).toISOString())).toBe('2026/01/05 09:07');
    expect(formatDateTime(new Date(2026, 11, 31, 23, 59))).toBe('2026/12/31 23:59');
    expect(formatDateTime(new Date(2026, 5, 1, 0, 0).getTime())).toBe('2026/06/01 00:00');
  });
  test.each([undefined, null, '', 'not a date', '2026-13-45'])('%j → —', (input) => {
    expect(formatDateTime(input)).toBe('—');
  });
});
