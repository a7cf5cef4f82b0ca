// The after-sales pure models: a case's trail, the action dialog's form with its transitions,
// and what each submission sends (or why it cannot be sent).
import { parseYuanToCents } from '@/lib/format';
import type {
  AcceptBody,
  DecisionBody,
  FinancialApprovalBody,
  RecordBody,
  RefundPreviewBody,
} from './after-sales-api';
import {
  AFTER_SALE_STATUSES,
  type AfterSaleCase,
  type AfterSaleRecord,
  type ApprovalDecision,
  type RefundPlan,
  type RefundPreview,
  type RefundRateEntry,
  type Resolution,
} from './after-sales-types';
import { toRefundReversalRates } from './refund-rates';

export const caseVersion = (item: AfterSaleCase) => item.version ?? 1;

/** A case counts as accepted once it has left SUBMITTED. */
export const isAccepted = (item: AfterSaleCase) => item.status !== 'SUBMITTED';

export const currentPlan = (item: AfterSaleCase): RefundPlan | undefined =>
  item.refundPlans?.[0] ?? undefined;

// ---- the trail ----

export type TrailNode =
  | { kind: 'start'; actor: string; at?: string | null; text: string }
  | { kind: 'accepted'; actor: string; at?: string | null; text: string }
  | { kind: 'record'; step: string; actor: string; record: AfterSaleRecord }
  | { kind: 'plan'; plan: RefundPlan };

export function trailNodes(item: AfterSaleCase, issueLabel: string | null): TrailNode[] {
  const nodes: TrailNode[] = [
    {
      kind: 'start',
      actor: item.owner?.displayName || '客户',
      at: item.openedAt,
      text: `客户就订单 ${item.orderNo ?? ''} 发起售后申诉，问题类型：${issueLabel || '未分类'}`,
    },
  ];
  if (isAccepted(item))
    nodes.push({
      kind: 'accepted',
      actor: item.assignedAdminNameSnapshot || '责任客服',
      at: item.acceptedAt || item.openedAt,
      text: '平台客服已认领该售后工单，正式建立责任跟踪并进入多方举证与协调调查流程。',
    });
  (item.records ?? []).forEach((record, index) =>
    nodes.push({
      kind: 'record',
      step: `STEP ${String(index + 1).padStart(2, '0')}`,
      actor: record.actorName || record.actorNameSnapshot || '系统处理',
      record,
    }),
  );
  const plan = currentPlan(item);
  if (plan) nodes.push({ kind: 'plan', plan });
  return nodes;
}

export type Tone = 'amber' | 'violet' | 'green' | 'sky' | 'teal' | 'slate' | 'orange' | 'indigo';

export function recordTypeTone(recordType: string | null | undefined): Tone {
  if (recordType === 'REQUEST_OWNER_EVIDENCE') return 'amber';
  if (recordType === 'REQUEST_SERVICE_PROVIDER_EVIDENCE') return 'violet';
  if (recordType === 'STATUS_CHANGE') return 'green';
  return 'sky';
}

export function visibilityTone(visibility: string | null | undefined): Tone {
  if (visibility === 'ALL_PARTIES') return 'teal';
  if (visibility === 'OWNER_ADMIN') return 'orange';
  if (visibility === 'SERVICE_PROVIDER_ADMIN') return 'indigo';
  return 'slate';
}

// ---- the action dialog ----

export type ActionKind = 'accept' | 'record' | 'decision' | 'refund' | 'approval';

export const RECORD_NEXT_STATUSES = AFTER_SALE_STATUSES.filter(
  (status) => status !== 'RESOLVED' && status !== 'REJECTED' && status !== 'CLOSED',
);

export interface ActionForm {
  text: string;
  visibility: string;
  recordType: string;
  nextStatus: string;
  attachmentIds: string;
  resolution: Resolution;
  liability: string;
  amount: string;
  postRefundAction: string;
  rateEntries: RefundRateEntry[];
  /** The entries were filled from the order (or edited) once; an emptied list stays empty. */
  ratesTouched: boolean;
  planHash: string;
  approvalDecision: ApprovalDecision;
  preview: RefundPreview | null;
  /** Counts changes of the refund inputs, so a preview that answers late for older ones is dropped. */
  inputsVersion: number;
}

export function initialActionForm(kind: ActionKind, item: AfterSaleCase | undefined): ActionForm {
  return {
    text: '',
    visibility: kind === 'accept' ? 'ALL_PARTIES' : 'ADMIN_ONLY',
    recordType: 'ADMIN_NOTE',
    nextStatus: !item || item.status === 'SUBMITTED' ? 'ACCEPTED' : item.status,
    attachmentIds: '',
    resolution: kind === 'refund' ? 'PARTIAL_REFUND' : 'CONTINUE_SERVICE',
    liability: 'UNDETERMINED',
    amount: '',
    postRefundAction: 'SETTLE_REMAINING',
    rateEntries: [],
    ratesTouched: false,
    planHash: kind === 'approval' && item ? (currentPlan(item)?.planHash ?? '') : '',
    approvalDecision: 'APPROVE',
    preview: null,
    inputsVersion: 0,
  };
}

type PlainFields = Pick<
  ActionForm,
  | 'text'
  | 'visibility'
  | 'recordType'
  | 'nextStatus'
  | 'attachmentIds'
  | 'liability'
  | 'planHash'
  | 'approvalDecision'
>;
type RefundInputs = Pick<ActionForm, 'resolution' | 'amount' | 'postRefundAction'>;

export type ActionFormEvent =
  | { type: 'edit'; patch: Partial<PlainFields> }
  /** An input of the refund plan: the preview no longer matches it. */
  | { type: 'refund'; patch: Partial<RefundInputs> }
  | { type: 'rates'; entries: readonly RefundRateEntry[] }
  /** The order's providers, offered once per opening while nothing was entered. */
  | { type: 'fill-rates'; entries: readonly RefundRateEntry[] }
  /** A preview computed from the inputs as they were at `inputsVersion`. */
  | { type: 'previewed'; preview: RefundPreview; inputsVersion: number };

const changedInputs = (form: ActionForm) => ({ preview: null, inputsVersion: form.inputsVersion + 1 });

export function actionFormReducer(form: ActionForm, event: ActionFormEvent): ActionForm {
  switch (event.type) {
    case 'edit':
      return { ...form, ...event.patch };
    case 'refund':
      return { ...form, ...event.patch, ...changedInputs(form) };
    case 'rates':
      return { ...form, rateEntries: [...event.entries], ratesTouched: true, ...changedInputs(form) };
    case 'fill-rates':
      if (form.ratesTouched || form.rateEntries.length > 0 || event.entries.length === 0) return form;
      return { ...form, rateEntries: [...event.entries], ratesTouched: true, ...changedInputs(form) };
    case 'previewed':
      return event.inputsVersion === form.inputsVersion ? { ...form, preview: event.preview } : form;
  }
}

/** The attachment field's ids: split at commas, trimmed, empty ones dropped. */
export function attachmentFileIds(text: string): string[] {
  return text
    .split(',')
    .map((id) => id.trim())
    .filter((id) => id !== '');
}

export const PARTIAL_AMOUNT_INVALID = '请输入有效的部分退款金额';

function positiveCents(text: string): string | undefined {
  const cents = parseYuanToCents(text);
  return cents !== undefined && BigInt(cents) > 0n ? cents : undefined;
}

export type Planned<T> = { ok: true; value: T } | { ok: false; message: string };

export function planRefundPreview(item: AfterSaleCase, form: ActionForm): Planned<RefundPreviewBody> {
  const expectedVersion = caseVersion(item);
  if (form.resolution === 'FULL_REFUND')
    return { ok: true, value: { resolutionType: 'FULL_REFUND', expectedVersion } };
  const approvedRefundAmountMinor = positiveCents(form.amount);
  if (!approvedRefundAmountMinor) return { ok: false, message: PARTIAL_AMOUNT_INVALID };
  const rates = toRefundReversalRates(form.rateEntries);
  if (!rates.ok) return rates;
  return {
    ok: true,
    value: {
      resolutionType: 'PARTIAL_REFUND',
      approvedRefundAmountMinor,
      postRefundAction: form.postRefundAction,
      serviceProviderRefundRates: rates.rates,
      expectedVersion,
    },
  };
}

export type ActionCall =
  | { kind: 'accept'; body: AcceptBody }
  | { kind: 'record'; body: RecordBody }
  | { kind: 'decision'; body: DecisionBody }
  | { kind: 'approval'; body: FinancialApprovalBody };

/** What "确定提交" sends, checked in the dialog's order, or the first reason it cannot. */
export function planActionSubmit(
  kind: ActionKind,
  item: AfterSaleCase | undefined,
  form: ActionForm,
  adminId: string,
): Planned<ActionCall> {
  if (!item) return { ok: false, message: '售后单不存在' };
  const text = form.text.trim();
  if (text === '') return { ok: false, message: kind === 'approval' ? '请填写复核原因' : '请填写处理说明' };
  const expectedVersion = caseVersion(item);
  switch (kind) {
    case 'accept':
      return {
        ok: true,
        value: {
          kind,
          body: { assignedAdminId: adminId, note: text, noteVisibility: form.visibility, expectedVersion },
        },
      };
    case 'record':
      return {
        ok: true,
        value: {
          kind,
          body: {
            recordType: form.recordType,
            visibility: form.visibility,
            content: text,
            attachmentFileIds: attachmentFileIds(form.attachmentIds),
            nextStatus: form.nextStatus,
            expectedVersion,
          },
        },
      };
    case 'approval': {
      const planHash = form.planHash.trim();
      if (planHash === '') return { ok: false, message: '请输入与一审固化计划一致的 planHash' };
      return {
        ok: true,
        value: {
          kind,
          body: { decision: form.approvalDecision, planHash, reason: text, expectedVersion },
        },
      };
    }
    case 'decision': {
      const resolutionType = form.resolution === 'REJECT_APPEAL' ? 'REJECT_APPEAL' : 'CONTINUE_SERVICE';
      return {
        ok: true,
        value: {
          kind: 'decision',
          body: { resolutionType, liability: form.liability, resolutionNote: text, expectedVersion },
        },
      };
    }
    case 'refund': {
      if (!form.preview) return { ok: false, message: '请先完成退款预演' };
      const common = {
        liability: form.liability,
        resolutionNote: text,
        expectedVersion,
        previewPlanHash: form.preview.planHash,
      };
      if (form.resolution === 'FULL_REFUND')
        return { ok: true, value: { kind: 'decision', body: { resolutionType: 'FULL_REFUND', ...common } } };
      const approvedRefundAmountMinor = positiveCents(form.amount);
      if (!approvedRefundAmountMinor) return { ok: false, message: '退款金额无效' };
      const rates = toRefundReversalRates(form.rateEntries);
      if (!rates.ok) return rates;
      return {
        ok: true,
        value: {
          kind: 'decision',
          body: {
            resolutionType: 'PARTIAL_REFUND',
            ...common,
            approvedRefundAmountMinor,
            postRefundAction: form.postRefundAction,
            serviceProviderRefundRates: rates.rates,
          },
        },
      };
    }
  }
}
