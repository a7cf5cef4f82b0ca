import { describe, expect, it } from 'vitest';
import { clampedPage, financeListStep, initialFinanceList, type FinanceListRules } from './finance-list';
import { dayRangeWarning, paymentListQuery } from './payment-center-model';

interface Draft {
  [key: string]: unknown;
  accountId: string;
  status: string;
  from: string;
  to: string;
}

const rules = (
  presets: Partial<Draft> = {},
  instant?: FinanceListRules<Draft>['instant'],
): FinanceListRules<Draft> => ({
  presets: { accountId: '', status: 'ALL', from: '', to: '', ...presets },
  normalize: paymentListQuery as (draft: Draft) => Record<string, unknown>,
  validate: (draft) => dayRangeWarning(draft.from, draft.to, '开始日期不能晚于结束日期'),
  instant,
});

function run(r: FinanceListRules<Draft>, steps: Parameters<typeof financeListStep<Draft>>[2][]) {
  let state = initialFinanceList(r);
  let warning: string | undefined;
  for (const step of steps) {
    const next = financeListStep(r, state, step);
    state = next.state;
    warning = next.warning ?? warning;
  }
  return { state, warning };
}

describe('the finance list steps', () => {
  it('applies edits only on "查询", trimmed, on page 1', () => {
    const { state } = run(rules(), [
      { type: 'page', page: 3 },
      { type: 'edit', patch: { accountId: '  w1 ' } },
    ]);
    expect(state.applied).toEqual({});
    expect(state.page).toBe(3);
    const searched = financeListStep(rules(), state, { type: 'search' }).state;
    expect(searched.applied).toEqual({ accountId: 'w1' });
    expect(searched.page).toBe(1);
  });

  it('applies nothing when the first day is after the last', () => {
    const { state, warning } = run(rules(), [
      { type: 'edit', patch: { from: '2025-03-10' } },
      { type: 'edit', patch: { to: '2025-03-09' } },
      { type: 'search' },
    ]);
    expect(warning).toBe('开始日期不能晚于结束日期');
    expect(state.applied).toEqual({});
  });

  it('applies an instant filter at once, keeping the page unless told, and leaving other edits waiting', () => {
    const keep = rules({}, { status: { toFirstPage: false } });
    const { state } = run(keep, [
      { type: 'page', page: 2 },
      { type: 'edit', patch: { accountId: 'w9' } },
      { type: 'edit', patch: { status: 'COMPLETED' } },
    ]);
    expect(state.applied).toEqual({ status: 'COMPLETED' });
    expect(state.page).toBe(2);
    const first = rules({}, { status: { toFirstPage: true } });
    expect(
      run(first, [
        { type: 'page', page: 2 },
        { type: 'edit', patch: { status: 'ALL' } },
      ]).state.page,
    ).toBe(1);
  });

  it('resets the draft and the applied filters to the presets, the URL’s account included', () => {
    const fromUrl = rules({ accountId: 'w-url' });
    const { state } = run(fromUrl, [
      { type: 'edit', patch: { accountId: 'other' } },
      { type: 'search' },
      { type: 'reset' },
    ]);
    expect(state.draft.accountId).toBe('w-url');
    expect(state.applied).toEqual({ accountId: 'w-url' });
    // Presets that change (a new URL) replace both, page 1.
    const moved = financeListStep(
      fromUrl,
      { ...state, page: 4 },
      {
        type: 'presets',
        presets: { ...fromUrl.presets, accountId: 'w2' },
      },
    ).state;
    expect([moved.draft.accountId, moved.applied, moved.page]).toEqual(['w2', { accountId: 'w2' }, 1]);
    // A page whose "重置" also clears what the URL preset.
    const cleared = financeListStep(fromUrl, moved, { type: 'reset', override: { accountId: '' } }).state;
    expect([cleared.draft.accountId, cleared.applied]).toEqual(['', {}]);
  });

  it.each<[number, number | undefined, number]>([
    [5, 3, 3],
    [2, 3, 2],
    [5, 0, 5],
    [5, undefined, 5],
  ])('page %i with %s pages stays on %i', (page, pageCount, expected) => {
    expect(clampedPage(page, pageCount)).toBe(expected);
  });
});
