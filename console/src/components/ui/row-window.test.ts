import { expect, test } from 'vitest';
import { rowWindow } from './row-window';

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
