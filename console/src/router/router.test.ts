import { describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({
  closeHandlers: [] as Array<(event: { preventDefault(): void }) => void>,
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

describe('the router module', () => {
  it("starts at the window's hash path and installs nothing else when it loads", async () => {
    window.location.hash = '#/home';
    const { appRouter } = await import('./router');
    expect(appRouter.state.location.pathname).toBe('/home');
    // The close guard is the start-up's step, not an import's.
    expect(shell.closeHandlers).toEqual([]);
  });
});
