import { describe, expect, it } from 'vitest';
import type { AfterSaleCase, RefundPreview } from './after-sales-types';
import {
  actionFormReducer,
  attachmentFileIds,
  initialActionForm,
  planActionSubmit,
  planRefundPreview,
  RECORD_NEXT_STATUSES,
  trailNodes,
  type ActionForm,
  type ActionKind,
} from './after-sales-model';
import { evidenceAttachment } from '@/pages/communication/evidence-attachment';
import { RATES_DUPLICATE, RATES_REQUIRED } from './refund-rates';

const submitted: AfterSaleCase = {
  documentId: 'case-1',
  caseNo: 'AS0001',
  status: 'SUBMITTED',
  orderNo: 'QV100',
  openedAt: '2026-03-01T00:00:00Z',
};
const investigating: AfterSaleCase = {
  ...submitted,
  version: 4,
  status: 'AWAITING_SECOND_APPROVAL',
  owner: { displayName: '老板甲' },
  assignedAdminNameSnapshot: '客服小王',
  records: [
    { documentId: 'r1', actorName: '客服小王' },
    { documentId: 'r2', actorNameSnapshot: '旧名' },
    { documentId: 'r3' },
  ],
  refundPlans: [
    { status: 'FIXED', refundAmountMinor: '5000', planHash: 'hash-current' },
    { status: 'VOID', planHash: 'hash-old' },
  ],
};
const preview: RefundPreview = { planHash: 'hash-preview', refundAmountMinor: '5000' };
const entry = (serviceProviderNo: string, percent: string) => ({
  id: serviceProviderNo,
  serviceProviderNo,
  percent,
});

describe('trailNodes', () => {
  it('starts with the complaint, gains acceptance, one step per record and the fixed plan', () => {
    const nodes = trailNodes(investigating, '交付不符');
    expect(nodes.map((n) => (n.kind === 'record' ? `${n.step} ${n.actor}` : n.kind))).toEqual([
      'start',
      'accepted',
      'STEP 01 客服小王',
      'STEP 02 旧名',
      'STEP 03 系统处理',
      'plan',
    ]);
    expect(nodes[0]).toMatchObject({
      actor: '老板甲',
      text: '客户就订单 QV100 发起售后申诉，问题类型：交付不符',
    });
    // Without an acceptance time the node shows the opening time.
    expect(nodes[1]).toMatchObject({ actor: '客服小王', at: '2026-03-01T00:00:00Z' });
    expect(nodes.at(-1)).toEqual({ kind: 'plan', plan: investigating.refundPlans![0] });
  });

  it('shows an unaccepted case as the complaint alone', () => {
    expect(trailNodes(submitted, null)).toEqual([
      {
        kind: 'start',
        actor: '客户',
        at: submitted.openedAt,
        text: '客户就订单 QV100 发起售后申诉，问题类型：未分类',
      },
    ]);
  });
});

describe('the action form', () => {
  it.each<[ActionKind, AfterSaleCase, Partial<ActionForm>]>([
    ['accept', submitted, { visibility: 'ALL_PARTIES', nextStatus: 'ACCEPTED', planHash: '' }],
    ['record', investigating, { visibility: 'ADMIN_ONLY', nextStatus: 'AWAITING_SECOND_APPROVAL' }],
    ['decision', investigating, { resolution: 'CONTINUE_SERVICE', liability: 'UNDETERMINED' }],
    [
      'refund',
      investigating,
      { resolution: 'PARTIAL_REFUND', postRefundAction: 'SETTLE_REMAINING', planHash: '' },
    ],
    ['approval', investigating, { planHash: 'hash-current', approvalDecision: 'APPROVE' }],
  ])('opens %s with its own defaults', (kind, item, expected) => {
    const form = initialActionForm(kind, item);
    expect(form).toMatchObject({ ...expected, text: '', rateEntries: [], preview: null });
  });

  it('offers no settled status as the next one', () => {
    expect(RECORD_NEXT_STATUSES).not.toContain('RESOLVED');
    expect(RECORD_NEXT_STATUSES).not.toContain('REJECTED');
    expect(RECORD_NEXT_STATUSES).not.toContain('CLOSED');
    expect(RECORD_NEXT_STATUSES).toContain('AWAITING_EXTERNAL_REFUND');
  });

  const previewed = actionFormReducer(
    { ...initialActionForm('refund', investigating), amount: '50', rateEntries: [entry('D00001', '100')] },
    { type: 'previewed', preview, inputsVersion: 0 },
  );

  it.each([
    ['the resolution', { type: 'refund', patch: { resolution: 'FULL_REFUND' } }],
    ['the amount', { type: 'refund', patch: { amount: '50.0' } }],
    ['the action after the refund', { type: 'refund', patch: { postRefundAction: 'CONTINUE_SERVICE' } }],
    ['a rate', { type: 'rates', entries: [entry('D00001', '50')] }],
  ] as const)('discards the preview when %s changes', (_, event) => {
    expect(actionFormReducer(previewed, event).preview).toBeNull();
  });

  it('drops a preview that answers for inputs changed since it was asked for', () => {
    const asked = { ...initialActionForm('refund', investigating), amount: '50' };
    const edited = actionFormReducer(asked, { type: 'refund', patch: { amount: '60' } });
    const late = actionFormReducer(edited, {
      type: 'previewed',
      preview,
      inputsVersion: asked.inputsVersion,
    });
    expect(late.preview).toBeNull();
    const fresh = actionFormReducer(edited, {
      type: 'previewed',
      preview,
      inputsVersion: edited.inputsVersion,
    });
    expect(fresh.preview).toBe(preview);
  });

  it('keeps the preview over the note and the liability', () => {
    const next = actionFormReducer(previewed, {
      type: 'edit',
      patch: { text: '说明', liability: 'PLATFORM' },
    });
    expect(next.preview).toBe(preview);
  });

  it("fills the order's providers once per opening; an emptied list stays empty", () => {
    const fill = { type: 'fill-rates', entries: [entry('D00001', '100'), entry('D00002', '100')] } as const;
    const filled = actionFormReducer(initialActionForm('refund', investigating), fill);
    expect(filled.rateEntries.map((e) => e.serviceProviderNo)).toEqual(['D00001', 'D00002']);
    const emptied = actionFormReducer(filled, { type: 'rates', entries: [] });
    expect(actionFormReducer(emptied, fill).rateEntries).toEqual([]);
    // An operator who edits before the order arrives is not overwritten either.
    const typed = actionFormReducer(initialActionForm('refund', investigating), {
      type: 'rates',
      entries: [entry('D00009', '10')],
    });
    expect(actionFormReducer(typed, fill).rateEntries).toEqual([entry('D00009', '10')]);
  });

  it('splits attachment ids at commas and drops empty ones', () => {
    expect(attachmentFileIds(' file_01, ,file_02 ,')).toEqual(['file_01', 'file_02']);
    expect(attachmentFileIds('')).toEqual([]);
  });
});

describe('planRefundPreview', () => {
  const base = { ...initialActionForm('refund', investigating), rateEntries: [entry('d00001', '33.33')] };
  it.each<[string, Partial<ActionForm>, unknown]>([
    [
      'a full refund sends only the resolution and version',
      { resolution: 'FULL_REFUND', amount: 'x' },
      {
        ok: true,
        value: { resolutionType: 'FULL_REFUND', expectedVersion: 4 },
      },
    ],
    [
      'a partial refund sends cents and basis points',
      { amount: ' 50.5 ' },
      {
        ok: true,
        value: {
          resolutionType: 'PARTIAL_REFUND',
          approvedRefundAmountMinor: '5050',
          postRefundAction: 'SETTLE_REMAINING',
          serviceProviderRefundRates: [{ serviceProviderNo: 'D00001', rateBps: 3333 }],
          expectedVersion: 4,
        },
      },
    ],
    ['zero', { amount: '0.00' }, { ok: false, message: '请输入有效的部分退款金额' }],
    ['three decimals', { amount: '1.005' }, { ok: false, message: '请输入有效的部分退款金额' }],
    ['an emptied list', { amount: '10', rateEntries: [] }, { ok: false, message: RATES_REQUIRED }],
  ])('%s', (_, patch, expected) => {
    expect(planRefundPreview(investigating, { ...base, ...patch })).toEqual(expected);
  });

  it('counts a case without a version as version 1', () => {
    expect(planRefundPreview(submitted, { ...base, resolution: 'FULL_REFUND' })).toMatchObject({
      value: { expectedVersion: 1 },
    });
  });
});

describe('planActionSubmit', () => {
  const form = (kind: ActionKind, patch: Partial<ActionForm> = {}) => ({
    ...initialActionForm(kind, investigating),
    text: '  已核实  ',
    ...patch,
  });

  it.each<[string, ActionKind, AfterSaleCase | undefined, Partial<ActionForm>, string]>([
    ['no case', 'accept', undefined, {}, '售后单不存在'],
    ['a blank note', 'record', investigating, { text: '   ' }, '请填写处理说明'],
    ['a blank reason', 'approval', investigating, { text: ' ' }, '请填写复核原因'],
    [
      'a blank plan hash',
      'approval',
      investigating,
      { planHash: '  ' },
      '请输入与一审固化计划一致的 planHash',
    ],
    ['no preview', 'refund', investigating, {}, '请先完成退款预演'],
    ['an amount that no longer reads', 'refund', investigating, { preview, amount: '5..0' }, '退款金额无效'],
    [
      'a repeated provider',
      'refund',
      investigating,
      { preview, amount: '5', rateEntries: [entry('D00001', '1'), entry('d00001', '2')] },
      RATES_DUPLICATE,
    ],
  ])('refuses %s', (_, kind, item, patch, message) => {
    expect(planActionSubmit(kind, item, form(kind, patch), '7')).toEqual({ ok: false, message });
  });

  it.each<[ActionKind, Partial<ActionForm>, unknown]>([
    [
      'accept',
      {},
      {
        kind: 'accept',
        body: { assignedAdminId: '7', note: '已核实', noteVisibility: 'ALL_PARTIES', expectedVersion: 4 },
      },
    ],
    [
      'record',
      { attachmentIds: 'f1, f2', recordType: 'STATUS_CHANGE', nextStatus: 'INVESTIGATING' },
      {
        kind: 'record',
        body: {
          recordType: 'STATUS_CHANGE',
          visibility: 'ADMIN_ONLY',
          content: '已核实',
          attachmentFileIds: ['f1', 'f2'],
          nextStatus: 'INVESTIGATING',
          expectedVersion: 4,
        },
      },
    ],
    [
      'decision',
      { resolution: 'REJECT_APPEAL', liability: 'OWNER', preview, amount: '9' },
      {
        kind: 'decision',
        body: {
          resolutionType: 'REJECT_APPEAL',
          liability: 'OWNER',
          resolutionNote: '已核实',
          expectedVersion: 4,
        },
      },
    ],
    [
      'refund',
      { resolution: 'FULL_REFUND', preview },
      {
        kind: 'decision',
        body: {
          resolutionType: 'FULL_REFUND',
          liability: 'UNDETERMINED',
          resolutionNote: '已核实',
          expectedVersion: 4,
          previewPlanHash: 'hash-preview',
        },
      },
    ],
    [
      'refund',
      { preview, amount: '50', postRefundAction: 'CONTINUE_SERVICE', rateEntries: [entry('D00001', '0')] },
      {
        kind: 'decision',
        body: {
          resolutionType: 'PARTIAL_REFUND',
          liability: 'UNDETERMINED',
          resolutionNote: '已核实',
          expectedVersion: 4,
          previewPlanHash: 'hash-preview',
          approvedRefundAmountMinor: '5000',
          postRefundAction: 'CONTINUE_SERVICE',
          serviceProviderRefundRates: [{ serviceProviderNo: 'D00001', rateBps: 0 }],
        },
      },
    ],
    [
      'approval',
      { planHash: ' hash-current ', approvalDecision: 'REJECT' },
      {
        kind: 'approval',
        body: { decision: 'REJECT', planHash: 'hash-current', reason: '已核实', expectedVersion: 4 },
      },
    ],
  ])('%s sends its own body with the trimmed text', (kind, patch, call) => {
    expect(planActionSubmit(kind, investigating, form(kind, patch), '7')).toEqual({ ok: true, value: call });
  });
});

describe('evidenceAttachment', () => {
  it.each([
    [
      { documentId: 'f1', fileNo: 'F1', mediaType: 'VIDEO' },
      { mediaType: 'VIDEO', mimeType: 'video/mp4' },
    ],
    [
      { documentId: 'f2', fileNo: 'F2', mimeType: 'video/webm' },
      { mediaType: 'VIDEO', mimeType: 'video/webm' },
    ],
    [
      { documentId: 'f3', fileNo: 'F3', mediaType: 'IMAGE' },
      { mediaType: 'IMAGE', mimeType: 'image/jpeg' },
    ],
  ])('builds the preview of %j', (file, expected) => {
    expect(evidenceAttachment(file, 'https://files.test/x')).toEqual({
      documentId: file.documentId,
      fileNo: file.fileNo,
      purpose: 'CHAT_ATTACHMENT',
      status: 'CONFIRMED',
      sizeBytes: 0,
      width: undefined,
      height: undefined,
      url: 'https://files.test/x',
      originalFilename: file.fileNo,
      validationStatus: 'PASSED',
      ...expected,
    });
  });
});
