// Start-up marks for the benchmarks. With the shell's trace setting on, each mark reaches the
// shell's log once, after the frame that shows it and the page's first paint; otherwise nobody
// listens and nothing happens.
import { firstPaintDone } from './first-paint';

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

/** Marks wait for this: a page still kept out of layout is not on screen yet. */
export function holdStartupMarks(until: Promise<unknown>): void {
  shownAfter = until.catch(() => undefined);
}

export function markStartup(mark: string): void {
  const handler = window.webkit?.messageHandlers?.quvoTrace;
  if (!handler || marked.has(mark)) return;
  marked.add(mark);
  const framed = shownAfter.then(
    () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))),
  );
  void Promise.all([framed, firstPaintDone()]).then(() => handler.postMessage(mark));
}
