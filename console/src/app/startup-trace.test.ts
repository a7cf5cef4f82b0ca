import { afterEach, describe, expect, it, vi } from 'vitest';

type Entries = { getEntriesByName: (name: string) => unknown[] };

// A paint-timing observer the test feeds by hand, as the engine does after it has painted.
class HandFedObserver {
  static supportedEntryTypes = ['paint'];
  static live: HandFedObserver[] = [];
  constructor(private readonly callback: (list: Entries) => void) {}
  observe() {
    HandFedObserver.live.push(this);
  }
  disconnect() {
    HandFedObserver.live = HandFedObserver.live.filter((observer) => observer !== this);
  }
  static paint(name: string) {
    const list = { getEntriesByName: (wanted: string) => (wanted === name ? [{ name }] : []) };
    [...HandFedObserver.live].forEach((observer) => observer.callback(list));
  }
}

async function freshTrace() {
  vi.resetModules();
  const posted: string[] = [];
  window.webkit = { messageHandlers: { quvoTrace: { postMessage: (mark: string) => posted.push(mark) } } };
  const trace = await import('./startup-trace');
  return { posted, trace };
}

const aFewFrames = () => new Promise((resolve) => setTimeout(resolve, 80));

afterEach(() => {
  vi.unstubAllGlobals();
  HandFedObserver.live = [];
  delete window.webkit;
});

describe('markStartup', () => {
  it('posts only once the engine reports the first contentful paint, however many frames pass', async () => {
    vi.stubGlobal('PerformanceObserver', HandFedObserver);
    const { posted, trace } = await freshTrace();
    trace.markStartup('sign-in-form-usable');
    await aFewFrames();
    HandFedObserver.paint('first-paint');
    await aFewFrames();
    expect(posted).toEqual([]);
    HandFedObserver.paint('first-contentful-paint');
    await vi.waitFor(() => expect(posted).toEqual(['sign-in-form-usable']));
    // A later mark has the first paint behind it already, and a repeated one is not sent again.
    trace.markStartup('sign-in-form-usable');
    trace.markStartup('later');
    await vi.waitFor(() => expect(posted).toEqual(['sign-in-form-usable', 'later']));
  });

  it('posts after the next frame where the engine has no paint timing', async () => {
    vi.stubGlobal(
      'PerformanceObserver',
      class extends HandFedObserver {
        static override supportedEntryTypes = ['mark'];
      },
    );
    const { posted, trace } = await freshTrace();
    trace.markStartup('sign-in-form-usable');
    await vi.waitFor(() => expect(posted).toEqual(['sign-in-form-usable']));
  });
});
