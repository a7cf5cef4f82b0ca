import { act, cleanup, render } from '@testing-library/react';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { clearSession, setSession } from '@/session/session-store';
import type { CommunicationCapabilities } from './communication-calls';
import { FLUSH_DELAY_MS } from './cache-handler';
import type { RealtimeHub } from './hub';
import { AdminRealtimeProvider, createAdminRealtimeHub, useAdminRealtime } from './provider';
import { FakeEnvironment, flush } from './testing/fake-environment';
import { frame, notification, systemErrorFrame } from './testing/frames';

const capabilities = vi.hoisted(() => ({
  mode: 'ACTIVE' as 'ACTIVE' | 'DISABLED',
  calls: 0,
}));
vi.mock('./communication-calls', async (original) => ({
  ...(await original<typeof import('./communication-calls')>()),
  fetchCommunicationCapabilities: async (): Promise<CommunicationCapabilities> => {
    capabilities.calls += 1;
    // A reply takes a moment, as over the network, so a dropped cache entry is seen.
    await new Promise((resolve) => setTimeout(resolve, 10));
    return { mode: capabilities.mode };
  },
}));

const ALL = ['communication-center.read', 'notification-center.read'];

beforeEach(() => {
  vi.useFakeTimers();
  capabilities.mode = 'ACTIVE';
  capabilities.calls = 0;
});
afterEach(() => {
  cleanup();
  clearSession();
  resetPermissions();
  vi.useRealTimers();
});

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    await flush();
  });
}

async function mount({ windowLabel = 'main' as string | null, permissions = ALL } = {}) {
  setSession('token', { id: 7 });
  setPermissions(permissions);
  const env = new FakeEnvironment();
  const hub: RealtimeHub = createAdminRealtimeHub(env);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <AdminRealtimeProvider hub={hub} windowLabel={windowLabel}>
        <span />
      </AdminRealtimeProvider>
    </QueryClientProvider>,
  );
  await settle(0);
  await settle(20);
  const connect = async () => {
    await act(() => env.answerTicket());
    act(() => env.lastSocket.open());
  };
  return { env, hub, client, connect, status: () => hub.getConnectionSnapshot().status };
}

describe('AdminRealtimeProvider', () => {
  it('connects the admin window with a session and the communication permission', async () => {
    const { env, hub, connect, status } = await mount();
    expect(hub.getConnectionSnapshot().identityKey).toBe('ADMIN:7');
    await connect();
    expect(status()).toBe('CONNECTED');
    expect(env.tickets).toHaveLength(1);
  });

  it.each([
    ['the sign-in window', { windowLabel: 'login' }],
    ['a window without a label', { windowLabel: null }],
    ['an operator without the communication permission', { permissions: ['notification-center.read'] }],
  ])('never connects %s', async (_name, options) => {
    const { env, status } = await mount(options);
    await settle(60_000);
    expect(env.tickets).toHaveLength(0);
    expect(status()).toBe('IDLE');
  });

  it('recovers from a disabled frame once the next capabilities fetch says ACTIVE', async () => {
    const { env, connect, status } = await mount();
    await connect();
    act(() =>
      env.lastSocket.deliver(systemErrorFrame('COMMUNICATION_MODULE_DISABLED', false, '通信模块已停用')),
    );
    expect(status()).toBe('DISABLED');
    const callsBefore = capabilities.calls;
    await settle(30_010);
    expect(capabilities.calls).toBeGreaterThan(callsBefore);
    expect(status()).toBe('CONNECTING');
    expect(env.tickets).toHaveLength(2);
  });

  it('polls every 30 s while the capabilities say DISABLED, and reconnects when they turn ACTIVE', async () => {
    capabilities.mode = 'DISABLED';
    const { env, status } = await mount();
    expect(status()).toBe('DISABLED');
    const callsBefore = capabilities.calls;
    await settle(30_010);
    expect(capabilities.calls).toBe(callsBefore + 1);
    capabilities.mode = 'ACTIVE';
    await settle(30_010);
    expect(status()).toBe('CONNECTING');
    expect(env.tickets).toHaveLength(1);
  });

  it('keeps the store and the backoff through a sync request', async () => {
    const { env, hub, connect } = await mount();
    await connect();
    act(() => env.lastSocket.deliver(frame('notification.created', notification())));
    act(() => env.lastSocket.deliver(systemErrorFrame('REALTIME_SYNC_REQUIRED', true)));
    await settle(FLUSH_DELAY_MS + 10);
    expect(env.tickets).toHaveLength(1);
    expect(hub.getSnapshot().stats.receivedEvents).toBe(2);
    expect(hub.getSnapshot().latestNotification?.notificationId).toBe('PERSONAL:n-1');
    act(() => env.advance(1000));
    expect(env.tickets).toHaveLength(2);
  });

  it('stops the channel when it unmounts', async () => {
    const { hub, connect, status } = await mount();
    await connect();
    cleanup();
    expect(status()).toBe('IDLE');
    expect(hub.getConnectionSnapshot().identityKey).toBeNull();
  });
});

describe('useAdminRealtime', () => {
  it('fails outside the provider', () => {
    function Probe() {
      useAdminRealtime();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow('useAdminRealtime 必须在 AdminRealtimeProvider 内使用');
  });
});
