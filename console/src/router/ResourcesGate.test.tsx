import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { getPermissionState, resetPermissions } from '@/permissions/permission-store';
import { clearSession, getSession, setSession } from '@/session/session-store';
import { ResourcesGate } from './ResourcesGate';
import { SessionGate } from './SessionGate';

const bridge = vi.hoisted(() => ({
  signOutAdmin: vi.fn(),
  returnToLoginWindow: vi.fn(),
}));
vi.mock('@/app/session-bridge', () => bridge);

let server: ScriptedServer;
let stop: () => void;
let permissionsOk: boolean;
let dictionariesOk: boolean;

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  setSession('token', { id: 1, username: 'ops' });
  permissionsOk = true;
  dictionariesOk = true;
  server.handle((request) => {
    if (request.url.pathname === '/esports/v1/operators/me/permissions') {
      return permissionsOk
        ? json({ data: ['order.read'] })
        : json({ error: { code: 'FORBIDDEN', message: '权限服务暂不可用' } }, 403);
    }
    return dictionariesOk
      ? json({ data: { dictionaries: [] } })
      : json({ error: { code: 'BROKEN', message: '字典服务异常' } }, 422);
  });
  vi.clearAllMocks();
  bridge.signOutAdmin.mockImplementation(async () => clearSession());
  bridge.returnToLoginWindow.mockResolvedValue(undefined);
});
afterEach(() => {
  // Unmount before the stores reset, so nothing starts loading again in between.
  cleanup();
  stop();
  clearSession();
  resetPermissions();
});

async function showGate() {
  const client = createAdminQueryClient();
  await act(async () => {
    render(
      <QueryClientProvider client={client}>
        <SessionGate>
          <ResourcesGate>
            <p>admin pages</p>
          </ResourcesGate>
        </SessionGate>
      </QueryClientProvider>,
    );
  });
  return client;
}

describe('resources gate', () => {
  it('shows the pages once permissions and dictionaries are loaded', async () => {
    await showGate();
    expect(await screen.findByText('admin pages')).toBeInTheDocument();
  });

  it('shows the permission failure and recovers through the retry', async () => {
    permissionsOk = false;
    await showGate();
    const frame = await screen.findByRole('alert');
    expect(frame).toHaveTextContent('系统资源加载失败');
    expect(frame).toHaveTextContent('权限服务暂不可用');

    permissionsOk = true;
    await userEvent.click(screen.getByRole('button', { name: '重新加载' }));
    expect(await screen.findByText('admin pages')).toBeInTheDocument();
  });

  it('shows a dictionary failure, and a retry that fails again returns to the frame', async () => {
    dictionariesOk = false;
    await showGate();
    expect(await screen.findByRole('alert')).toHaveTextContent('字典服务异常');
    await userEvent.click(screen.getByRole('button', { name: '重新加载' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('字典服务异常');
    expect(screen.queryByText('admin pages')).toBeNull();
  });

  it('signs out and returns to the sign-in window for another account', async () => {
    permissionsOk = false;
    const client = await showGate();
    await screen.findByRole('alert');
    client.setQueryData(['unrelated'], 1);
    await userEvent.click(screen.getByRole('button', { name: '使用其他账号' }));
    expect(bridge.signOutAdmin).toHaveBeenCalledTimes(1);
    expect(bridge.returnToLoginWindow).toHaveBeenCalledWith();
    expect(getSession()).toBeNull();
    expect(getPermissionState().status).toBe('idle');
    expect(client.getQueryData(['unrelated'])).toBeUndefined();
  });

  it('clears the local session even when the server sign-out fails', async () => {
    permissionsOk = false;
    bridge.signOutAdmin.mockRejectedValue(new Error('offline'));
    await showGate();
    await screen.findByRole('alert');
    await userEvent.click(screen.getByRole('button', { name: '使用其他账号' }));
    expect(getSession()).toBeNull();
    expect(bridge.returnToLoginWindow).toHaveBeenCalledTimes(1);
  });
});
