// What a long list windows its rows by (row-window.ts): the view of the container it scrolls
// in, kept as it scrolls or resizes, and the real height of its mounted rows.
import { useLayoutEffect, useState, type RefObject } from 'react';

export interface ScrollView {
  /** The scroll offset from where the list begins inside the container. */
  top: number;
  height: number;
  /** False until the container was first measured while the list was active. */
  measured: boolean;
}

/** The view of `list` inside `container`, a box of bounded height that scrolls it. */
export function useScrollView(
  container: RefObject<HTMLElement | null>,
  active: boolean,
  list?: RefObject<HTMLElement | null>,
): ScrollView {
  return useMeasuredView(container, list, active, false);
}

/**
 * Measures the mounted rows (`selector` inside `rows`) while windowed and hands their real
 * height to `setRowPx` when it differs from `rowPx`: the spacers then match the rows.
 */
export function useRowHeightMeasure(
  rows: RefObject<HTMLElement | null>,
  selector: string,
  windowed: boolean,
  range: { start: number; end: number } | null,
  rowPx: number,
  setRowPx: (px: number) => void,
): void {
  const start = range?.start;
  const end = range?.end;
  useLayoutEffect(() => {
    const mounted = rows.current?.querySelectorAll<HTMLElement>(selector);
    if (!windowed || !mounted || mounted.length < 2) return;
    const first = mounted[0]!;
    const last = mounted[mounted.length - 1]!;
    const measured = (last.offsetTop + last.offsetHeight - first.offsetTop) / mounted.length;
    if (measured > 0 && Math.abs(measured - rowPx) > 0.5) setRowPx(measured);
  }, [rows, selector, windowed, start, end, rowPx, setRowPx]);
}

const SCROLLING = new Set(['auto', 'scroll', 'overlay']);

/**
 * The box whose view bounds `own`'s rows: `own` itself once its rows overflow it, else the
 * nearest ancestor that scrolls them (a page's content area), else the document when the page
 * scrolls; null while nothing bounds them, so every row is shown.
 */
function scrollerOf(own: HTMLElement): HTMLElement | null {
  if (own.scrollHeight > own.clientHeight + 1) return own;
  const page = document.scrollingElement;
  for (let box = own.parentElement; box; box = box.parentElement) {
    if (box.scrollHeight <= box.clientHeight + 1) continue;
    if (box === page || SCROLLING.has(getComputedStyle(box).overflowY)) return box;
  }
  return null;
}

/**
 * The view of `list` (inside `container`) in whichever box scrolls it: its own container when
 * that is bounded, or the page around a container that grows with its rows. Not measured while
 * inactive; a view of height 0 means nothing bounds the list.
 */
export function useListView(
  container: RefObject<HTMLElement | null>,
  list: RefObject<HTMLElement | null>,
  active: boolean,
): ScrollView {
  return useMeasuredView(container, list, active, true);
}

// Kept as the list scrolls or resizes. With `followPage`, the box that scrolls it is looked for
// at each measure; without, it is `container`.
function useMeasuredView(
  container: RefObject<HTMLElement | null>,
  list: RefObject<HTMLElement | null> | undefined,
  active: boolean,
  followPage: boolean,
): ScrollView {
  const [view, setView] = useState<ScrollView>({ top: 0, height: 0, measured: false });
  useLayoutEffect(() => {
    const own = container.current;
    if (!active || !own) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const scroller = followPage ? scrollerOf(own) : own;
      let top = 0;
      let height = 0;
      if (scroller === own) {
        top = own.scrollTop - (list?.current?.offsetTop ?? 0);
        height = own.clientHeight;
      } else if (scroller) {
        // Where the list begins against the top of the scroller's view, wherever it sits inside.
        const page = scroller === document.scrollingElement;
        const viewTop = page ? 0 : scroller.getBoundingClientRect().top + scroller.clientTop;
        top = viewTop - (list?.current ?? own).getBoundingClientRect().top;
        height = page ? window.innerHeight : scroller.clientHeight;
      }
      setView((current) =>
        current.measured && current.top === top && current.height === height
          ? current
          : { top, height, measured: true },
      );
    };
    measure();
    const onChange = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    // Scroll events do not bubble; caught on the way down, any scroller's (the page's too) arrive.
    const scrolls: EventTarget = followPage ? document : own;
    scrolls.addEventListener('scroll', onChange, { capture: followPage, passive: true });
    if (followPage) window.addEventListener('resize', onChange);
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onChange);
    resize?.observe(own);
    return () => {
      scrolls.removeEventListener('scroll', onChange, { capture: followPage });
      if (followPage) window.removeEventListener('resize', onChange);
      resize?.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [active, container, list, followPage]);
  return view;
}
