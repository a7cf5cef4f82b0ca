import { afterEach, describe, expect, it, vi } from 'vitest';
import { clearSession, setSession } from '@/session/session-store';
import { deferConsoleFonts } from './deferred-fonts';

let visibility: DocumentVisibilityState = 'hidden';
vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);

afterEach(() => {
  clearSession();
  visibility = 'hidden';
});

describe('the admin window typeface', () => {
  it('waits while the window is hidden without a session, then loads once with the session', () => {
    const load = vi.fn(() => Promise.resolve());
    const stop = deferConsoleFonts(load);
    expect(load).not.toHaveBeenCalled();
    setSession('t', { id: 1 });
    setSession('t2', { id: 1 });
    expect(load).toHaveBeenCalledTimes(1);
    stop();
  });

  it('loads at once when the window is shown at start (a reload of the shown window)', () => {
    visibility = 'visible';
    const load = vi.fn(() => Promise.resolve());
    const stop = deferConsoleFonts(load);
    expect(load).toHaveBeenCalledTimes(1);
    stop();
  });

  it('loads when the hidden window is shown', () => {
    const load = vi.fn(() => Promise.resolve());
    const stop = deferConsoleFonts(load);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(load).not.toHaveBeenCalled();
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(load).toHaveBeenCalledTimes(1);
    stop();
  });
});
