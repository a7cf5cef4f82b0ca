// The rules of the commission plan, binding and withdrawal pages, kept free of React: the plan
// draft and its switches, the binding's save button, the withdrawal actions and decisions.
import { formatBasisPoints, parsePercentToBasisPoints } from '@/lib/format';
import type {
  CommissionRatePlan,
  PlanRequest,
  ServiceProviderRateBinding,
  Withdrawal,
  WithdrawalDecisionKind,
} from './commission-withdrawal-types';

export const PLAN_CODE_RULE = /^[A-Z][A-Z0-9_-]{1,49}$/;
export const PLAN_CODE_MAX = 50;
export const PLAN_NAME_MAX = 100;

/** The code field turns what is typed into upper case. */
export function planCodeInput(text: string): string {
  return text.toUpperCase();
}

export interface PlanDraft {
  planCode: string;
  name: string;
  rateText: string;
  enabled: boolean;
  isDefault: boolean;
}

export function planDraftFrom(plan: CommissionRatePlan | null): PlanDraft {
  if (!plan) return { planCode: '', name: '', rateText: '', enabled: true, isDefault: false };
  return {
    planCode: plan.planCode,
    name: plan.name,
    rateText: String(plan.rateBps / 100),
    enabled: plan.status !== 'DISABLED',
    isDefault: plan.isDefault,
  };
}

export interface PlanSwitches {
  /** "启用" cannot move while "默认方案" is on. */
  enabledLocked: boolean;
  /** The plan that is the default now keeps its flag; only another plan can take it. */
  defaultLocked: boolean;
}

export function planSwitches(draft: PlanDraft, original: CommissionRatePlan | null): PlanSwitches {
  return { enabledLocked: draft.isDefault, defaultLocked: original?.isDefault === true };
}

/** Turning "默认方案" on also turns "启用" on. */
export function withDefault(draft: PlanDraft, on: boolean): PlanDraft {
  return on ? { ...draft, isDefault: true, enabled: true } : { ...draft, isDefault: false };
}

const charCount = (text: string) => Array.from(text).length;

/** The first refusal of "保存", in the dialog's order, or null. */
export function validatePlan(draft: PlanDraft, original: CommissionRatePlan | null): string | null {
  const code = draft.planCode.trim().toUpperCase();
  if (!PLAN_CODE_RULE.test(code))
    return '方案代码需为 2-50 位大写字母、数字、下划线或中划线，并以字母开头';
  const name = draft.name.trim();
  if (name === '') return '请填写方案名称';
  if (charCount(name) > PLAN_NAME_MAX) return '方案名称不能超过 100 个字符';
  const rate = parsePercentToBasisPoints(draft.rateText);
  if (rate === undefined || rate < 1) return '佣金比例需为 0.01%-100%，最多保留两位小数';
  if (draft.isDefault && !draft.enabled) return '默认方案必须保持启用';
  if (original?.isDefault && !draft.isDefault) return '请先将其他启用方案设为默认方案';
  return null;
}

/** The request of a valid draft: the whole plan for a new one, the changeable fields otherwise. */
export function planRequest(draft: PlanDraft, original: CommissionRatePlan | null): PlanRequest {
  const common = {
    name: draft.name.trim(),
    rateBps: parsePercentToBasisPoints(draft.rateText) ?? 0,
    status: draft.enabled ? ('ENABLED' as const) : ('DISABLED' as const),
    isDefault: draft.isDefault,
  };
  if (!original) return { planCode: draft.planCode.trim().toUpperCase(), ...common };
  return { ...common, expectedVersion: original.version };
}

/** An option of the binding filter: disabled plans say so. */
export function planFilterLabel(plan: CommissionRatePlan): string {
  return plan.status === 'DISABLED' ? `${plan.name}（已停用）` : plan.name;
}

/** An option of the binding dialog. */
export function planOptionLabel(plan: CommissionRatePlan): string {
  return `${plan.name} · ${formatBasisPoints(plan.rateBps)}${plan.isDefault ? ' · 默认' : ''}`;
}

export type EffectivePlanView =
  | { kind: 'none' }
  | { kind: 'plan'; name: string; detail: string; fallbackNote: string | null };

export function effectivePlanView(binding: ServiceProviderRateBinding): EffectivePlanView {
  const effective = binding.effectivePlan;
  if (!effective) return { kind: 'none' };
  const explicit = binding.commissionRatePlan;
  return {
    kind: 'plan',
    name: effective.name,
    detail: `${effective.planCode} · ${formatBasisPoints(effective.rateBps)} · v${effective.version}`,
    fallbackNote:
      explicit && explicit.documentId !== effective.documentId
        ? `原专属方案“${explicit.name}”已停用，当前回退默认方案`
        : null,
  };
}

export const REASON_MIN = 5;
export const BINDING_REASON_MAX = 3000;

/** The binding dialog's save button. */
export function bindingSave(
  binding: ServiceProviderRateBinding | null,
  planId: string,
  reason: string,
  plansLoaded: boolean,
): { label: '当前已绑定' | '保存'; disabled: boolean } {
  if (binding?.bindingType === 'EXPLICIT' && binding.commissionRatePlan?.documentId === planId && planId)
    return { label: '当前已绑定', disabled: true };
  const ready = plansLoaded && planId !== '' && charCount(reason.trim()) >= REASON_MIN;
  return { label: '保存', disabled: !ready };
}

export function validateBinding(
  binding: ServiceProviderRateBinding | null,
  planId: string,
  reason: string,
): string | null {
  if (!binding) return '未选择打手账户';
  if (!planId) return '请选择启用中的佣金方案';
  const length = charCount(reason.trim());
  if (length < REASON_MIN || length > BINDING_REASON_MAX) return '变更原因需填写 5-3000 个字符';
  return null;
}

export interface WithdrawalAction {
  kind: WithdrawalDecisionKind;
  label: '批准' | '独立复核' | '驳回';
  enabled: boolean;
}

/** The decision buttons of a row: only manual withdrawals awaiting a decision have any. */
export function withdrawalActions(
  withdrawal: Pick<Withdrawal, 'status' | 'approvalMode' | 'approvalStage'>,
  can: { approve: boolean; dualApprove: boolean },
): WithdrawalAction[] {
  if (withdrawal.status !== 'PENDING_APPROVAL' || withdrawal.approvalMode !== 'MANUAL') return [];
  const reject: WithdrawalAction = { kind: 'reject', label: '驳回', enabled: can.approve };
  if (withdrawal.approvalStage === 'PENDING_FIRST')
    return [{ kind: 'approve', label: '批准', enabled: can.approve }, reject];
  if (withdrawal.approvalStage === 'PENDING_SECOND')
    return [{ kind: 'second-approve', label: '独立复核', enabled: can.dualApprove }, reject];
  return [];
}

/** The approvers column: the first approver, else the final one; and the second reviewer. */
export function approverLines(withdrawal: Withdrawal): [string, string] {
  const first = withdrawal.firstApprovedByNameSnapshot || withdrawal.reviewedByNameSnapshot || '—';
  return [first, `复核 ${withdrawal.secondApprovedByNameSnapshot || '—'}`];
}

export function decisionLimit(kind: WithdrawalDecisionKind): number {
  return kind === 'reject' ? 3000 : 2000;
}

/** While a rejection reason is too short: how many characters it has; otherwise null. */
export function rejectionShortfall(kind: WithdrawalDecisionKind, text: string): number | null {
  if (kind !== 'reject') return null;
  const length = charCount(text.trim());
  return length < REASON_MIN ? length : null;
}

export function validateDecision(kind: WithdrawalDecisionKind, text: string): string | null {
  const length = charCount(text.trim());
  const limit = decisionLimit(kind);
  if (length > limit) return `内容不能超过 ${limit} 个字符`;
  if (kind === 'reject' && length < REASON_MIN) return '驳回原因至少填写 5 个字符';
  return null;
}

/** The body of a decision: a note of blanks is left out; a rejection sends its reason. */
export function decisionBody(
  kind: WithdrawalDecisionKind,
  withdrawal: Pick<Withdrawal, 'version'>,
  text: string,
): Record<string, unknown> {
  const trimmed = text.trim();
  if (kind === 'reject') return { expectedVersion: withdrawal.version, reason: trimmed };
  return trimmed === ''
    ? { expectedVersion: withdrawal.version }
    : { expectedVersion: withdrawal.version, reviewNote: trimmed };
}

export function decisionSuccessText(kind: WithdrawalDecisionKind, reply: Pick<Withdrawal, 'approvalStage'>): string {
  if (kind === 'reject') return '提现已驳回';
  if (reply.approvalStage === 'PENDING_SECOND') return '一审已通过；按当前财务规则转交另一位管理员独立复核';
  return '提现已批准并进入打款队列';
}
