import { act, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { messageBus } from '@/messages/message-bus';
import { kitToasts } from '@/lib/kit-toasts';
import { useQueryClient } from '@tanstack/react-query';
import { bootstrapConsole, PAGE_PRELOAD_DELAY_MS, type ConsoleWindowEntry } from './bootstrap';
import { adminQueryClient } from './query-client';
import { sessionBridgeEvents } from './session-bridge';
import { fakeShell } from './testing/fake-shell';

const startUp = vi.hoisted(() => ({ steps: [] as string[] }));

vi.mock('@/shell/event', async () => (await import('./testing/fake-shell')).fakeShell.eventModule);
vi.mock('@/shell/window', async () => (await import('./testing/fake-shell')).fakeShell.windowModule);
vi.mock('@/theme/theme-store', () => ({
  initThemeStore: () => startUp.steps.push('theme'),
}));

function Probe() {
  const client = useQueryClient();
  startUp.steps.push(
    client === adminQueryClient ? 'render with the admin cache' : 'render with another cache',
  );
  if (fakeShell.listenersOf('main', 'quvo:admin-session-established') > 0)
    startUp.steps.push('bridge was ready');
  return <p>页面</p>;
}

const entry = (): ConsoleWindowEntry => ({
  content: <Probe />,
  sendEarly: () => startUp.steps.push('early requests'),
  preloadPages: () => {
    startUp.steps.push('preload');
    return Promise.reject(new Error('a page failed to download'));
  },
});

let container: HTMLElement;

beforeEach(() => {
  startUp.steps.length = 0;
  fakeShell.reset();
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
    expect(startUp.steps.slice(0, 2)).toEqual(['theme', 'early requests']);
    expect(startUp.steps).toContain('render with the admin cache');
    expect(startUp.steps).toContain('bridge was ready');
    expect(startUp.steps).not.toContain('preload');

    await act(() => vi.advanceTimersByTimeAsync(PAGE_PRELOAD_DELAY_MS - 1));
    expect(startUp.steps).not.toContain('preload');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(startUp.steps.at(-1)).toBe('preload');

    // The kit's own toasts reach this window's bus.
    const success = vi.spyOn(messageBus, 'success').mockReturnValue(0);
    kitToasts().success('已复制');
    expect(success).toHaveBeenCalledWith('已复制');
    act(() => root?.unmount());
  });

  it('in the sign-in window: no bridge and no preload', async () => {
    vi.useFakeTimers();
    let root: Awaited<ReturnType<typeof bootstrapConsole>> | undefined;
    await act(async () => {
      root = await bootstrapConsole(entry(), container);
    });
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(fakeShell.sent).toEqual([]);
    expect(fakeShell.listenersOf('login', sessionBridgeEvents.established)).toBe(0);
    expect(startUp.steps).not.toContain('preload');
    act(() => root?.unmount());
  });
});
