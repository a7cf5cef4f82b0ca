// The page script picks the window's entry; in the sign-in window the form's requests leave
// with the script itself, before the page's code is asked for, and the page adopts them.
import { afterEach, describe, expect, it, vi } from 'vitest';

const started = vi.hoisted(() => ({ order: [] as string[] }));

async function runPageScript(hash: string, signInPageArrives: Promise<void>) {
  vi.resetModules();
  vi.doMock('@/app/sign-in-requests', () => ({
    sendSignInRequests: () => started.order.push('requests'),
  }));
  vi.doMock('@/app/sign-in-entry', async () => {
    started.order.push('sign-in page asked for');
    await signInPageArrives;
    return { startSignInWindow: () => started.order.push('sign-in page') };
  });
  vi.doMock('@/app/admin-entry', () => ({ startAdminWindow: () => started.order.push('admin window') }));
  window.location.hash = hash;
  await import('./main');
}

afterEach(() => {
  started.order.length = 0;
  window.location.hash = '';
});

describe('the page script', () => {
  it('sends the sign-in requests before the sign-in page is asked for, and starts the page once it arrives', async () => {
    let arrive!: () => void;
    await runPageScript('#/login', new Promise((resolve) => (arrive = resolve)));
    await vi.waitFor(() => expect(started.order).toEqual(['requests', 'sign-in page asked for']));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(started.order).toEqual(['requests', 'sign-in page asked for']);
    arrive();
    await vi.waitFor(() =>
      expect(started.order).toEqual(['requests', 'sign-in page asked for', 'sign-in page']),
    );
  });

  it('sends nothing early in the admin window', async () => {
    await runPageScript('#/home', Promise.resolve());
    await vi.waitFor(() => expect(started.order).toEqual(['admin window']));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(started.order).toEqual(['admin window']);
  });
});
