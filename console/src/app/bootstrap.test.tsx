import { act, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConsoleWindowEntry } from './bootstrap';
import type { FakeShell } from './testing/fake-shell';

const startUp = vi.hoisted(() => ({
  steps: [] as string[],
  invoke: vi.fn((_command: string) => Promise.resolve()),
  shell: undefined as FakeShell | undefined,
}));

// Mocked modules outlive vi.resetModules, so they keep the fake shell they were made with.
async function theFakeShell(): Promise<FakeShell> {
  startUp.shell ??= (await import('./testing/fake-shell')).fakeShell;
  return startUp.shell;
}
vi.mock('@/shell/event', async () => (await theFakeShell()).eventModule);
vi.mock('@/shell/window', async () => (await theFakeShell()).windowModule);
vi.mock('@/shell/invoke', () => ({ invoke: startUp.invoke, isShell: () => true }));
vi.mock('@/theme/theme-store', () => ({
  initThemeStore: () => startUp.steps.push('theme'),
}));

// Each case is a fresh page: the start-up installs its pieces once per page.
async function freshPage() {
  vi.resetModules();
  const fakeShell = await theFakeShell();
  fakeShell.reset();
  const bootstrap = await import('./bootstrap');
  const { sessionBridgeEvents } = await import('./session-bridge');
  // The probe page uses this page's own modules, fresh like the start-up's.
  const { createElement } = await import('react');
  const { QueryClientProvider, useQueryClient } = await import('@tanstack/react-query');
  const { adminQueryClient } = await import('./query-client');
  const { installMainSessionBridge, mainWindowSessionParts } = await import('./main-session-bridge');
  const { getSessionPort } = await import('@/api/session-port');
  const { sessionStorePort } = await import('@/session/session-store');
  function Probe() {
    const client = useQueryClient();
    startUp.steps.push(
      client === adminQueryClient ? 'render with the admin cache' : 'render with another cache',
    );
    if (fakeShell.listenersOf('main', 'quvo:admin-session-established') > 0)
      startUp.steps.push('bridge was ready');
    if (getSessionPort() === sessionStorePort) startUp.steps.push('the client reads the session store');
    return createElement('p', null, '页面');
  }
  // As the admin window's entry brings them; in the sign-in window the bridge does nothing.
  const entry = (): ConsoleWindowEntry => ({
    content: createElement(QueryClientProvider, { client: adminQueryClient }, createElement(Probe)),
    installSessionBridge: installMainSessionBridge,
    session: mainWindowSessionParts,
    preloadPages: () => {
      startUp.steps.push('preload');
      return Promise.reject(new Error('a page failed to download'));
    },
  });
  return { fakeShell, ...bootstrap, sessionBridgeEvents, entry };
}

let container: HTMLElement;

beforeEach(() => {
  startUp.steps.length = 0;
  startUp.invoke.mockClear();
  localStorage.clear();
  container = document.createElement('div');
  container.id = 'root';
  document.body.append(container);
});

afterEach(() => {
  vi.useRealTimers();
  container.remove();
});

describe('bootstrapConsole', () => {
  it('in the admin window: theme, bridge, render, then every page 300 ms later', async () => {
    const { fakeShell, bootstrapConsole, PAGE_PRELOAD_DELAY_MS, sessionBridgeEvents, entry } =
      await freshPage();
    vi.useFakeTimers();
    fakeShell.currentLabel = 'main';
    let root: Awaited<ReturnType<typeof bootstrapConsole>> | undefined;
    await act(async () => {
      root = await bootstrapConsole(entry(), container);
    });
    expect(fakeShell.listenersOf('main', sessionBridgeEvents.established)).toBe(1);
    expect(fakeShell.sent.map((sent) => sent.event)).toEqual([sessionBridgeEvents.ready]);
    expect(screen.getByText('页面')).toBeInTheDocument();
    expect(container.querySelector('[data-slot="global-message-host"]')).not.toBeNull();
    expect(startUp.steps[0]).toBe('theme');
    expect(startUp.steps).toContain('render with the admin cache');
    expect(startUp.steps).toContain('bridge was ready');
    expect(startUp.steps).toContain('the client reads the session store');
    expect(startUp.steps).not.toContain('preload');

    await act(() => vi.advanceTimersByTimeAsync(PAGE_PRELOAD_DELAY_MS - 1));
    expect(startUp.steps).not.toContain('preload');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(startUp.steps.at(-1)).toBe('preload');

    // The kit's own toasts reach this window's bus.
    const { messageBus } = await import('@/messages/message-bus');
    const { kitToasts } = await import('@/lib/kit-toasts');
    const success = vi.spyOn(messageBus, 'success').mockReturnValue(0);
    kitToasts().success('已复制');
    expect(success).toHaveBeenCalledWith('已复制');
    act(() => root?.unmount());
  });

  it('in the sign-in window: no bridge and no preload', async () => {
    const { fakeShell, bootstrapConsole, sessionBridgeEvents, entry } = await freshPage();
    vi.useFakeTimers();
    let root: Awaited<ReturnType<typeof bootstrapConsole>> | undefined;
    await act(async () => {
      root = await bootstrapConsole(entry(), container);
    });
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(fakeShell.sent).toEqual([]);
    expect(fakeShell.listenersOf('login', sessionBridgeEvents.established)).toBe(0);
    expect(startUp.steps).toContain('the client reads the session store');
    expect(startUp.steps).not.toContain('preload');
    act(() => root?.unmount());
  });

  it('importing the start-up guards nothing and installs no session store', async () => {
    const { fakeShell } = await freshPage();
    const { getSessionPort } = await import('@/api/session-port');
    const { sessionStorePort } = await import('@/session/session-store');
    expect(getSessionPort()).not.toBe(sessionStorePort);
    expect(fakeShell.requestClose('login')).toBe(false);
    expect(fakeShell.requestClose('main')).toBe(false);
  });

  // No page handles the close yet here: the probe page renders no shell and no sign-in form.
  it.each([
    ['main', null, 'exit_app'],
    ['main', 'minimize', 'main.minimize'],
    ['login', null, 'exit_app'],
    ['login', 'minimize', 'exit_app'],
  ])('in %s (remembered %j) a close before any page handles it becomes %s', async (label, stored, step) => {
    const { fakeShell, bootstrapConsole, entry } = await freshPage();
    fakeShell.currentLabel = label;
    if (stored) localStorage.setItem('quvo-admin-main-window-close-behavior', stored);
    let root: Awaited<ReturnType<typeof bootstrapConsole>> | undefined;
    await act(async () => {
      root = await bootstrapConsole(entry(), container);
    });
    expect(fakeShell.requestClose(label)).toBe(true);
    await vi.waitFor(() =>
      expect([...startUp.invoke.mock.calls.map(([command]) => command), ...fakeShell.log]).toContain(step),
    );
    act(() => root?.unmount());
  });
});
