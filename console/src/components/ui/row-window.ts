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

export function rowWindow(count: number, scrollTop: number, viewHeight: number, rowPx: number): RowWindow {
  const height = rowPx > 0 && Number.isFinite(rowPx) ? rowPx : ESTIMATED_ROW_PX;
  // An offset past the end (a list that just shrank) shows the last rows, never a blank view.
  const lastTop = Math.max(0, count * height - Math.max(0, viewHeight));
  const top = Math.min(lastTop, Math.max(0, Number.isFinite(scrollTop) ? scrollTop : 0));
  const start = Math.min(count, Math.max(0, Math.floor((top - MARGIN_PX) / height)));
  const end = Math.min(
    count,
    Math.max(start, Math.ceil((top + Math.max(0, viewHeight) + MARGIN_PX) / height)),
  );
  return { start, end, beforePx: start * height, afterPx: (count - end) * height };
}
