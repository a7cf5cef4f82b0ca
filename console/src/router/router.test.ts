import { describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({
  closeHandlers: [] as Array<(event: { preventDefault(): void }) => void>,
  invoke: vi.fn((_cmd: string) => Promise.resolve()),
}));
vi.mock('@/shell/window', () => ({
  getCurrentWindow: () => ({
    label: 'main',
    onCloseRequested: async (handler: (event: { preventDefault(): void }) => void) => {
      shell.closeHandlers.push(handler);
      return () => undefined;
    },
  }),
  getWindowByLabel: async () => null,
}));
vi.mock('@/shell/invoke', () => ({ invoke: shell.invoke, isShell: () => true }));

describe('admin window start-up', () => {
  it('guards the window against closing as soon as the router exists, before any shell mounts', async () => {
    window.location.hash = '#/home';
    const { appRouter } = await import('./router');
    expect(appRouter.state.location.pathname).toBe('/home');

    let cancelled = false;
    for (const handler of shell.closeHandlers) handler({ preventDefault: () => (cancelled = true) });
    expect(cancelled).toBe(true);
    // Nothing remembered yet: the close exits through the shell instead of destroying the window.
    expect(shell.invoke).toHaveBeenCalledWith('exit_app');
  });
});
