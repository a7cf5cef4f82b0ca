import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import { adminQueryClient } from '@/app/query-client';
import { subscribeMessages, type GlobalMessage } from '@/messages/message-bus';
import { getPermissionState, resetPermissions, setPermissions } from '@/permissions/permission-store';
import { AdminRealtimeProvider } from '@/realtime/provider';
import { clearSession, getSession, setSession, type AdminUser } from '@/session/session-store';
import { closeBehaviorStorageKey } from './window-close';
import { AdminShell } from './AdminShell';

const shell = vi.hoisted(() => {
  // Registered once per page by the close-request router, so kept across tests.
  const closeHandlers: Array<(event: { preventDefault(): void }) => void> = [];
  const resizeHandlers: Array<() => void> = [];
  const state = { maximized: false };
  return {
    state,
    closeHandlers,
    resizeHandlers,
    window: {
      label: 'main',
      minimize: vi.fn(() => Promise.resolve()),
      toggleMaximize: vi.fn(async () => {
        state.maximized = !state.maximized;
      }),
      isMaximized: vi.fn(async () => state.maximized),
      startDragging: vi.fn(() => Promise.resolve()),
      onCloseRequested: vi.fn(async (handler: (event: { preventDefault(): void }) => void) => {
        closeHandlers.push(handler);
        return () => closeHandlers.splice(closeHandlers.indexOf(handler), 1);
      }),
      onResized: vi.fn(async (handler: () => void) => {
        resizeHandlers.push(handler);
        return () => resizeHandlers.splice(resizeHandlers.indexOf(handler), 1);
      }),
    },
    invoke: vi.fn((_cmd: string) => Promise.resolve()),
  };
});
vi.mock('@/shell/window', () => ({ getCurrentWindow: () => shell.window }));
vi.mock('@/shell/invoke', () => ({ invoke: shell.invoke, isShell: () => true }));

// The header's activity centre reads over HTTP; here its calls never answer, so the shell
// calls stay the only native ones.
vi.mock('@/realtime/notification-calls', () => ({ listNotifications: () => new Promise(() => undefined) }));
vi.mock('@/realtime/communication-calls', () => ({
  fetchCommunicationCapabilities: () => new Promise(() => undefined),
  fetchQueueSummary: () => new Promise(() => undefined),
  pendingCount: () => 0,
}));

const bridge = vi.hoisted(() => ({
  signOutAdmin: vi.fn(),
  returnToLoginWindow: vi.fn(),
  refreshCurrentUser: vi.fn(),
}));
vi.mock('@/app/session-bridge', () => bridge);

const admin: AdminUser = {
  id: 3,
  email: 'ops@quvo.local',
  firstname: '晓',
  lastname: '王',
  roles: [{ code: 'operations' }],
};

let messages: GlobalMessage[];
let stopMessages: () => void;

beforeEach(() => {
  localStorage.clear();
  shell.state.maximized = false;
  shell.resizeHandlers.length = 0;
  vi.clearAllMocks();
  bridge.signOutAdmin.mockImplementation(async () => clearSession());
  bridge.returnToLoginWindow.mockResolvedValue(undefined);
  bridge.refreshCurrentUser.mockResolvedValue(admin);
  messages = [];
  stopMessages = subscribeMessages((message) => messages.push(message));
});
afterEach(() => {
  // Unmount before the stores reset, so nothing starts loading again in between.
  cleanup();
  stopMessages();
  clearSession();
  resetPermissions();
  delete document.documentElement.dataset.windowSurface;
  delete document.documentElement.dataset.windowMaximized;
});

async function mountShell(user: AdminUser = admin) {
  setSession('token', user);
  setPermissions(['*']);
  let result!: ReturnType<typeof render>;
  await act(async () => {
    result = render(
      <QueryClientProvider client={adminQueryClient}>
        <MemoryRouter initialEntries={['/home']}>
          <Routes>
            <Route
              element={
                getSession() ? (
                  <AdminRealtimeProvider windowLabel={null}>
                    <AdminShell />
                  </AdminRealtimeProvider>
                ) : (
                  <p>no session</p>
                )
              }
            >
              <Route path="/home" element={<p>home page</p>} />
            </Route>
          </Routes>
        </MemoryRouter>
      </QueryClientProvider>,
    );
  });
  return result;
}

function requestCloseFromWindowManager(): boolean {
  let cancelled = false;
  act(() => {
    for (const handler of [...shell.closeHandlers]) handler({ preventDefault: () => (cancelled = true) });
  });
  return cancelled;
}

describe('admin shell', () => {
  it('frames the page with the header, breadcrumb and content area', async () => {
    await mountShell();
    expect(screen.getByRole('region', { name: '页面内容' })).toHaveTextContent('home page');
    expect(screen.getByRole('navigation', { name: '面包屑' })).toHaveTextContent('首页');
    expect(screen.getByRole('button', { name: '打开账号菜单，当前账号：晓 王' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '切换管理菜单' })).toBeInTheDocument();
  });

  it('keeps the surface attributes in step with the window and removes them at unmount', async () => {
    const view = await mountShell();
    const root = document.documentElement;
    expect([root.dataset.windowSurface, root.dataset.windowMaximized]).toEqual(['admin', 'false']);

    await userEvent.click(screen.getByRole('button', { name: '最大化主窗口' }));
    expect(await screen.findByRole('button', { name: '还原主窗口' })).toBeInTheDocument();
    expect(root.dataset.windowMaximized).toBe('true');

    // Restored by the window manager: picked up on the next resize.
    shell.state.maximized = false;
    await act(async () => shell.resizeHandlers.forEach((handler) => handler()));
    expect(root.dataset.windowMaximized).toBe('false');

    await userEvent.click(screen.getByRole('button', { name: '最小化主窗口' }));
    expect(shell.window.minimize).toHaveBeenCalledTimes(1);

    view.unmount();
    expect(root.dataset.windowSurface).toBeUndefined();
    expect(root.dataset.windowMaximized).toBeUndefined();
  });

  it('reports a failed maximise toggle', async () => {
    shell.window.toggleMaximize.mockRejectedValueOnce(new Error('no'));
    await mountShell();
    await userEvent.click(screen.getByRole('button', { name: '最大化主窗口' }));
    await vi.waitFor(() =>
      expect(messages.map((message) => message.content)).toEqual(['无法切换窗口显示模式']),
    );
  });

  it('asks on the first close and exits through exit_app when exit is chosen', async () => {
    await mountShell();
    await userEvent.click(screen.getByRole('button', { name: '关闭主窗口' }));
    const dialog = screen.getByRole('alertdialog', { name: '关闭主窗口？' });
    expect(within(dialog).getByRole('checkbox', { name: /关闭时最小化到后台/ })).not.toBeChecked();
    await userEvent.click(within(dialog).getByRole('button', { name: '退出应用' }));
    expect(shell.invoke).toHaveBeenCalledWith('exit_app');
    expect(localStorage.getItem(closeBehaviorStorageKey)).toBe('exit');
    expect(shell.window.minimize).not.toHaveBeenCalled();
  });

  it('opens the dialog for a window-manager close, remembers minimise and offers it next time', async () => {
    await mountShell();
    expect(requestCloseFromWindowManager()).toBe(true);
    const dialog = screen.getByRole('alertdialog', { name: '关闭主窗口？' });
    await userEvent.click(within(dialog).getByRole('checkbox', { name: /关闭时最小化到后台/ }));
    await userEvent.click(within(dialog).getByRole('button', { name: '最小化到后台' }));
    expect(shell.window.minimize).toHaveBeenCalledTimes(1);
    expect(shell.invoke).not.toHaveBeenCalledWith('exit_app');
    expect(localStorage.getItem(closeBehaviorStorageKey)).toBe('minimize');

    requestCloseFromWindowManager();
    const again = screen.getByRole('alertdialog', { name: '关闭主窗口？' });
    expect(within(again).getByRole('checkbox', { name: /关闭时最小化到后台/ })).toBeChecked();
    await userEvent.click(within(again).getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(shell.window.minimize).toHaveBeenCalledTimes(1);
  });

  it('signs out once, resets permissions and returns to the sign-in window', async () => {
    let finishSignOut!: () => void;
    bridge.signOutAdmin.mockImplementation(
      () =>
        new Promise<void>((resolve) => {
          finishSignOut = () => {
            clearSession();
            resolve();
          };
        }),
    );
    await mountShell();
    await userEvent.click(screen.getByRole('button', { name: '打开账号菜单，当前账号：晓 王' }));
    await userEvent.click(screen.getByRole('menuitem', { name: '退出登录' }));
    const dialog = screen.getByRole('alertdialog', { name: '确认退出登录？' });
    await userEvent.click(within(dialog).getByRole('button', { name: '退出登录' }));
    expect(within(dialog).getByRole('button', { name: '正在退出…' })).toBeDisabled();
    expect(within(dialog).getByRole('button', { name: '取消' })).toBeDisabled();

    await act(async () => finishSignOut());
    expect(bridge.signOutAdmin).toHaveBeenCalledTimes(1);
    expect(bridge.returnToLoginWindow).toHaveBeenCalledWith();
    expect(getPermissionState().status).not.toBe('ready');
    expect(messages).toEqual([]);
  });

  it('completes a user handed over without roles, warning when that fails', async () => {
    bridge.refreshCurrentUser.mockRejectedValueOnce(new Error('offline'));
    await mountShell({ id: 4, username: 'night-shift' });
    expect(bridge.refreshCurrentUser).toHaveBeenCalledTimes(1);
    expect(messages.map((message) => [message.type, message.content])).toEqual([
      ['warning', '无法读取当前管理员岗位，请重新登录后重试'],
    ]);
    expect(screen.getByRole('button', { name: '打开账号菜单，当前账号：night-shift' })).toBeInTheDocument();
  });
});
