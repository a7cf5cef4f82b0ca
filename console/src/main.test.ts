// The page script picks the window's entry; in the sign-in window the form's requests leave
// first, and the page starts only once they are out, so that it adopts them.
import { afterEach, describe, expect, it, vi } from 'vitest';

const started = vi.hoisted(() => ({ order: [] as string[] }));

async function runPageScript(hash: string, requestsArrive: Promise<void>) {
  vi.resetModules();
  vi.doMock('@/app/sign-in-requests', async () => {
    await requestsArrive;
    return { sendSignInRequests: () => started.order.push('requests') };
  });
  vi.doMock('@/app/sign-in-entry', () => ({ startSignInWindow: () => started.order.push('sign-in page') }));
  vi.doMock('@/app/admin-entry', () => ({ startAdminWindow: () => started.order.push('admin window') }));
  window.location.hash = hash;
  await import('./main');
}

afterEach(() => {
  started.order.length = 0;
  window.location.hash = '';
});

describe('the page script', () => {
  it('sends the sign-in requests before the sign-in page starts, even when the page arrives first', async () => {
    let arrive!: () => void;
    await runPageScript('#/login', new Promise((resolve) => (arrive = resolve)));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(started.order).toEqual([]);
    arrive();
    await vi.waitFor(() => expect(started.order).toEqual(['requests', 'sign-in page']));
  });

  it('sends nothing early in the admin window', async () => {
    await runPageScript('#/home', Promise.resolve());
    await vi.waitFor(() => expect(started.order).toEqual(['admin window']));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(started.order).toEqual(['admin window']);
  });
});
