import { describe, expect, it } from 'vitest';
import { ApiError } from '@/api/api-error';
import {
  appendPreset,
  APPROVE_PRESETS,
  arbitrationFailure,
  canSubmitArbitration,
  canSubmitReview,
  latestTimelineReason,
  noteForDecision,
  reviewBody,
  reviewFailure,
  reviewHint,
  type ArbitrationOrder,
  type CompletionSubmission,
} from './acceptance-model';
import { evidenceAttachment } from '@/pages/communication/evidence-attachment';

const apiError = (status: number, code: string, message = '服务端说明') =>
  new ApiError({ status, code, message, details: null, requestId: 'r1' });

const submission = (patch: Partial<CompletionSubmission> = {}): CompletionSubmission => ({
  documentId: 's1',
  submissionNo: 'CS1',
  attemptNo: 1,
  status: 'PENDING_REVIEW',
  orderId: 'o1',
  orderVersion: 4,
  evidence: [{ documentId: 'f1', mediaType: 'IMAGE', mimeType: 'image/png' }],
  ...patch,
});

describe('review decisions', () => {
  it('is blocked without evidence, file access, a version, or five characters of rejection', () => {
    const base: Parameters<typeof canSubmitReview>[0] = {
      submission: submission(),
      decision: 'APPROVE',
      note: '',
      canAccessFiles: true,
      sending: false,
    };
    const cases: Array<[string, Partial<typeof base>, boolean]> = [
      ['approve with evidence and access', {}, true],
      ['no evidence', { submission: submission({ evidence: [] }) }, false],
      ['no order.sensitive.read', { canAccessFiles: false }, false],
      ['no order version', { submission: submission({ orderVersion: null }) }, false],
      ['no submission', { submission: null }, false],
      ['a send running', { sending: true }, false],
      ['reject with four characters', { decision: 'REJECT', note: ' 凭证不全 ' }, false],
      ['reject with five characters', { decision: 'REJECT', note: '凭证不完整' }, true],
    ];
    for (const [name, patch, expected] of cases)
      expect(canSubmitReview({ ...base, ...patch }), name).toBe(expected);
  });

  it('cuts a 2,500-character rejection to 2,000 on switching to approval, and keeps it the other way', () => {
    const long = '驳'.repeat(2500);
    expect(Array.from(noteForDecision('APPROVE', long))).toHaveLength(2000);
    expect(noteForDecision('REJECT', long)).toBe(long);
  });

  it('puts two presets clicked on an empty note on two lines', () => {
    const once = appendPreset('', APPROVE_PRESETS[0]);
    expect(appendPreset(once, APPROVE_PRESETS[1])).toBe(`${APPROVE_PRESETS[0]}\n${APPROVE_PRESETS[1]}`);
    expect(appendPreset('  已核对  ', APPROVE_PRESETS[2])).toBe(`已核对\n${APPROVE_PRESETS[2]}`);
  });

  it('warns only for a rejection of one to four characters', () => {
    expect(reviewHint('REJECT', '太糊')).toEqual({ text: '驳回原因至少填写 5 个字', warning: true });
    expect(reviewHint('REJECT', '   ').warning).toBe(false);
    expect(reviewHint('APPROVE', '好').text).toBe('通过后直接进入老板验收阶段');
  });

  it('sends a trimmed note or null for approval and a trimmed reason for rejection', () => {
    expect(reviewBody('APPROVE', 4, '   ')).toEqual({
      decision: 'APPROVE',
      expectedVersion: 4,
      reviewNote: null,
    });
    expect(reviewBody('REJECT', 4, ' 截图模糊不清 ')).toEqual({
      decision: 'REJECT',
      expectedVersion: 4,
      rejectionReason: '截图模糊不清',
    });
  });
});

describe('what each refusal does', () => {
  it('maps review failures to their behaviour', () => {
    const cases: Array<[unknown, string, string]> = [
      [
        apiError(409, 'ORDER_VERSION_CONFLICT'),
        'refresh-close',
        '订单或完工申请状态已变化，队列已刷新，请重新确认',
      ],
      [
        apiError(409, 'COMPLETION_SUBMISSION_STALE'),
        'refresh-close',
        '订单或完工申请状态已变化，队列已刷新，请重新确认',
      ],
      [apiError(403, 'ADMIN_DUTY_CONFLICT', '派单人不能初验'), 'duty', '职责隔离校验未通过：派单人不能初验'],
      [apiError(403, 'FORBIDDEN', '没有权限'), 'duty', '职责隔离校验未通过：没有权限'],
      [apiError(409, 'ORDER_STATE_CONFLICT', '订单已不在平台初验状态'), 'other', '订单已不在平台初验状态'],
      [new Error(''), 'other', '完工申请审核失败'],
    ];
    for (const [error, kind, message] of cases) expect(reviewFailure(error)).toEqual({ kind, message });
  });

  it('maps arbitration failures to their behaviour', () => {
    const cases: Array<[unknown, string, string]> = [
      [
        apiError(409, 'ORDER_VERSION_CONFLICT'),
        'refetch-stay',
        '订单版本已变化，已读取最新详情，请重新确认裁定',
      ],
      [apiError(409, 'ORDER_STATE_CONFLICT'), 'refresh-close', '订单已离开验收仲裁状态，队列已刷新'],
      [apiError(403, 'ADMIN_DUTY_CONFLICT', '初验人不能仲裁'), 'duty', '职责隔离校验未通过：初验人不能仲裁'],
      [apiError(409, 'COMPLETION_SUBMISSION_STALE', '完工申请已过期'), 'other', '完工申请已过期'],
      ['not an error', 'other', '验收仲裁失败'],
    ];
    for (const [error, kind, message] of cases) expect(arbitrationFailure(error)).toEqual({ kind, message });
  });
});

describe('arbitration', () => {
  const order = (patch: Partial<ArbitrationOrder> = {}): ArbitrationOrder => ({
    documentId: 'o1',
    status: 'ACCEPTANCE_ARBITRATION',
    version: 7,
    latestCompletionSubmission: { evidence: [{ documentId: 'f1' }] },
    ...patch,
  });
  it('is blocked outside arbitration, without evidence or file access, or with a short reason', () => {
    const base = { order: order(), reason: '录像核实为本人账号', canAccessFiles: true, sending: false };
    const cases: Array<[string, Partial<typeof base>, boolean]> = [
      ['all given', {}, true],
      ['left arbitration', { order: order({ status: 'COMPLETED' }) }, false],
      ['no submission', { order: order({ latestCompletionSubmission: null }) }, false],
      ['no evidence', { order: order({ latestCompletionSubmission: { evidence: [] } }) }, false],
      ['no order.sensitive.read', { canAccessFiles: false }, false],
      ['four characters', { reason: ' 核实无误 ' }, false],
    ];
    for (const [name, patch, expected] of cases)
      expect(canSubmitArbitration({ ...base, ...patch }), name).toBe(expected);
  });

  it('shows the newest timeline reason, whatever order the entries come in', () => {
    const timeline = [
      { sequence: 3, reason: '' },
      { sequence: 2, reason: '老板验收异议：未达标' },
      { sequence: 1, reason: '订单创建' },
    ];
    expect(latestTimelineReason(timeline)).toBe('老板验收异议：未达标');
    expect(latestTimelineReason([...timeline].reverse())).toBe('老板验收异议：未达标');
    expect(latestTimelineReason([])).toBeNull();
  });
});

it('shapes evidence as a chat attachment with the defaults the preview needs', () => {
  expect(
    evidenceAttachment({ documentId: 'f1', fileNo: 'BF1', mediaType: 'VIDEO' }, 'https://x/v'),
  ).toMatchObject({
    purpose: 'CHAT_ATTACHMENT',
    status: 'CONFIRMED',
    mediaType: 'VIDEO',
    mimeType: 'video/mp4',
    originalFilename: 'BF1',
    validationStatus: 'PASSED',
    url: 'https://x/v',
  });
  expect(evidenceAttachment({ documentId: 'f2', mimeType: 'video/webm' }, 'u').mediaType).toBe('VIDEO');
  expect(evidenceAttachment({ documentId: 'f3' }, 'u')).toMatchObject({
    mediaType: 'IMAGE',
    mimeType: 'image/jpeg',
  });
});
