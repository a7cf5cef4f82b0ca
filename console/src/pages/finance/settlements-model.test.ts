import { describe, expect, it } from 'vitest';
import {
  addedMessage,
  addItemsProblem,
  adjustedAmount,
  batchItemView,
  canDecide,
  canSubmitAdjustment,
  canSubmitFreeze,
  checkAdjustment,
  checkFreeze,
  confirmProblem,
  loadAllCandidates,
  parseDelta,
  providerExportQuery,
  quickExtension,
  rateText,
  referralExportQuery,
  settlementListQuery,
  toLocalPickerText,
} from './settlements-model';
import type { PagedResult } from '@/lib/list-page';

describe('the signed yuan delta', () => {
  it.each([
    ['-0', '0'],
    ['0', '0'],
    ['0.00', '0'],
    ['0.5', '50'],
    ['-20', '-2000'],
    ['-1', '-100'],
    ['12.34', '1234'],
    ['  50 ', '5000'],
    // Beyond float precision: exact in BigInt.
    ['90071992547409.93', '9007199254740993'],
    ['1.234', undefined],
    ['1.001', undefined],
    ['01', undefined],
    ['.5', undefined],
    ['+5', undefined],
    ['5.', undefined],
    ['1,000', undefined],
    ['', undefined],
    ['--1', undefined],
  ])('%j parses to %j fen', (text, cents) => {
    expect(parseDelta(text)).toBe(cents);
  });

  it('adds exactly, and the sum may reach zero but never go below it', () => {
    const base = { reasonCode: 'MANUAL_CORRECTION', reason: '客服核实后补差价' };
    const cases: [string, string, string | undefined, boolean][] = [
      ['10000', '-100', '0', true],
      ['10000', '-100.01', '-1', false],
      ['10000', '0.5', '10050', true],
      ['10000', '-0', '10000', false],
      ['10000', '0.00', '10000', false],
      ['9007199254740993', '0.01', '9007199254740994', true],
      ['10000', '1.001', undefined, false],
    ];
    for (const [current, delta, after, enabled] of cases) {
      expect(adjustedAmount(current, delta), `${current} ${delta}`).toBe(after);
      expect(canSubmitAdjustment({ ...base, currentMinor: current, deltaText: delta }), delta).toBe(enabled);
    }
  });

  it('refuses with the quoted sentences and sends the trimmed reason with the amount seen', () => {
    const input = { currentMinor: '10000', reasonCode: 'MANUAL_CORRECTION', reason: '  复核后补差价  ' };
    expect(checkAdjustment({ ...input, deltaText: '-0' })).toEqual({ error: '请填写有效的非零增减金额' });
    expect(checkAdjustment({ ...input, deltaText: '+5' })).toEqual({ error: '请填写有效的非零增减金额' });
    expect(checkAdjustment({ ...input, deltaText: '5', reason: ' 四个字符 ' })).toEqual({
      error: '调账原因至少填写 5 个字',
    });
    // Below zero: nothing to say, the button is off.
    expect(checkAdjustment({ ...input, deltaText: '-200' })).toBeNull();
    expect(checkAdjustment({ ...input, deltaText: '-100' })).toEqual({
      request: {
        beforeAmountMinor: '10000',
        deltaAmountMinor: '-10000',
        reasonCode: 'MANUAL_CORRECTION',
        reason: '复核后补差价',
      },
    });
    expect(canSubmitAdjustment({ ...input, deltaText: '5', reason: 'x'.repeat(2001) })).toBe(false);
    expect(canSubmitAdjustment({ ...input, deltaText: '5', reason: ` ${'x'.repeat(2000)} ` })).toBe(true);
  });
});

describe('freeze times', () => {
  const now = new Date(2026, 5, 10, 12, 0);
  const inTwoDays = new Date(2026, 5, 12, 8, 30).toISOString();

  it('starts a quick extension at the later of now and the effective time', () => {
    expect(quickExtension(now, new Date(2026, 0, 1).toISOString(), 3)).toBe('2026-06-13T12:00');
    expect(quickExtension(now, null, 7)).toBe('2026-06-17T12:00');
    expect(quickExtension(now, inTwoDays, 3)).toBe('2026-06-15T08:30');
    expect(quickExtension(now, inTwoDays, 30)).toBe('2026-07-12T08:30');
  });

  it('takes for EXTEND only a time after the effective one, any time when there is none', () => {
    const base = { action: 'EXTEND' as const, reason: '争议待核实需延长', version: 4 };
    const at = (d: Date) => toLocalPickerText(d);
    expect(checkFreeze({ ...base, chosen: '', effective: inTwoDays })).toEqual({
      error: '延长冻结必须填写新的释放时间',
    });
    expect(checkFreeze({ ...base, chosen: at(new Date(2026, 5, 12, 8, 30)), effective: inTwoDays })).toEqual({
      error: '新的释放时间必须晚于当前生效释放时间',
    });
    expect(canSubmitFreeze({ ...base, chosen: at(new Date(2026, 5, 12, 8, 30)), effective: inTwoDays })).toBe(
      false,
    );
    expect(checkFreeze({ ...base, chosen: at(new Date(2026, 5, 12, 8, 31)), effective: inTwoDays })).toEqual({
      request: {
        action: 'EXTEND',
        freezeUntil: new Date(2026, 5, 12, 8, 31).toISOString(),
        expectedVersion: 4,
        reason: '争议待核实需延长',
      },
    });
    const past = at(new Date(2020, 0, 1, 0, 0));
    expect(canSubmitFreeze({ ...base, chosen: past, effective: null })).toBe(true);
    expect(checkFreeze({ ...base, chosen: past, effective: undefined })).toMatchObject({
      request: { freezeUntil: new Date(2020, 0, 1).toISOString() },
    });
  });

  it('releases with a null time and checks the reason first, up to 3,000 characters', () => {
    const base = { action: 'RELEASE' as const, chosen: '', effective: inTwoDays, version: 1 };
    expect(checkFreeze({ ...base, reason: '短' })).toEqual({ error: '冻结操作原因至少填写 5 个字' });
    expect(checkFreeze({ ...base, action: 'EXTEND', reason: '短' })).toEqual({
      error: '冻结操作原因至少填写 5 个字',
    });
    expect(checkFreeze({ ...base, reason: '人工结单放行入账' })).toEqual({
      request: { action: 'RELEASE', freezeUntil: null, expectedVersion: 1, reason: '人工结单放行入账' },
    });
    expect(canSubmitFreeze({ ...base, reason: 'x'.repeat(3000) })).toBe(true);
    expect(canSubmitFreeze({ ...base, reason: 'x'.repeat(3001) })).toBe(false);
  });
});

describe('filters and exports', () => {
  it('sends local range ends as UTC instants and leaves out "ALL" and empty texts', () => {
    expect(
      settlementListQuery({ serviceProviderNo: ' D10001 ', status: 'ALL', from: '2026-03-01T08:00', to: '' }),
    ).toEqual({ serviceProviderNo: 'D10001', from: new Date(2026, 2, 1, 8, 0).toISOString() });
  });

  it('exports only the conditions given; the referral export never names an owner', () => {
    expect(providerExportQuery({ status: 'FROZEN', from: '2026-03-01T00:00:00.000Z' })).toEqual({
      type: 'SERVICE_PROVIDER_LABOR',
      settlementStatus: 'FROZEN',
      from: '2026-03-01T00:00:00.000Z',
    });
    expect(referralExportQuery({ programId: 'prog-1', ownerNo: 'V10001', status: 'PENDING' })).toEqual({
      type: 'REFERRAL',
      settlementStatus: 'PENDING',
      programId: 'prog-1',
    });
  });

  it('shows rates with one decimal', () => {
    expect([rateText(1250), rateText('700'), rateText(0), rateText(null)]).toEqual([
      '12.5',
      '7.0',
      '0.0',
      '—',
    ]);
  });

  it('takes a second-approval opinion of 1 to 3,000 characters', () => {
    expect([
      canDecide('   '),
      canDecide(' 同意 '),
      canDecide('x'.repeat(3000)),
      canDecide('x'.repeat(3001)),
    ]).toEqual([false, true, true, false]);
  });
});

describe('batches', () => {
  it('reads every candidate, one page after another, in page order', async () => {
    const all = Array.from({ length: 1001 }, (_, n) => ({ documentId: `c${n}` }));
    const sizes = [400, 400, 201];
    const asked: number[] = [];
    let inFlight = 0;
    const fetchPage = async ({ page, pageSize }: { page: number; pageSize: number }) => {
      expect(pageSize).toBe(100);
      expect(inFlight).toBe(0);
      inFlight += 1;
      asked.push(page);
      await new Promise((resolve) => setTimeout(resolve, 1));
      inFlight -= 1;
      const start = sizes.slice(0, page - 1).reduce((a, b) => a + b, 0);
      const result: PagedResult<{ documentId: string }> = {
        items: all.slice(start, start + (sizes[page - 1] ?? 0)),
        page,
        pageSize,
        pageCount: 3,
        total: 1001,
        requestId: '',
      };
      return result;
    };
    const items = await loadAllCandidates(fetchPage);
    expect(asked).toEqual([1, 2, 3]);
    expect(items.map((item) => item.documentId)).toEqual(all.map((item) => item.documentId));
    expect(addItemsProblem(items.length)).toBe('单次最多加入 1000 条待结算记录');
    expect(addItemsProblem(1000)).toBeNull();
    expect(addItemsProblem(0)).toBe('请选择至少一条待结算记录');
  });

  it('reports additions from the count the server gives', () => {
    expect(addedMessage(3, 0)).toEqual({ kind: 'warning', text: '所选记录均已在当前批次，未新增记录' });
    expect(addedMessage(3, 3)).toEqual({ kind: 'success', text: '已加入 3 条记录' });
    expect(addedMessage(5, 2)).toEqual({ kind: 'success', text: '已加入 2 条记录，3 条未新增' });
  });

  it('keeps a set remark and requires one for "OTHER"', () => {
    const cases: [boolean, string, string, string | null][] = [
      [true, '   ', 'CASH', '后端暂不支持清空已有批次备注，请保留或修改备注'],
      [true, '', 'OTHER', '后端暂不支持清空已有批次备注，请保留或修改备注'],
      [false, '  ', 'OTHER', '其他结算方式必须填写备注'],
      [false, '', 'OFFLINE_TRANSFER', null],
      [true, '改为现金', 'OTHER', null],
    ];
    for (const [hadRemark, remark, method, problem] of cases)
      expect(confirmProblem({ hadRemark, remark, method }), `${hadRemark} ${remark} ${method}`).toBe(problem);
  });

  it('names each kind of item by its own number and subject', () => {
    const labour = {
      documentId: 's1',
      settlementNo: 'ST1',
      orderNo: 'QV1',
      serviceProvider: { displayName: '' },
      finalAmountMinor: '100',
      status: 'PENDING',
    };
    expect(batchItemView(labour as never)).toMatchObject({ businessNo: 'ST1', subject: '订单 QV1' });
    expect(batchItemView({ ...labour, orderNo: '' } as never).subject).toBe('订单编号暂不可用');
    expect(batchItemView({ ...labour, serviceProvider: { displayName: '阿狸' } } as never).subject).toBe(
      '阿狸',
    );
    expect(
      batchItemView({
        documentId: 'r1',
        commissionNo: 'RC1',
        orderNo: null,
        finalAmountMinor: '5',
        status: 'PENDING',
      } as never),
    ).toMatchObject({ businessNo: 'RC1', subject: '订单编号暂不可用', amountMinor: '5' });
  });
});
