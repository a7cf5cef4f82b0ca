// The engine reports its first contentful paint after painting it; a timer after the next
// animation frame can run before that frame is painted, by the time a page takes to lay out and
// paint. Without paint timing, the timer is all there is.
let firstPaint: Promise<void> | undefined;

/** Settles once the page's first contentful paint is on screen, at once without paint timing. */
export function firstPaintDone(): Promise<void> {
  firstPaint ??= new Promise((resolve) => {
    if (
      typeof PerformanceObserver === 'undefined' ||
      !PerformanceObserver.supportedEntryTypes?.includes('paint')
    ) {
      resolve();
      return;
    }
    const observer = new PerformanceObserver((list) => {
      if (list.getEntriesByName('first-contentful-paint').length === 0) return;
      observer.disconnect();
      resolve();
    });
    observer.observe({ type: 'paint', buffered: true });
  });
  return firstPaint;
}
