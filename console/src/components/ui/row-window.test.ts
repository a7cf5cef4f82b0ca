import { expect, test } from 'vitest';
import { rowWindow, stepWindow } from './row-window';

test.each([
  // count, scrollTop, view height, row px -> start, end
  ['the top of a long list', 1000, 0, 400, 40, 0, 25],
  ['the middle', 1000, 20_000, 400, 40, 485, 525],
  ['an offset past the end of a list that shrank', 1000, 90_000, 400, 40, 975, 1000],
  ['a negative scroll offset', 1000, -300, 400, 40, 0, 25],
  ['an unmeasured row height falls back to the estimate', 1000, 0, 400, 0, 0, 23],
  ['fewer rows than the view holds', 10, 0, 400, 40, 0, 10],
] as const)('%s', (_, count, top, view, rowPx, start, end) => {
  const window = rowWindow(count, top, view, rowPx);
  expect([window.start, window.end]).toEqual([start, end]);
  // The spacers and the mounted rows always add up to the whole list's height.
  const px = rowPx > 0 ? rowPx : 44;
  expect(window.beforePx + (window.end - window.start) * px + window.afterPx).toBeCloseTo(count * px);
});

test.each([
  // target, view, mounted, budget -> next
  ['the first window is mounted whole', [100, 160], [115, 145], null, 12, [100, 160]],
  ['a window within budget is reached at once', [100, 160], [115, 145], [95, 155], 12, [100, 160]],
  ['a scroll down fills the view before the margin', [130, 190], [145, 175], [100, 160], 12, [130, 172]],
  ['a scroll up fills the view above first', [70, 130], [85, 115], [100, 160], 12, [88, 130]],
  ['a jump starts again at the top of the view', [500, 560], [515, 545], [100, 160], 12, [515, 527]],
  ['a jump past the end stays inside the list', [940, 1000], [955, 1000], [0, 60], 12, [955, 967]],
  ['a budget below one still moves', [100, 160], [115, 145], [100, 150], 0, [100, 151]],
] as const)('%s', (_, [ts, te], [vs, ve], mounted, budget, [start, end]) => {
  const next = stepWindow(
    { start: ts, end: te },
    { start: vs, end: ve },
    mounted && { start: mounted[0], end: mounted[1] },
    budget,
  );
  expect(next).toEqual({ start, end });
});

test('stepping from any mounted rows reaches the target, never mounting more than the budget anew', () => {
  const target = { start: 300, end: 360 };
  const view = { start: 315, end: 345 };
  for (const start of [0, 250, 290, 310, 330, 350, 400, 900]) {
    let mounted = { start, end: start + 60 };
    for (let frame = 0; frame < 20 && (mounted.start !== 300 || mounted.end !== 360); frame += 1) {
      const next = stepWindow(target, view, mounted, 12);
      const kept = Math.max(0, Math.min(next.end, mounted.end) - Math.max(next.start, mounted.start));
      expect(next.end - next.start - kept).toBeLessThanOrEqual(12);
      expect(next.start).toBeGreaterThanOrEqual(target.start);
      expect(next.end).toBeLessThanOrEqual(target.end);
      mounted = next;
    }
    expect(mounted).toEqual(target);
  }
});
