// The start-up session check leaves as the page's script starts, before the page mounts; the
// page's own first check takes its answer instead of asking again, and cancelling the page's
// check cancels that request.
import { afterEach, describe, expect, it, vi } from 'vitest';

const calls = vi.hoisted(() => ({
  signals: [] as AbortSignal[],
  answers: [] as Array<(value: unknown) => void>,
}));

vi.mock('@/session/session-calls', () => ({
  resumeSession: (signal: AbortSignal) => {
    calls.signals.push(signal);
    return new Promise((resolve, reject) => {
      calls.answers.push(resolve);
      signal.addEventListener('abort', () => reject(new Error('aborted')));
    });
  },
  signOutAdmin: vi.fn(),
}));

const { startSessionCheck } = await import('./early-session-check');
const { loginWindowServices } = await import('./login-window-services');
const session = { token: 't', user: { id: 1 } };

afterEach(() => {
  calls.signals.length = 0;
  calls.answers.length = 0;
});

describe('the start-up session check', () => {
  it('is answered once: the page adopts the early request, later checks ask anew', async () => {
    startSessionCheck();
    expect(calls.signals).toHaveLength(1);
    const first = loginWindowServices.resumeSession(new AbortController().signal);
    expect(calls.signals).toHaveLength(1);
    calls.answers[0]?.(session);
    await expect(first).resolves.toEqual(session);

    void loginWindowServices.resumeSession(new AbortController().signal).catch(() => undefined);
    expect(calls.signals).toHaveLength(2);
  });

  it.each([
    ['aborted before it adopts the request', true],
    ['aborted while it waits', false],
  ])("cancels the early request when the page's check is %s", async (_case, early) => {
    startSessionCheck();
    const page = new AbortController();
    if (early) page.abort();
    const check = loginWindowServices.resumeSession(page.signal);
    if (!early) page.abort();
    expect(calls.signals[0]?.aborted).toBe(true);
    await expect(check).rejects.toThrow('aborted');
  });
});
