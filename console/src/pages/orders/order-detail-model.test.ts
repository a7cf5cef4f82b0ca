import { describe, expect, it } from 'vitest';
import {
  formatTimelineActorLine,
  getAssignmentChangeLabel,
  getOrderLifecycleSummaries,
  mergeBusinessFiles,
} from './order-detail-model';

describe('getOrderLifecycleSummaries', () => {
  it.each([
    { name: 'missing groups', order: {} },
    {
      name: 'arrays and numbers instead of groups',
      order: { platformReview: [1], ownerAcceptance: 7, afterSaleSummary: 'x' },
    },
    {
      name: 'blank values',
      order: {
        platformReview: { status: '  ' },
        ownerAcceptance: { source: '', deadlineAt: ' ' },
        afterSaleSummary: { status: null, caseNo: '' },
      },
    },
  ])('shows the placeholders for $name', ({ order }) => {
    const [review, acceptance, afterSale] = getOrderLifecycleSummaries(order);
    expect(review.stateLabel).toBe('尚未进入平台初验');
    expect(review.stateDictionaryCode).toBeUndefined();
    expect(acceptance.stateLabel).toBe('尚未进入老板验收');
    expect(afterSale.stateLabel).toBe('暂无售后工单');
    for (const summary of [review, acceptance, afterSale])
      for (const detail of summary.details) {
        expect(detail.value).toBe('—');
        expect(detail.dictionaryCode).toBeUndefined();
      }
  });

  it('reads states, numbers as text and coded details', () => {
    const [review, acceptance, afterSale] = getOrderLifecycleSummaries({
      platformReview: { status: 'PENDING_REVIEW', submittedAt: '2026-01-02T03:04:00Z' },
      ownerAcceptance: { deadlineAt: '2026-01-05T00:00:00Z' },
      afterSaleSummary: { status: 'INVESTIGATING', caseNo: 1024, issueType: 'OVERDUE' },
    });
    expect(review).toMatchObject({ stateLabel: 'PENDING_REVIEW', stateDictionaryCode: 'COMPLETION_STATUS' });
    expect(review.details[0]?.value).not.toBe('—');
    expect(acceptance.stateLabel).toBe('待老板验收');
    expect(afterSale.details).toContainEqual({ label: '售后单号', value: '1024' });
    expect(afterSale.details).toContainEqual({
      label: '问题类型',
      value: 'OVERDUE',
      dictionaryCode: 'AFTER_SALE_ISSUE_TYPE',
    });
    expect(getOrderLifecycleSummaries({ ownerAcceptance: { source: 'OWNER' } })[1].stateLabel).toBe(
      '已完成验收',
    );
  });
});

describe('mergeBusinessFiles', () => {
  it('keeps the first place and the later file of an id', () => {
    const a = { documentId: 'A' };
    const b = { documentId: 'B', fileNo: 'old' };
    const b2 = { documentId: 'B', fileNo: 'new' };
    const c = { documentId: 'C' };
    expect(mergeBusinessFiles([a, b], [b2, c], undefined)).toEqual([a, b2, c]);
  });
});

describe('timeline and history lines', () => {
  it.each([
    { reason: 'AFTER_SALE_OPENED', actor: '林晓雨', line: '操作人：林晓雨' },
    { reason: 'auto.close', actor: null, line: '操作人：系统' },
    { reason: '', actor: '', line: '操作人：系统' },
    { reason: '老板申请加急', actor: '王子轩', line: '老板申请加急 · 操作人：王子轩' },
  ])('$reason by $actor', ({ reason, actor, line }) => {
    expect(formatTimelineActorLine(reason, actor)).toBe(line);
  });

  it('names an unassigned side', () => {
    expect(getAssignmentChangeLabel(null, { displayName: '阿杰' })).toBe('未分派 → 阿杰');
  });
});
