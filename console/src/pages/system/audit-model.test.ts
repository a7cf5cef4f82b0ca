import { describe, expect, it } from 'vitest';
import {
  applyAuditFilter,
  auditTargetLabel,
  canCopyAuditTarget,
  computeAuditDiff,
  emptyAuditDraft,
  formatDiffValue,
} from './audit-model';

describe('computeAuditDiff', () => {
  it('gives "a.b" changed and "a.c" added, in that order', () => {
    expect(computeAuditDiff({ a: { b: 1 } }, { a: { b: 2, c: 3 } })).toEqual([
      { path: 'a.b', before: 1, after: 2, kind: 'changed' },
      { path: 'a.c', before: undefined, after: 3, kind: 'added' },
    ]);
  });

  it.each([
    ['orderId', { orderId: 1 }, { orderId: 2 }],
    ['snake-case order_id', { order_id: 1 }, { order_id: 2 }],
    ['kebab-case order-id', { 'Order-Id': 1 }, { 'Order-Id': 2 }],
    ['order document id', { refund_order_document_id: 'a' }, { refund_order_document_id: 'b' }],
    ['documentId below an order', { order: { documentId: 'a' } }, { order: { documentId: 'b' } }],
    [
      'document_id below an order',
      { parentOrder: [{ document_id: 'a' }] },
      { parentOrder: [{ document_id: 'b' }] },
    ],
  ])('never lists %s', (_name, before, after) => {
    expect(computeAuditDiff(before, after)).toEqual([]);
  });

  it('lists a documentId elsewhere', () => {
    expect(computeAuditDiff({ file: { documentId: 'a' } }, { file: { documentId: 'b' } })).toEqual([
      { path: 'file.documentId', before: 'a', after: 'b', kind: 'changed' },
    ]);
  });

  it('arrays differing in order are changed; objects differing in key order are equal', () => {
    expect(computeAuditDiff({ a: [1, 2] }, { a: [2, 1] })).toHaveLength(1);
    expect(
      computeAuditDiff({ a: { x: 1, y: [{ p: 1, q: 2 }] } }, { a: { y: [{ q: 2, p: 1 }], x: 1 } }),
    ).toEqual([]);
  });

  it('compares summaries that are arrays or scalars as a whole', () => {
    expect(computeAuditDiff([1, 2], [2, 1])).toEqual([
      { path: '（整体）', before: [1, 2], after: [2, 1], kind: 'changed' },
    ]);
    expect(computeAuditDiff('OPEN', 'CLOSED')).toEqual([
      { path: '（整体）', before: 'OPEN', after: 'CLOSED', kind: 'changed' },
    ]);
    expect(computeAuditDiff(null, { a: 1 })).toEqual([
      { path: 'a', before: undefined, after: 1, kind: 'added' },
    ]);
    expect(computeAuditDiff(7, 7)).toEqual([]);
  });

  it('shows absent, empty and structured values', () => {
    expect(formatDiffValue(undefined)).toBe('—');
    expect(formatDiffValue('')).toBe('（空字符串）');
    expect(formatDiffValue({ a: 1 })).toBe('{\n  "a": 1\n}');
  });
});

describe('audit targets', () => {
  it.each([
    [{ targetBusinessNo: 'QV1', targetType: 'order' }, 'QV1', true],
    [{ targetType: ' order ', targetDocumentId: 'd1' }, '订单编号暂不可用', false],
    [{ targetType: 'service-provider', targetDocumentId: 'd2' }, '业务编号暂不可用', false],
    [{ targetType: 'DICTIONARY', targetDocumentId: 'GAME' }, 'GAME', true],
  ])('%j is labelled %j', (record, label, copyable) => {
    expect(auditTargetLabel(record)).toBe(label);
    expect(canCopyAuditTarget(record)).toBe(copyable);
  });
});

describe('applyAuditFilter', () => {
  it('refuses a start after the end and sends nothing', () => {
    expect(
      applyAuditFilter({ ...emptyAuditDraft, from: '2026-05-02T10:00', to: '2026-05-01T10:00' }, {}, 1),
    ).toEqual({
      kind: 'refused',
      warning: '开始时间不能晚于结束时间',
    });
  });

  it('reloads when the same filter is applied again on page 1, not from another page', () => {
    const draft = { ...emptyAuditDraft, module: ' DICTIONARY ', actor: '' };
    const first = applyAuditFilter(draft, {}, 1);
    expect(first).toEqual({ kind: 'apply', filter: { module: 'DICTIONARY' }, page: 1, reload: false });
    if (first.kind !== 'apply') throw new Error('refused');
    expect(applyAuditFilter(draft, first.filter, 1)).toMatchObject({ reload: true });
    expect(applyAuditFilter(draft, first.filter, 3)).toMatchObject({ reload: false, page: 1 });
  });
});
