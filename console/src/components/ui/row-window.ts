// Which rows of a long table are mounted: those in the scrolled view plus a margin on each side,
// with the height of the rest kept by spacers, so scrolling costs the rows in view only.
export const WINDOW_FROM_ROWS = 200;
export const ESTIMATED_ROW_PX = 44;
const MARGIN_PX = 600;

export interface RowWindow {
  start: number;
  end: number;
  beforePx: number;
  afterPx: number;
}

export function rowWindow(
  count: number,
  scrollTop: number,
  viewHeight: number,
  rowPx: number,
  marginPx = MARGIN_PX,
): RowWindow {
  const height = rowPx > 0 && Number.isFinite(rowPx) ? rowPx : ESTIMATED_ROW_PX;
  // An offset past the end (a list that just shrank) shows the last rows, never a blank view.
  const lastTop = Math.max(0, count * height - Math.max(0, viewHeight));
  const top = Math.min(lastTop, Math.max(0, Number.isFinite(scrollTop) ? scrollTop : 0));
  const start = Math.min(count, Math.max(0, Math.floor((top - marginPx) / height)));
  const end = Math.min(
    count,
    Math.max(start, Math.ceil((top + Math.max(0, viewHeight) + marginPx) / height)),
  );
  return { start, end, beforePx: start * height, afterPx: (count - end) * height };
}

export interface RowSpan {
  start: number;
  end: number;
}

/**
 * The rows to mount next on the way from `mounted` to `target`: at most `budget` rows that are
 * not mounted yet, those of `view` first. A fast scroll then costs each frame a bounded number of
 * new rows, and the margins fill in over the next frames; a jump away from every mounted row
 * starts again at the top of the view.
 */
export function stepWindow(target: RowSpan, view: RowSpan, mounted: RowSpan | null, budget: number): RowSpan {
  if (!mounted) return target;
  let start = Math.max(target.start, mounted.start);
  let end = Math.min(target.end, mounted.end);
  if (start >= end) start = end = Math.min(target.end, Math.max(target.start, view.start));
  let left = Math.max(1, budget);
  const growTo = (from: number, to: number) => {
    const after = Math.min(left, Math.max(0, to - end));
    end += after;
    left -= after;
    const before = Math.min(left, Math.max(0, start - from));
    start -= before;
    left -= before;
  };
  growTo(Math.max(target.start, view.start), Math.min(target.end, view.end));
  growTo(target.start, target.end);
  return { start, end };
}
