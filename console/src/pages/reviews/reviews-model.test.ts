import { describe, expect, it } from 'vitest';
import {
  canSubmitDecision,
  decisionBody,
  initialDecision,
  moderationActions,
  moderationCommand,
  qualifiesForReset,
  reviewListQuery,
  DEFAULT_REVIEW_FILTERS,
  type DecisionState,
} from './reviews-model';
import type { ReviewAppealRecord, ReviewRecord } from './review-types';

const appeal: ReviewAppealRecord = {
  documentId: 'ap-1',
  appealNo: 'RA100001',
  version: 3,
  status: 'PENDING',
  submittedAt: '2026-03-01T02:00:00.000Z',
  originalRatingSnapshot: 2,
  originalContentSnapshot: '原文',
};

const state = (patch: Partial<DecisionState>): DecisionState => ({
  decision: 'UPHOLD',
  action: 'MODIFY_RATING',
  rating: '4',
  content: '改写后的评价',
  reason: '核查属实，按申诉处理',
  ...patch,
});

describe('review list query', () => {
  it('sends the rating as a number and leaves ALL and blanks out', () => {
    expect(
      reviewListQuery({ ...DEFAULT_REVIEW_FILTERS, rating: '3', serviceProviderNo: '  D10001 ' }),
    ).toEqual({
      rating: 3,
      serviceProviderNo: 'D10001',
    });
    expect(reviewListQuery(DEFAULT_REVIEW_FILTERS)).toEqual({});
  });
});

describe('moderation', () => {
  it.each([
    ['VISIBLE', ['hide', 'delete']],
    ['HIDDEN', ['restore', 'delete']],
    ['DELETED', []],
  ])('a %s review offers %j', (status, actions) => {
    expect(moderationActions(status)).toEqual(actions);
  });

  it('sends the trimmed reason and the row version; deletion carries no status', () => {
    const review = { documentId: 'rv-1', version: 4 } as ReviewRecord;
    expect(moderationCommand('restore', review, '  核实无误恢复 ')).toEqual({
      operation: 'reviewVisibility',
      body: { reason: '核实无误恢复', status: 'VISIBLE', expectedVersion: 4 },
    });
    expect(moderationCommand('delete', review, '刷单评价永久留档')).toEqual({
      operation: 'reviewDelete',
      body: { reason: '刷单评价永久留档', expectedVersion: 4 },
    });
  });
});

describe('appeal decision', () => {
  it.each([
    ['rating 0', state({ rating: '0' }), false],
    ['rating 6', state({ rating: '6' }), false],
    ['rating 4.5', state({ rating: '4.5' }), false],
    ['no rating', state({ rating: '' }), false],
    ['rating 1', state({ rating: '1' }), true],
    ['both without text', state({ action: 'MODIFY_BOTH', content: '   ' }), false],
    ['text action ignores a bad rating', state({ action: 'MODIFY_CONTENT', rating: '9' }), true],
    ['delete ignores rating and text', state({ action: 'DELETE', rating: '0', content: '' }), true],
    ['a reason of four characters', state({ reason: ' 四个字符 ' }), false],
    ['a rejection needs only the reason', state({ decision: 'REJECT', rating: '0' }), true],
  ])('%s → enabled %s', (_name, given, enabled) => {
    expect(canSubmitDecision(given)).toBe(enabled);
  });

  it('sends only what the action needs', () => {
    expect(decisionBody(state({ action: 'DELETE' }), appeal)).toEqual({
      decision: 'UPHOLD',
      reason: '核查属实，按申诉处理',
      expectedVersion: 3,
      appliedAction: 'DELETE',
    });
    expect(decisionBody(state({ action: 'MODIFY_CONTENT', content: '  新文字 ' }), appeal)).toEqual({
      decision: 'UPHOLD',
      reason: '核查属实，按申诉处理',
      expectedVersion: 3,
      appliedAction: 'MODIFY_CONTENT',
      resolvedContent: '新文字',
    });
    expect(decisionBody(state({ decision: 'REJECT' }), appeal)).toEqual({
      decision: 'REJECT',
      reason: '核查属实，按申诉处理',
      expectedVersion: 3,
    });
  });

  it.each([
    [
      'the suggestion',
      { suggestedRating: 4, suggestedContent: '建议', expectedAction: 'MODIFY_BOTH' },
      'MODIFY_BOTH',
      '4',
      '建议',
    ],
    ['the original', {}, 'DELETE', '2', '原文'],
    [
      'the defaults',
      { originalRatingSnapshot: null, originalContentSnapshot: null, expectedAction: 'SOMETHING' },
      'DELETE',
      '5',
      '',
    ],
  ])('starts from %s', (_name, patch, action, rating, content) => {
    expect(initialDecision({ ...appeal, ...patch })).toEqual({
      decision: 'REJECT',
      action,
      rating,
      content,
      reason: '',
    });
  });
});

describe('review window', () => {
  it.each([
    [{ status: 'COMPLETED', review: null }, true],
    [{ status: 'PARTIALLY_REFUNDED' }, true],
    [{ status: 'COMPLETED', review: { id: 'rv-1', rating: 5, status: 'DELETED' } }, false],
    [{ status: 'REFUNDED', review: null }, false],
    [{ status: 'IN_PROGRESS', review: null }, false],
  ])('%j qualifies: %s', (order, expected) => {
    expect(qualifiesForReset(order)).toBe(expected);
  });
});
