import { describe, expect, it } from 'vitest';
import type { OrderRecord } from './order-types';
import {
  type QuoteCommandInput,
  checkQuoteCommand,
  contextMatches,
  quoteSubmitBlocked,
  restoreCandidates,
} from './quote-model';

const order = (fields: Partial<OrderRecord> = {}): OrderRecord => ({
  documentId: 'order-1',
  orderNo: 'QV20261216001',
  version: 7,
  status: 'PENDING_QUOTE',
  orderType: 'CUSTOM',
  ...fields,
});

const input = (fields: Partial<QuoteCommandInput> = {}): QuoteCommandInput => ({
  kind: 'submit',
  canReadOrders: true,
  row: order(),
  context: undefined,
  versionText: '7',
  amountText: '12.5',
  durationText: '60',
  costRateText: '0',
  description: '按段位差报价',
  reason: '',
  quoteId: '',
  ...fields,
});

const messageOf = (fields: Partial<QuoteCommandInput>) => {
  const check = checkQuoteCommand(input(fields));
  return 'message' in check ? check.message : undefined;
};

describe('checkQuoteCommand', () => {
  it('converts yuan to cents exactly and sends the typed terms', () => {
    expect(checkQuoteCommand(input({ costRateText: '12.345' }))).toEqual({
      request: {
        kind: 'submit',
        orderId: 'order-1',
        body: {
          ownerAmountMinor: '1250',
          estimatedDurationMinutes: 60,
          costDeductionRateBps: 1235,
          description: '按段位差报价',
          expectedVersion: 7,
        },
      },
    });
  });

  it.each([
    ['no order', { row: null }, '请先通过订单编号读取订单，并确认业务版本'],
    ['version 0', { versionText: '0' }, '请先通过订单编号读取订单，并确认业务版本'],
    ['version 1.5', { versionText: '1.5' }, '请先通过订单编号读取订单，并确认业务版本'],
    ['three decimals', { amountText: '12.345' }, '请输入 0 或正数、最多两位小数的报价金额'],
    ['negative', { amountText: '-1' }, '请输入 0 或正数、最多两位小数的报价金额'],
    ['not a number', { amountText: '12元' }, '请输入 0 或正数、最多两位小数的报价金额'],
    ['zero minutes', { durationText: '0' }, '预计时长必须为正整数'],
    ['fractional minutes', { durationText: '1.5' }, '预计时长必须为正整数'],
    ['cost above 100 %', { costRateText: '100.01' }, '成本扣减比例需在 0%-100% 之间'],
    ['cost below 0', { costRateText: '-0.5' }, '成本扣减比例需在 0%-100% 之间'],
    ['cost empty', { costRateText: '' }, '成本扣减比例需在 0%-100% 之间'],
    ['no description', { description: '  ' }, '请填写报价说明'],
    // The first failing check wins: a bad amount is named before a missing description.
    [
      'amount before description',
      { amountText: '1.001', description: '' },
      '请输入 0 或正数、最多两位小数的报价金额',
    ],
    ['replace without its reason', { kind: 'replace', reason: '改' }, '重新报价必须填写调整原因'],
    ['cancel without a reason', { kind: 'cancel', amountText: 'x' }, '请填写取消原因'],
  ] as const)('%s', (_name, fields, message) => {
    expect(messageOf(fields)).toBe(message);
  });

  it('accepts zero yuan and a cost of 100 %', () => {
    expect(messageOf({ amountText: '0', costRateText: '100' })).toBeUndefined();
  });

  it('restores only with a matching, restorable context, then with its version', () => {
    const restore = {
      kind: 'restore',
      row: null,
      versionText: '1',
      reason: '老板同意原价',
      quoteId: 'q-1',
    } as const;
    expect(messageOf({ ...restore, context: undefined })).toBe('请先通过订单编号读取订单，并确认业务版本');
    expect(messageOf({ ...restore, row: order(), context: undefined })).toBe('请先读取并确认订单最新上下文');
    expect(messageOf({ ...restore, context: order({ status: 'PENDING_PAYMENT' }) })).toBe(
      '只有待报价或待老板确认的自定义订单可以恢复报价',
    );
    expect(messageOf({ ...restore, context: order({ orderType: 'STANDARD' }) })).toBe(
      '只有待报价或待老板确认的自定义订单可以恢复报价',
    );
    expect(messageOf({ ...restore, context: order(), quoteId: ' ' })).toBe('请填写报价 ID 和恢复原因');
    expect(checkQuoteCommand(input({ ...restore, context: order() }))).toEqual({
      request: {
        kind: 'restore',
        orderId: 'order-1',
        quoteId: 'q-1',
        body: { expectedVersion: 7, reason: '老板同意原价' },
      },
    });
    // Without order.read the typed order and version are all there is.
    expect(
      checkQuoteCommand(input({ ...restore, canReadOrders: false, row: order(), versionText: '3' })),
    ).toEqual({
      request: {
        kind: 'restore',
        orderId: 'order-1',
        quoteId: 'q-1',
        body: { expectedVersion: 3, reason: '老板同意原价' },
      },
    });
  });
});

describe('the context', () => {
  it.each([
    ['same number', 'QV20261216001', true],
    ['other letter case, blanks around', '  qv20261216001 ', true],
    ['another number', 'QV20261216002', false],
    ['a prefix', 'QV2026121600', false],
  ])('%s', (_name, typed, matches) => {
    expect(contextMatches(typed, order())).toBe(matches);
  });

  it('keeps restore and a row-less replace disabled until it is loaded', () => {
    const restore = { kind: 'restore', row: null, reason: '原因说明', quoteId: 'q-1' } as const;
    expect(quoteSubmitBlocked(input({ ...restore }))).toBe(true);
    expect(quoteSubmitBlocked(input({ ...restore, context: order({ status: 'CLOSED' }) }))).toBe(true);
    expect(quoteSubmitBlocked(input({ ...restore, context: order() }))).toBe(false);
    expect(quoteSubmitBlocked(input({ ...restore, context: order(), reason: '' }))).toBe(true);
    expect(quoteSubmitBlocked(input({ kind: 'replace', row: null }))).toBe(true);
    expect(
      quoteSubmitBlocked(input({ kind: 'replace', row: null, canReadOrders: false, context: order() })),
    ).toBe(true);
    expect(quoteSubmitBlocked(input({ kind: 'replace', row: null, context: order() }))).toBe(false);
    expect(quoteSubmitBlocked(input({ kind: 'replace' }))).toBe(false);
  });
});

describe('restoreCandidates', () => {
  const summary = {
    documentId: 'q-1',
    quoteNo: 'QV1-Q1',
    version: 1,
    status: 'EXPIRED',
    ownerAmountMinor: '1250',
  };
  it.each([
    ['an expired latest quote', summary, 1],
    ['a superseded one', { ...summary, status: 'SUPERSEDED' }, 1],
    ['a cancelled one', { ...summary, status: 'CANCELLED' }, 1],
    ['the valid quote', { ...summary, status: 'ACTIVE' }, 0],
    ['an accepted quote', { ...summary, status: 'ACCEPTED' }, 0],
    ['a version as text', { ...summary, version: '1' }, 0],
    ['a fractional version', { ...summary, version: 1.5 }, 0],
    ['a numeric id', { ...summary, documentId: 12 }, 0],
    ['no quote number', { ...summary, quoteNo: null }, 0],
    ['no summary', null, 0],
    ['a list instead', [summary], 0],
  ])('%s', (_name, quoteSummary, count) => {
    expect(restoreCandidates({ quoteSummary })).toHaveLength(count);
  });
});
