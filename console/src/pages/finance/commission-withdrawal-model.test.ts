import { describe, expect, it } from 'vitest';
import {
  approverLines,
  bindingSave,
  decisionBody,
  decisionSuccessText,
  effectivePlanView,
  planCodeInput,
  planDraftFrom,
  planRequest,
  planSwitches,
  rejectionShortfall,
  validateBinding,
  validateDecision,
  validatePlan,
  withDefault,
  withdrawalActions,
  type PlanDraft,
} from './commission-withdrawal-model';
import type { CommissionRatePlan, ServiceProviderRateBinding, Withdrawal } from './commission-withdrawal-types';

const plan = (over: Partial<CommissionRatePlan> = {}): CommissionRatePlan => ({
  documentId: 'p-1',
  planCode: 'STANDARD_2026',
  name: '标准佣金方案',
  rateBps: 8000,
  status: 'ENABLED',
  isDefault: false,
  version: 4,
  ...over,
});

const draft = (over: Partial<PlanDraft> = {}): PlanDraft => ({
  planCode: 'STANDARD_2026',
  name: '标准',
  rateText: '80',
  enabled: true,
  isDefault: false,
  ...over,
});

const CODE_RULE = '方案代码需为 2-50 位大写字母、数字、下划线或中划线，并以字母开头';
const RATE_RULE = '佣金比例需为 0.01%-100%，最多保留两位小数';

describe('plan codes', () => {
  it.each([
    // typed, then what save decides
    ['standard_2026', null],
    ['A', CODE_RULE],
    ['1ABC', CODE_RULE],
    ['A'.repeat(50), null],
    ['A'.repeat(51), CODE_RULE],
    ['AB C', CODE_RULE],
  ])('%s typed into the field: %s', (typed, expected) => {
    const shown = planCodeInput(typed);
    expect(shown).toBe(typed.toUpperCase());
    expect(validatePlan(draft({ planCode: shown }), null)).toBe(expected);
  });

  it('sends a code typed in lower case in upper case', () => {
    expect(planRequest(draft({ planCode: planCodeInput(' gold-1 ') }), null).planCode).toBe('GOLD-1');
  });
});

describe('plan rates', () => {
  it.each([
    ['0.001', undefined],
    ['0', undefined],
    ['100.01', undefined],
    ['100', 10000],
    ['0.01', 1],
    ['12.5', 1250],
  ])('%s %%', (text, bps) => {
    const problem = validatePlan(draft({ rateText: text }), null);
    if (bps === undefined) expect(problem).toBe(RATE_RULE);
    else {
      expect(problem).toBeNull();
      expect(planRequest(draft({ rateText: text }), null).rateBps).toBe(bps);
    }
  });

  it('opens a plan with its rate as a plain percent, and a new one empty, enabled, not default', () => {
    expect(planDraftFrom(plan({ rateBps: 1 })).rateText).toBe('0.01');
    expect(planDraftFrom(plan({ rateBps: 1250, status: 'DISABLED' }))).toMatchObject({
      rateText: '12.5',
      enabled: false,
    });
    expect(planDraftFrom(null)).toEqual({ planCode: '', name: '', rateText: '', enabled: true, isDefault: false });
  });
});

describe('plan checks and switches', () => {
  it.each([
    [draft({ name: '   ' }), null, '请填写方案名称'],
    [draft({ name: '名'.repeat(101) }), null, '方案名称不能超过 100 个字符'],
    [draft({ name: '名'.repeat(100) }), null, null],
    [draft({ isDefault: true, enabled: false }), null, '默认方案必须保持启用'],
    [draft({ isDefault: false }), plan({ isDefault: true }), '请先将其他启用方案设为默认方案'],
    // The code is checked first, before the name.
    [draft({ planCode: 'x', name: '' }), null, CODE_RULE],
  ])('%#', (d, original, expected) => {
    expect(validatePlan(d, original)).toBe(expected);
  });

  it('locks both switches of the current default, and "启用" whenever "默认方案" is on', () => {
    const current = plan({ isDefault: true });
    expect(planSwitches(planDraftFrom(current), current)).toEqual({ enabledLocked: true, defaultLocked: true });
    const other = plan();
    expect(planSwitches(planDraftFrom(other), other)).toEqual({ enabledLocked: false, defaultLocked: false });
    const made = withDefault(draft({ enabled: false }), true);
    expect(made).toMatchObject({ isDefault: true, enabled: true });
    expect(planSwitches(made, other).enabledLocked).toBe(true);
  });

  it('sends the changeable fields and the version for an existing plan, the code for a new one', () => {
    expect(planRequest(draft({ name: ' 新名 ', enabled: false }), plan())).toEqual({
      name: '新名',
      rateBps: 8000,
      status: 'DISABLED',
      isDefault: false,
      expectedVersion: 4,
    });
    expect(planRequest(draft(), null)).toEqual({
      planCode: 'STANDARD_2026',
      name: '标准',
      rateBps: 8000,
      status: 'ENABLED',
      isDefault: false,
    });
  });
});

const gold = plan({ documentId: 'gold', name: '金牌方案', planCode: 'GOLD', rateBps: 8500, version: 2 });
const binding = (over: Partial<ServiceProviderRateBinding> = {}): ServiceProviderRateBinding => ({
  serviceProviderId: 'sp-1',
  serviceProviderNo: 'D200001',
  displayName: '阿狸',
  bindingType: 'EXPLICIT',
  commissionRatePlan: gold,
  effectivePlan: { documentId: 'gold', name: '金牌方案', planCode: 'GOLD', rateBps: 8500, version: 2 },
  profileVersion: 3,
  ...over,
});

describe('bindings', () => {
  it('shows the plan in force, the fall-back from a disabled explicit plan, and none', () => {
    expect(effectivePlanView(binding())).toEqual({
      kind: 'plan',
      name: '金牌方案',
      detail: 'GOLD · 85.00% · v2',
      fallbackNote: null,
    });
    const fallen = binding({
      commissionRatePlan: { ...gold, status: 'DISABLED' },
      effectivePlan: { documentId: 'std', name: '标准', planCode: 'STD', rateBps: 8000, version: 7 },
    });
    expect(effectivePlanView(fallen)).toMatchObject({
      detail: 'STD · 80.00% · v7',
      fallbackNote: '原专属方案“金牌方案”已停用，当前回退默认方案',
    });
    expect(effectivePlanView(binding({ bindingType: 'DEFAULT', commissionRatePlan: null, effectivePlan: null }))).toEqual({
      kind: 'none',
    });
  });

  it.each([
    // binding, chosen plan, reason, plans loaded → button
    [binding(), 'gold', '季度评定调整', true, { label: '当前已绑定', disabled: true }],
    [binding(), 'std', '季度评定调整', true, { label: '保存', disabled: false }],
    [binding({ bindingType: 'DEFAULT', commissionRatePlan: null }), 'gold', '季度评定调整', true, { label: '保存', disabled: false }],
    [binding(), 'std', '  四个字 ', true, { label: '保存', disabled: true }],
    [binding(), 'std', '季度评定调整', false, { label: '保存', disabled: true }],
    [binding(), '', '季度评定调整', true, { label: '保存', disabled: true }],
  ])('save button %#', (b, planId, reason, loaded, expected) => {
    expect(bindingSave(b, planId, reason, loaded)).toEqual(expected);
  });

  it.each([
    [null, 'gold', '季度评定调整', '未选择打手账户'],
    [binding(), '', '季度评定调整', '请选择启用中的佣金方案'],
    [binding(), 'gold', ' 短 ', '变更原因需填写 5-3000 个字符'],
    [binding(), 'gold', '因'.repeat(3001), '变更原因需填写 5-3000 个字符'],
    [binding(), 'gold', '因'.repeat(3000), null],
  ])('checks %#', (b, planId, reason, expected) => {
    expect(validateBinding(b, planId, reason)).toBe(expected);
  });
});

const withdrawal = (over: Partial<Withdrawal> = {}): Withdrawal => ({
  documentId: 'w-1',
  withdrawalNo: 'TX300001',
  version: 2,
  status: 'PENDING_APPROVAL',
  approvalMode: 'MANUAL',
  approvalStage: 'PENDING_FIRST',
  requester: { businessNo: 'V100001', username: 'owner', accountType: 'OWNER' },
  account: { accountNo: 'W100001' },
  ownerType: 'OWNER',
  amountMinor: '150000',
  feeAmountMinor: '1500',
  feeRateBpsSnapshot: 100,
  netAmountMinor: '148500',
  payoutIdentityMasked: '138****5678',
  requestedAt: '2026-03-01T02:00:00.000Z',
  ...over,
});

describe('withdrawal actions', () => {
  const all = { approve: true, dualApprove: true };
  it.each([
    ['PENDING_APPROVAL', 'MANUAL', 'PENDING_FIRST', all, ['批准:on', '驳回:on']],
    ['PENDING_APPROVAL', 'MANUAL', 'PENDING_SECOND', all, ['独立复核:on', '驳回:on']],
    ['PENDING_APPROVAL', 'MANUAL', 'PENDING_SECOND', { approve: true, dualApprove: false }, ['独立复核:off', '驳回:on']],
    ['PENDING_APPROVAL', 'MANUAL', 'PENDING_FIRST', { approve: false, dualApprove: true }, ['批准:off', '驳回:off']],
    ['PENDING_APPROVAL', 'AUTO', 'PENDING_FIRST', all, []],
    ['PAYOUT_PENDING', 'MANUAL', 'APPROVED', all, []],
    ['PAYOUT_PENDING', 'AUTO', 'NOT_REQUIRED', all, []],
    ['REJECTED', 'MANUAL', 'REJECTED', all, []],
    ['PAID', 'MANUAL', 'APPROVED', all, []],
    ['FAILED', 'AUTO', 'NOT_REQUIRED', all, []],
  ])('%s %s %s', (status, approvalMode, approvalStage, can, expected) => {
    const actions = withdrawalActions({ status, approvalMode, approvalStage }, can);
    expect(actions.map((a) => `${a.label}:${a.enabled ? 'on' : 'off'}`)).toEqual(expected);
  });

  it('names the first approver, else the final one, and the second reviewer', () => {
    expect(approverLines(withdrawal())).toEqual(['—', '复核 —']);
    expect(
      approverLines(withdrawal({ firstApprovedByNameSnapshot: '赵佳琪', secondApprovedByNameSnapshot: '周博文' })),
    ).toEqual(['赵佳琪', '复核 周博文']);
    expect(approverLines(withdrawal({ reviewedByNameSnapshot: '周博文' }))).toEqual(['周博文', '复核 —']);
  });
});

describe('withdrawal decisions', () => {
  it('leaves a note of blanks out and trims the rest; a rejection sends its reason', () => {
    const w = withdrawal();
    expect(decisionBody('approve', w, '   ')).toEqual({ expectedVersion: 2 });
    expect(decisionBody('second-approve', w, ' 核对无误 ')).toEqual({ expectedVersion: 2, reviewNote: '核对无误' });
    expect(decisionBody('reject', w, ' 收款身份不符 ')).toEqual({ expectedVersion: 2, reason: '收款身份不符' });
  });

  it.each([
    ['reject', '四个字符', '驳回原因至少填写 5 个字符', 4],
    ['reject', '   ', '驳回原因至少填写 5 个字符', 0],
    ['reject', '五个字符了', null, null],
    ['reject', '驳'.repeat(3001), '内容不能超过 3000 个字符', null],
    ['approve', '', null, null],
    ['approve', '备'.repeat(2001), '内容不能超过 2000 个字符', null],
    ['second-approve', '备'.repeat(2000), null, null],
  ] as const)('%s %#', (kind, text, problem, shortfall) => {
    expect(validateDecision(kind, text)).toBe(problem);
    expect(rejectionShortfall(kind, text)).toBe(shortfall);
  });

  it('tells a hand-over to the second review from an approval into payout', () => {
    expect(decisionSuccessText('approve', { approvalStage: 'PENDING_SECOND' })).toBe(
      '一审已通过；按当前财务规则转交另一位管理员独立复核',
    );
    expect(decisionSuccessText('approve', { approvalStage: 'APPROVED' })).toBe('提现已批准并进入打款队列');
    expect(decisionSuccessText('second-approve', { approvalStage: 'APPROVED' })).toBe('提现已批准并进入打款队列');
    expect(decisionSuccessText('reject', { approvalStage: 'REJECTED' })).toBe('提现已驳回');
  });
});
