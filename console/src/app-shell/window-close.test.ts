import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellWindow } from '@/shell/window';

const shell = vi.hoisted(() => ({
  label: 'main',
  closeHandlers: [] as Array<(event: { preventDefault(): void }) => void>,
  minimize: vi.fn(() => Promise.resolve()),
  invoke: vi.fn((_cmd: string) => Promise.resolve()),
}));

vi.mock('@/shell/window', () => ({
  getCurrentWindow: () =>
    ({
      label: shell.label,
      minimize: shell.minimize,
      onCloseRequested: (handler: (event: { preventDefault(): void }) => void) => {
        shell.closeHandlers.push(handler);
        return Promise.resolve(() => undefined);
      },
    }) as unknown as ShellWindow,
}));
vi.mock('@/shell/invoke', () => ({ invoke: shell.invoke, isShell: () => true }));

/** Sends a close request from the window manager; true when it was cancelled. */
function requestClose(): boolean {
  let cancelled = false;
  for (const handler of shell.closeHandlers) handler({ preventDefault: () => (cancelled = true) });
  return cancelled;
}

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  shell.label = 'main';
  shell.closeHandlers.length = 0;
  shell.minimize.mockClear();
  shell.invoke.mockClear();
});
afterEach(() => vi.restoreAllMocks());

describe('remembered close behaviour', () => {
  it.each([
    [null, 'exit'],
    ['minimize', 'minimize'],
    ['exit', 'exit'],
    ['', 'exit'],
    ['Minimize', 'exit'],
    [' minimize', 'exit'],
  ])('stored %j reads as %s', async (stored, expected) => {
    const { readCloseBehavior, closeBehaviorStorageKey } = await import('./window-close');
    if (stored !== null) localStorage.setItem(closeBehaviorStorageKey, stored);
    expect(readCloseBehavior()).toBe(expected);
  });

  it('survives a restart once saved', async () => {
    const first = await import('./window-close');
    first.saveCloseBehavior('minimize');
    vi.resetModules();
    const second = await import('./window-close');
    expect(second.readCloseBehavior()).toBe('minimize');
  });
});

describe('close requests', () => {
  it('routes to the innermost interceptor and lets the close through when none is left in another window', async () => {
    shell.label = 'preview';
    const { interceptWindowClose, installWindowCloseGuard } = await import('./window-close');
    installWindowCloseGuard();
    const outer = vi.fn();
    const inner = vi.fn();
    const releaseOuter = interceptWindowClose(outer);
    const releaseInner = interceptWindowClose(inner);

    expect(requestClose()).toBe(true);
    expect([outer.mock.calls.length, inner.mock.calls.length]).toEqual([0, 1]);
    releaseInner();
    expect(requestClose()).toBe(true);
    expect(outer).toHaveBeenCalledTimes(1);
    releaseOuter();
    expect(requestClose()).toBe(false);
    expect(shell.closeHandlers).toHaveLength(1);
  });

  it.each([
    ['main', 'minimize', 'minimise', 1, []],
    ['main', null, 'exit through exit_app', 0, [['exit_app']]],
    ['login', null, 'exit through exit_app', 0, [['exit_app']]],
    ['login', 'minimize', 'exit: the choice is the admin window’s', 0, [['exit_app']]],
  ])(
    'in %s with no page handling it a close (remembered %j) does what closing means: %s',
    async (label, stored, _meaning, minimized, invoked) => {
      shell.label = label;
      const { installWindowCloseGuard, closeBehaviorStorageKey } = await import('./window-close');
      if (stored) localStorage.setItem(closeBehaviorStorageKey, stored);
      installWindowCloseGuard();
      expect(requestClose()).toBe(true);
      expect(shell.minimize).toHaveBeenCalledTimes(minimized);
      expect(shell.invoke.mock.calls).toEqual(invoked);
    },
  );

  it('in main hands close requests to the shell while it is mounted, and guards again after', async () => {
    const { installWindowCloseGuard, interceptWindowClose } = await import('./window-close');
    installWindowCloseGuard();
    const openDialog = vi.fn();
    const release = interceptWindowClose(openDialog);
    expect(requestClose()).toBe(true);
    expect(openDialog).toHaveBeenCalledTimes(1);
    expect(shell.invoke).not.toHaveBeenCalled();
    release();
    expect(requestClose()).toBe(true);
    expect(shell.invoke).toHaveBeenCalledWith('exit_app');
  });

  it('reports a failed fallback step', async () => {
    shell.invoke.mockRejectedValueOnce(new Error('gone'));
    const { installWindowCloseGuard } = await import('./window-close');
    const onError = vi.fn();
    installWindowCloseGuard({ onError });
    requestClose();
    await vi.waitFor(() => expect(onError).toHaveBeenCalledWith('main', 'exit', expect.any(Error)));
  });
});
