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

export function useScrollView(
  container: RefObject<HTMLElement | null>,
  active: boolean,
  list?: RefObject<HTMLElement | null>,
): ScrollView {
  const [view, setView] = useState<ScrollView>({ top: 0, height: 0, measured: false });
  useLayoutEffect(() => {
    const element = container.current;
    if (!active || !element) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const top = element.scrollTop - (list?.current?.offsetTop ?? 0);
      const height = element.clientHeight;
      setView((current) =>
        current.measured && current.top === top && current.height === height
          ? current
          : { top, height, measured: true },
      );
    };
    measure();
    const onScroll = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    element.addEventListener('scroll', onScroll, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onScroll);
    resize?.observe(element);
    return () => {
      element.removeEventListener('scroll', onScroll);
      resize?.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [active, container, list]);
  return view;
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
