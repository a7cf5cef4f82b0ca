// Start-up marks for the benchmarks. With the shell's trace setting on, each mark reaches the
// shell's log once, after the frame that shows it and the page's first paint; otherwise nobody
// listens and nothing happens.
interface TraceHandler {
  postMessage(mark: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, TraceHandler | undefined> };
    /** The trace setting's variant, present only while tracing. */
    __QUVO_TRACE__?: string;
  }
}

/** Whether the benchmark asked for a start-up variant, such as "no-page-preload". */
export function traceVariant(name: string): boolean {
  return typeof window !== 'undefined' && window.__QUVO_TRACE__ === name;
}

const marked = new Set<string>();
let shownAfter: Promise<unknown> = Promise.resolve();
let firstPaint: Promise<void> | undefined;

// The engine reports its first contentful paint after painting it; a timer after the next
// animation frame can run before that frame is painted, by the time a page takes to lay out and
// paint. Without paint timing, the timer is all there is.
function paintedOnce(): Promise<void> {
  if (
    typeof PerformanceObserver === 'undefined' ||
    !PerformanceObserver.supportedEntryTypes?.includes('paint')
  ) {
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const observer = new PerformanceObserver((list) => {
      if (list.getEntriesByName('first-contentful-paint').length === 0) return;
      observer.disconnect();
      resolve();
    });
    observer.observe({ type: 'paint', buffered: true });
  });
}

/** Marks wait for this: a page still kept out of layout is not on screen yet. */
export function holdStartupMarks(until: Promise<unknown>): void {
  shownAfter = until.catch(() => undefined);
}

export function markStartup(mark: string): void {
  const handler = window.webkit?.messageHandlers?.quvoTrace;
  if (!handler || marked.has(mark)) return;
  marked.add(mark);
  firstPaint ??= paintedOnce();
  const framed = shownAfter.then(
    () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))),
  );
  void Promise.all([framed, firstPaint]).then(() => handler.postMessage(mark));
}
