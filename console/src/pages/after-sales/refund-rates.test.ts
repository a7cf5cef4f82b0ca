import { describe, expect, it } from 'vitest';
import type { OrderRecord } from '@/pages/orders/order-types';
import type { RefundRateEntry } from './after-sales-types';
import {
  duplicateProviderNos,
  estimateReversalAmount,
  evenSplitPercent,
  orderRateProviders,
  parseRefundRatesText,
  RATES_DUPLICATE,
  RATES_FORMAT,
  RATES_REQUIRED,
  rateEntryIds,
  ratesSumText,
  refundRatesToText,
  toRefundReversalRates,
  unlistedProviders,
} from './refund-rates';

const entries = (...pairs: [string, string][]): RefundRateEntry[] =>
  pairs.map(([serviceProviderNo, percent], index) => ({ id: `e${index}`, serviceProviderNo, percent }));
const pairsOf = (list: RefundRateEntry[]) => list.map((e) => [e.serviceProviderNo, e.percent]);

describe('parseRefundRatesText', () => {
  it.each([
    [
      'd00001：50, D00002',
      [
        ['D00001', '50'],
        ['D00002', '100'],
      ],
    ],
    [
      ' D00003 : 12.5 \r\n\r\n,, d00004:0\n',
      [
        ['D00003', '12.5'],
        ['D00004', '0'],
      ],
    ],
    ['D00005:', [['D00005', '100']]],
    ['D00006:33.335', [['D00006', '33.335']]],
    ['', []],
    [' \n , ', []],
  ])('reads %j', (text, expected) => {
    expect(pairsOf(parseRefundRatesText(text, rateEntryIds(0)))).toEqual(expected);
  });

  it('gives each entry a fresh id of the editor', () => {
    const ids = parseRefundRatesText('D00001:1\nD00002:2', rateEntryIds(1700000000000)).map((e) => e.id);
    expect(ids).toEqual(['rate-entry-1700000000000-1', 'rate-entry-1700000000000-2']);
  });

  it('reads back what the text mode writes', () => {
    const written = refundRatesToText(entries([' d00001 ', ' 50 '], ['D00002', '100'], ['', '']));
    expect(written).toBe('D00001:50\nD00002:100');
    expect(pairsOf(parseRefundRatesText(written, rateEntryIds(0)))).toEqual([
      ['D00001', '50'],
      ['D00002', '100'],
    ]);
  });
});

describe('toRefundReversalRates', () => {
  it.each<[string, [string, string][], { rates?: [string, number][]; message?: string }]>([
    ['three decimals', [['D00001', '33.335']], { message: RATES_FORMAT }],
    ['above 100 %', [['D00001', '1000']], { message: RATES_FORMAT }],
    ['just above 100 %', [['D00001', '100.01']], { message: RATES_FORMAT }],
    ['a negative percent', [['D00001', '-5']], { message: RATES_FORMAT }],
    ['a short number', [['D1234', '50']], { message: RATES_FORMAT }],
    ['a number without D', [['000001', '50']], { message: RATES_FORMAT }],
    ['no percent', [['D00001', '']], { message: RATES_FORMAT }],
    [
      'the same provider twice',
      [
        ['D00001', '50'],
        [' d00001', '20'],
      ],
      { message: RATES_DUPLICATE },
    ],
    ['an emptied list', [], { message: RATES_REQUIRED }],
    ['zero: the provider bears nothing', [['D00001', '0']], { rates: [['D00001', 0]] }],
    [
      'independent rates that need not add up',
      [
        [' d00002 ', ' 100.00 '],
        ['D00003', '12.5'],
        ['D' + '9'.repeat(31), '33.33'],
      ],
      {
        rates: [
          ['D00002', 10000],
          ['D00003', 1250],
          ['D' + '9'.repeat(31), 3333],
        ],
      },
    ],
  ])('%s', (_, given, expected) => {
    const result = toRefundReversalRates(entries(...given));
    if (expected.message) expect(result).toEqual({ ok: false, message: expected.message });
    else
      expect(result).toEqual({
        ok: true,
        rates: expected.rates!.map(([serviceProviderNo, rateBps]) => ({ serviceProviderNo, rateBps })),
      });
  });

  it('refuses a text emptied by the operator', () => {
    expect(toRefundReversalRates(parseRefundRatesText('  \n', rateEntryIds(0)))).toEqual({
      ok: false,
      message: RATES_REQUIRED,
    });
  });
});

describe('estimateReversalAmount', () => {
  it.each([
    ['50.00', '33.33', '1667'],
    ['1.15', '50', '58'],
    ['0.01', '50', '1'],
    ['0.01', '49.99', '0'],
    ['100', '0', '0'],
    ['12345678901234567.89', '100', '1234567890123456789'],
    ['0', '50', undefined],
    ['', '50', undefined],
    ['abc', '50', undefined],
    ['10', '-5', undefined],
    ['10', 'x', undefined],
  ])('%s yuan at %s %% → %s cents', (amount, percent, cents) => {
    expect(estimateReversalAmount(amount, percent)).toBe(cents);
  });
});

describe('percent totals', () => {
  it.each([
    [4, '25'],
    [3, '33.33'],
    [8, '12.50'],
    [6, '16.67'],
    [1, '100'],
  ])('an even split of %i gives %s each', (count, percent) => {
    expect(evenSplitPercent(count)).toBe(percent);
  });

  it.each<[[string, string][], string]>([
    [
      [
        ['D00001', '33.33'],
        ['D00002', '33.33'],
        ['D00003', '33.34'],
      ],
      '100',
    ],
    [
      [
        ['D00001', '50'],
        ['D00002', 'abc'],
        ['D00003', ''],
      ],
      '50',
    ],
    [
      [
        ['D00001', '12.5'],
        ['D00002', '0.25'],
      ],
      '12.75',
    ],
    [[], '0'],
  ])('the sum of %j is %s', (given, sum) => {
    expect(ratesSumText(entries(...given))).toBe(sum);
  });

  it('marks the numbers named twice, whatever their case and spaces', () => {
    expect(
      duplicateProviderNos(
        entries(['D00001', '1'], [' d00001 ', '2'], ['D00002', '3'], ['', '4'], ['', '5']),
      ),
    ).toEqual(new Set(['D00001']));
  });
});

describe('orderRateProviders', () => {
  const provider = (no: string, name = no) => ({
    documentId: `id-${no}`,
    serviceProviderNo: no,
    displayName: name,
  });
  const order = {
    documentId: 'o1',
    orderNo: 'QV1',
    version: 1,
    status: 'IN_PROGRESS',
    assignedServiceProvider: provider('D00001', '阿狸'),
    designatedServiceProvider: provider('d00001'),
    serviceProviderParticipants: [{ serviceProvider: provider('D00002', '小乔') }, { serviceProvider: null }],
    assignmentHistory: [
      { fromServiceProvider: provider('D00003', '旧人'), toServiceProvider: provider('D00004', '新人') },
      { fromServiceProvider: provider('D00002'), toServiceProvider: null },
    ],
  } as OrderRecord;

  it('names each provider once, by upper-cased number, with the first tag that applies', () => {
    expect(orderRateProviders(order)).toEqual([
      { serviceProviderNo: 'D00001', displayName: '阿狸', tag: '当前接单' },
      { serviceProviderNo: 'D00002', displayName: '小乔', tag: '参与打手' },
      { serviceProviderNo: 'D00004', displayName: '新人', tag: '历史打手' },
      { serviceProviderNo: 'D00003', displayName: '旧人', tag: '历史打手' },
    ]);
    expect(orderRateProviders(undefined)).toEqual([]);
  });

  it('offers to load only the providers not yet listed', () => {
    const known = orderRateProviders(order);
    expect(
      unlistedProviders(entries([' d00002', '50'], ['D00004', '0']), known).map((p) => p.serviceProviderNo),
    ).toEqual(['D00001', 'D00003']);
  });
});
