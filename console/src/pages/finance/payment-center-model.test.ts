import { describe, expect, it } from 'vitest';
import { ApiError } from '@/api/client';
import {
  dayRangeQuery,
  emptyFundTransferDraft,
  fundTransferSignature,
  isOwnTransfer,
  pairAfterFailure,
  pairFor,
  paymentListQuery,
  paymentPasswordInput,
  validateFundTransfer,
  validatePaymentPasswordChange,
  validateTransferDecision,
  type FundTransferDraft,
  type TransferKeyPair,
} from './payment-center-model';
import type { FundTransferRequest } from './payment-center-types';

const valid: FundTransferDraft = {
  ...emptyFundTransferDraft,
  sourceId: 'p1',
  destinationId: 'p2',
  amount: '1000.00',
  reason: '团队分成划转',
  paymentPassword: '123456',
};

function request(draft: FundTransferDraft): FundTransferRequest {
  const result = validateFundTransfer(draft);
  if ('error' in result) throw new Error(result.error);
  return result.request;
}

describe('validateFundTransfer', () => {
  it.each<[string, Partial<FundTransferDraft>, string]>([
    ['no source', { sourceId: '' }, '请选择划出打手'],
    ['no receiving provider', { destinationId: '' }, '请选择收款打手'],
    ['the same provider twice', { destinationId: 'p1' }, '划出与收款打手不能相同'],
    ['zero', { amount: '0' }, '请输入大于 0 且最多两位小数的金额'],
    ['zero with decimals', { amount: '0.00' }, '请输入大于 0 且最多两位小数的金额'],
    ['negative', { amount: '-1' }, '请输入大于 0 且最多两位小数的金额'],
    ['three decimals', { amount: '1.001' }, '请输入大于 0 且最多两位小数的金额'],
    ['a short reason once trimmed', { reason: '  四个字符  ' }, '划转原因需填写 5-200 个字符'],
    ['a long reason', { reason: '长'.repeat(201) }, '划转原因需填写 5-200 个字符'],
    ['a five-digit password', { paymentPassword: '12345' }, '支付密码必须是 6 位数字'],
    // The first failing rule wins.
    ['everything wrong', { sourceId: '', amount: '0', paymentPassword: '' }, '请选择划出打手'],
  ])('refuses %s', (_, change, message) => {
    expect(validateFundTransfer({ ...valid, ...change })).toEqual({ error: message });
  });

  it('sends fen and the trimmed reason, and no receiving provider for the platform', () => {
    expect(request({ ...valid, amount: '1000.5', reason: '  团队分成划转  ' })).toMatchObject({
      amountMinor: '100050',
      reason: '团队分成划转',
      destinationServiceProviderId: 'p2',
    });
    const platform = request({ ...valid, destinationType: 'PLATFORM', destinationId: '' });
    expect(platform).not.toHaveProperty('destinationServiceProviderId');
    expect(fundTransferSignature(platform)).toBe(
      JSON.stringify(['p1', 'PLATFORM', '', '100000', '团队分成划转']),
    );
  });
});

describe('the transfer key pair', () => {
  let counter = 0;
  const newKey = () => `key-${++counter}`;
  const first = pairFor(null, fundTransferSignature(request(valid)), newKey);

  it.each<[string, Partial<FundTransferDraft>, boolean]>([
    ['unchanged', {}, true],
    ['only the password changed', { paymentPassword: '654321' }, true],
    ['the amount changed', { amount: '1000.01' }, false],
    ['the reason changed', { reason: '团队分成划转。' }, false],
    ['the receiving provider changed', { destinationId: 'p3' }, false],
    ['the platform receives', { destinationType: 'PLATFORM', destinationId: '' }, false],
  ])('%s: the key is %s kept', (_, change, kept) => {
    const next = pairFor(first, fundTransferSignature(request({ ...valid, ...change })), newKey);
    expect(next.key === first.key).toBe(kept);
  });

  const held: TransferKeyPair = { key: 'k', signature: 's' };
  it.each<[string, unknown, TransferKeyPair | null]>([
    ['no answer', new TypeError('Failed to fetch'), held],
    ['a time-out', new ApiError({ status: 0, code: 'REQUEST_TIMEOUT', message: '请求超时' }), held],
    ['a 5xx', new ApiError({ status: 503, code: 'SERVICE_UNAVAILABLE', message: '' }), held],
    [
      'a request still running',
      new ApiError({ status: 409, code: 'IDEMPOTENCY_IN_PROGRESS', message: '' }),
      held,
    ],
    ['a 400', new ApiError({ status: 400, code: 'PAYMENT_PASSWORD_INVALID', message: '' }), null],
    ['a 409', new ApiError({ status: 409, code: 'INSUFFICIENT_BALANCE', message: '' }), null],
    ['a lock', new ApiError({ status: 423, code: 'PAYMENT_PASSWORD_LOCKED', message: '' }), null],
  ])('after %s', (_, error, expected) => {
    expect(pairAfterFailure(held, error)).toBe(expected);
  });
});

describe('password and decision checks', () => {
  it.each<[string, [string, string, string], string | null]>([
    ['no admin password', ['', '123456', '123456'], '请输入当前管理员登录密码'],
    ['five digits', ['pw', '12345', '12345'], '新支付密码必须是 6 位数字'],
    ['letters', ['pw', '12345a', '12345a'], '新支付密码必须是 6 位数字'],
    ['a different confirmation', ['pw', '123456', '123457'], '两次输入的支付密码不一致'],
    ['all good', ['pw', '123456', '123456'], null],
  ])(
    'password change: %s',
    (_, [currentAdminPassword, paymentPassword, paymentPasswordConfirmation], message) => {
      expect(
        validatePaymentPasswordChange({ currentAdminPassword, paymentPassword, paymentPasswordConfirmation }),
      ).toBe(message);
    },
  );

  it.each<[string, 'approve' | 'reject', string, string, string | null]>([
    ['a short reason', 'approve', ' 四个字 ', '123456', '复核原因需填写 5-2000 个字符'],
    ['a long reason', 'reject', '长'.repeat(2001), '', '复核原因需填写 5-2000 个字符'],
    ['an approval without password', 'approve', '核对一致通过', '', '支付密码必须是 6 位数字'],
    ['a rejection without password', 'reject', '收款方有误', '', null],
  ])('decision: %s', (_, kind, reason, password, message) => {
    expect(validateTransferDecision(kind, reason, password)).toBe(message);
  });

  it('keeps digits only, six at most, while typing', () => {
    expect(paymentPasswordInput('12a3 4-5678')).toBe('123456');
  });

  it.each<[string | number, unknown, boolean]>([
    ['7', 7, true],
    [7, '7', true],
    ['7', '70', false],
    ['7', undefined, false],
  ])('initiator %s against signed-in %s', (initiator, admin, own) => {
    expect(isOwnTransfer({ initiatedByAdminId: initiator }, admin)).toBe(own);
  });
});

describe('the lists’ date filters', () => {
  it('covers whole local days, one day too', () => {
    const { from, to } = dayRangeQuery('2025-03-09', '2025-03-09') as { from: string; to: string };
    expect(new Date(from).getTime()).toBe(new Date(2025, 2, 9, 0, 0, 0, 0).getTime());
    expect(new Date(to).getTime()).toBe(new Date(2025, 2, 9, 23, 59, 59, 999).getTime());
    expect(to).toMatch(/\.999Z$/);
  });

  it('trims texts and leaves out empty ones and "ALL"', () => {
    expect(
      paymentListQuery({
        accountId: '  w-1  ',
        businessNo: ' ',
        entryType: 'ALL',
        status: 'COMPLETED',
        from: '',
        to: '',
      }),
    ).toEqual({ accountId: 'w-1', status: 'COMPLETED' });
  });
});
