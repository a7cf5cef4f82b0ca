import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  json,
  startScriptedServer,
  type ScriptedServer,
  type SentRequest,
} from '@/api/testing/scripted-server';
import { installSessionPort } from '@/api/session-port';
import { businessSemanticsQueryKey } from '@/dictionaries/dictionary-api';
import { messageBus } from '@/messages/message-bus';
import { getPermissionState, resetPermissions, setPermissions } from '@/permissions/permission-store';
import {
  clearSession,
  getSession,
  sessionStorePort,
  setSession,
  type AdminUser,
} from '@/session/session-store';
import { installMainSessionBridge, receiveSessionBundle, restoreMainSession } from './main-session-bridge';
import { adminQueryClient } from './query-client';
import {
  handOffSession,
  installExpiryHandling,
  returnToLoginWindow,
  sessionBridgeEvents as events,
  type SessionBundle,
} from './session-bridge';
import { fakeShell } from './testing/fake-shell';

vi.mock('@/shell/event', async () => (await import('./testing/fake-shell')).fakeShell.eventModule);
vi.mock('@/shell/window', async () => (await import('./testing/fake-shell')).fakeShell.windowModule);

const operator: AdminUser = { id: 7, email: 'ops@quvo.local', roles: [{ code: 'strapi-super-admin' }] };
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The admin API as the session calls see it.
function serveAdminApi(
  server: ScriptedServer,
  overrides: Partial<Record<string, (request: SentRequest) => Response>> = {},
) {
  server.handle((request) => {
    const override = overrides[request.url.pathname];
    if (override) return override(request);
    switch (request.url.pathname) {
      case '/esports/v1/operators/me/permissions':
        return json({ data: { permissions: ['order.read', 'order.manage'] } });
      case '/admin/business-semantics/v1/dictionaries': {
        const codes = request.url.searchParams.get('codes')?.split(',') ?? [];
        return json({ data: { dictionaries: codes.map((code) => ({ code, items: [] })) } });
      }
      case '/admin/access-token':
        return json({ data: { token: 'resumed-token' } });
      case '/admin/users/me':
        return json({ data: operator });
      default:
        return json({ error: { code: 'NOT_FOUND', message: '请求的资源不存在' } }, 404);
    }
  });
}

let stopServer: () => void = () => undefined;
let server: ScriptedServer;

beforeEach(() => {
  fakeShell.reset();
  const scripted = startScriptedServer();
  server = scripted.server;
  const restorePort = installSessionPort(sessionStorePort);
  stopServer = () => {
    restorePort();
    scripted.stop();
  };
  serveAdminApi(server);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  stopServer();
  clearSession();
  resetPermissions();
  adminQueryClient.clear();
});

type AckMode = 'ack' | 'none' | 'stale' | 'stale-then-ack';

// Plays the admin window for the sign-in side: answers probes, acknowledges as told.
function playMainWindow({ probe = true, ack = 'ack' as AckMode } = {}) {
  fakeShell.onSend = ({ to, event, payload }) => {
    if (to !== 'main') return;
    if (event === events.probe && probe) fakeShell.deliver('login', events.ready);
    if (event === events.established) {
      const { transferId } = payload as SessionBundle;
      if (ack === 'stale' || ack === 'stale-then-ack') {
        fakeShell.deliver('login', events.establishedAck, '0f0e0d0c-0b0a-4909-8807-060504030201');
      }
      if (ack === 'ack' || ack === 'stale-then-ack')
        fakeShell.deliver('login', events.establishedAck, transferId);
    }
  };
}

function established(): SessionBundle[] {
  return fakeShell.sent
    .filter((sent) => sent.event === events.established)
    .map((sent) => sent.payload as SessionBundle);
}

describe('handOffSession (sign-in window)', () => {
  it('sends the whole bundle, then shows and focuses main and hides itself, in that order', async () => {
    const session = setSession('login-token', operator);
    playMainWindow({ ack: 'stale-then-ack' });
    await handOffSession(session);

    expect(fakeShell.log).toEqual(['main.show', 'main.setFocus', 'login.hide']);
    const [bundle] = established();
    expect(bundle?.transferId).toMatch(UUID);
    expect(bundle?.session).toEqual({ token: 'login-token', user: operator });
    expect(bundle?.permissions).toEqual(['order.read', 'order.manage']);
    expect(bundle?.dictionaries).toHaveLength(112);
    expect(typeof bundle?.loadedAt).toBe('number');
    // Every listener of the waits is gone again.
    expect(fakeShell.listenersOf('login', events.ready)).toBe(0);
    expect(fakeShell.listenersOf('login', events.establishedAck)).toBe(0);
  });

  it('uses a new transfer id for every attempt', async () => {
    const session = setSession('t', operator);
    playMainWindow();
    await handOffSession(session);
    await handOffSession(session);
    const [first, second] = established();
    expect(first?.transferId).not.toBe(second?.transferId);
  });

  it.each([
    ['the admin window never answers the probe', { probe: false }, '主窗口会话通道尚未就绪'],
    ['the acknowledgement is missing', { ack: 'none' as AckMode }, '主窗口会话通道尚未就绪'],
    ['only a stale acknowledgement comes', { ack: 'stale' as AckMode }, '主窗口会话通道尚未就绪'],
  ])('fails after the step time and hides main when %s', async (_label, script, message) => {
    vi.useFakeTimers();
    const session = setSession('t', operator);
    playMainWindow(script);
    const outcome = handOffSession(session).then(
      () => null,
      (error: Error) => error,
    );
    await vi.advanceTimersByTimeAsync(10_000);
    expect((await outcome)?.message).toBe(message);
    expect(fakeShell.log).toEqual(['main.hide']);
    expect(fakeShell.isVisible('main')).toBe(false);
    expect(fakeShell.isVisible('login')).toBe(true);
  });

  it('gives the transfer step its own time after a late probe answer', async () => {
    vi.useFakeTimers();
    const session = setSession('t', operator);
    playMainWindow({ probe: false, ack: 'none' });
    let settled = false;
    const outcome = handOffSession(session).finally(() => {
      settled = true;
    });
    await vi.advanceTimersByTimeAsync(4_000);
    fakeShell.deliver('login', events.ready);
    // The transfer now runs with 5 s of its own, so the acknowledgement at 8 s still counts.
    await vi.advanceTimersByTimeAsync(4_000);
    expect(settled).toBe(false);
    const [bundle] = established();
    fakeShell.deliver('login', events.establishedAck, bundle?.transferId);
    await vi.advanceTimersByTimeAsync(0);
    await outcome;
    expect(fakeShell.isVisible('main')).toBe(true);
  });

  it.each([
    [
      'another account signed in meanwhile',
      () => setSession('other', { id: '8' }),
      { code: 'ADMIN_SESSION_CHANGED', message: '登录账号已发生变化，请重试', status: 0 },
    ],
    [
      'the session vanished while the bundle loaded',
      () => clearSession(),
      { code: 'ADMIN_SESSION_UNAVAILABLE', message: '登录状态已失效，请重新登录', status: 401 },
    ],
  ])('refuses the transfer and hides main when %s', async (_label, change, expected) => {
    const session = setSession('t', operator);
    playMainWindow();
    serveAdminApi(server, {
      '/esports/v1/operators/me/permissions': () => {
        change();
        return json({ data: ['*'] });
      },
    });
    await expect(handOffSession(session)).rejects.toMatchObject(expected);
    expect(established()).toEqual([]);
    expect(fakeShell.log).toEqual(['main.hide']);
  });

  it('compares user ids as text, so a numeric and a text id of one user match', async () => {
    setSession('t', { ...operator, id: '7' });
    playMainWindow();
    await handOffSession({ token: 't', user: operator });
    expect(fakeShell.isVisible('main')).toBe(true);
  });

  it.each([
    ['before it starts', true],
    ['while it waits', false],
  ])('fails "REQUEST_ABORTED" when aborted %s, and hides main', async (_label, early) => {
    const session = setSession('t', operator);
    playMainWindow({ probe: false });
    const controller = new AbortController();
    if (early) controller.abort();
    const outcome = handOffSession(session, controller.signal);
    if (!early) setTimeout(() => controller.abort(), 0);
    await expect(outcome).rejects.toMatchObject({ code: 'REQUEST_ABORTED', message: '请求已取消' });
    expect(fakeShell.log).toEqual(['main.hide']);
    expect(fakeShell.listenersOf('login', events.ready)).toBe(0);
  });

  it('hides main when loading the bundle fails', async () => {
    const session = setSession('t', operator);
    playMainWindow();
    serveAdminApi(server, {
      '/admin/business-semantics/v1/dictionaries': () =>
        json({ error: { code: 'HTTP_500', message: '服务暂时不可用' } }, 500),
    });
    await expect(handOffSession(session)).rejects.toMatchObject({ status: 500 });
    expect(fakeShell.log).toEqual(['main.hide']);
  });

  it('does not touch any window when there is no admin window', async () => {
    fakeShell.windows.delete('main');
    await expect(handOffSession(setSession('t', operator))).rejects.toThrow('主窗口尚未创建');
    expect(fakeShell.log).toEqual([]);
  });
});

function validBundle(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    dictionaries: [{ code: 'ORDER_STATUS', items: [{ value: 'PAID', label: '已支付', selectable: true }] }],
    loadedAt: 1_765_000_000_000,
    permissions: ['order.read'],
    session: { token: 'secret-handed-token', user: operator },
    transferId: '6f1c2b9e-3d4a-4b5c-8d6e-7f8091a2b3c4',
    ...overrides,
  };
}

describe('admin window bridge', () => {
  beforeEach(async () => {
    fakeShell.currentLabel = 'main';
    await installMainSessionBridge();
  });

  it('announces itself to the sign-in window and answers every probe', async () => {
    const readies = () => fakeShell.sent.filter((sent) => sent.event === events.ready && sent.to === 'login');
    // Installed once per page: this first test saw the announcement.
    expect(readies()).toHaveLength(1);
    await installMainSessionBridge();
    fakeShell.deliver('main', events.probe);
    fakeShell.deliver('main', events.probe);
    await vi.waitFor(() => expect(readies()).toHaveLength(3));
  });

  it('takes a bundle: fresh cache seeded with the dictionaries, permissions, session, then the ack', async () => {
    adminQueryClient.setQueryData(['orders', 'list'], ['stale']);
    fakeShell.deliver('main', events.established, validBundle());
    await vi.waitFor(() =>
      expect(fakeShell.sent.some((sent) => sent.event === events.establishedAck)).toBe(true),
    );

    expect(adminQueryClient.getQueryData(['orders', 'list'])).toBeUndefined();
    expect(adminQueryClient.getQueryData(businessSemanticsQueryKey)).toEqual(validBundle().dictionaries);
    expect(adminQueryClient.getQueryState(businessSemanticsQueryKey)?.dataUpdatedAt).toBe(1_765_000_000_000);
    expect(getPermissionState().status).toBe('ready');
    expect([...getPermissionState().permissions]).toEqual(['order.read']);
    expect(getSession()).toEqual({ token: 'secret-handed-token', user: operator });
    const ack = fakeShell.sent.find((sent) => sent.event === events.establishedAck);
    expect(ack).toMatchObject({ to: 'login', payload: '6f1c2b9e-3d4a-4b5c-8d6e-7f8091a2b3c4' });
  });

  it.each([
    ['no payload', undefined],
    ['a text', 'session'],
    ['no session', validBundle({ session: undefined })],
    ['an empty token', validBundle({ session: { token: '', user: operator } })],
    ['a user without id', validBundle({ session: { token: 't', user: { email: 'x' } } })],
    ['permissions that are not codes', validBundle({ permissions: [1, 2] })],
    ['malformed dictionaries', validBundle({ dictionaries: [{ code: 'X' }] })],
    ['no transfer id', validBundle({ transferId: undefined })],
    ['no load time', validBundle({ loadedAt: 'now' })],
  ])(
    'ignores a bundle with %s beside a held session, and brings back login without one',
    async (_label, payload) => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      // After a hand-over: signed in, main shown, login hidden. The held session stands.
      setSession('secret-earlier-token', operator);
      setPermissions(['*']);
      await fakeShell.windows.get('main')!.show();
      await fakeShell.windows.get('login')!.hide();
      await receiveSessionBundle(payload);
      expect(getSession()).toEqual({ token: 'secret-earlier-token', user: operator });
      expect(getPermissionState().status).toBe('ready');
      expect([fakeShell.isVisible('main'), fakeShell.isVisible('login')]).toEqual([true, false]);

      // Without a session the admin window has nothing to show: login must be on screen.
      clearSession();
      await receiveSessionBundle(payload);
      expect(getSession()).toBeNull();
      expect(getPermissionState().status).toBe('idle');
      expect([fakeShell.isVisible('main'), fakeShell.isVisible('login')]).toEqual([false, true]);
      expect(fakeShell.log.slice(-2)).toEqual(['login.show', 'login.setFocus']);

      expect(fakeShell.sent.filter((sent) => sent.event === events.establishedAck)).toEqual([]);
      // Logged both times, and the token never reaches the log.
      const logged = vi.mocked(console.error).mock.calls;
      expect(logged).toHaveLength(2);
      expect(
        JSON.stringify(logged.flat().map((entry) => (entry instanceof Error ? entry.message : entry))),
      ).not.toContain('secret');
    },
  );
});

describe('return to the sign-in window', () => {
  it('sends the message, then centres and shows login, hides the caller and focuses login', async () => {
    fakeShell.currentLabel = 'main';
    await fakeShell.windows.get('main')!.show();
    fakeShell.log.length = 0;
    await returnToLoginWindow('请重新登录');
    expect(fakeShell.sent).toEqual([
      { from: 'main', to: 'login', event: events.returnToLogin, payload: { message: '请重新登录' } },
    ]);
    expect(fakeShell.log).toEqual(['login.center', 'login.show', 'main.hide', 'login.setFocus']);
    await returnToLoginWindow();
    expect(fakeShell.sent[1]?.payload).toEqual({});
  });

  it('fails without a sign-in window', async () => {
    fakeShell.currentLabel = 'main';
    fakeShell.windows.delete('login');
    await expect(returnToLoginWindow()).rejects.toThrow('登录窗口尚未创建');
  });
});

describe('restore after a reload of the admin window', () => {
  beforeEach(async () => {
    fakeShell.currentLabel = 'main';
    await fakeShell.windows.get('main')!.show();
    fakeShell.log.length = 0;
  });

  it('resumes from the refresh cookie: token refresh, then the user with that token', async () => {
    await restoreMainSession();
    expect(getSession()).toEqual({ token: 'resumed-token', user: operator });
    expect(server.requests.map((request) => request.url.pathname)).toEqual([
      '/admin/access-token',
      '/admin/users/me',
    ]);
    expect(server.requests[0]?.header('Authorization')).toBeUndefined();
    expect(server.requests[1]?.header('Authorization')).toBe('Bearer resumed-token');
    expect(fakeShell.log).toEqual([]);
  });

  it('goes back to the sign-in window with the reload warning when the cookie is no longer valid', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    setPermissions(['*']);
    serveAdminApi(server, {
      '/admin/access-token': () =>
        json({ error: { code: 'HTTP_401', message: '登录状态已失效，请重新登录' } }, 401),
    });
    await restoreMainSession();
    expect(getSession()).toBeNull();
    expect(getPermissionState().status).toBe('idle');
    expect(fakeShell.sent).toEqual([
      {
        from: 'main',
        to: 'login',
        event: events.returnToLogin,
        payload: { message: '主窗口已重新载入，请重新登录' },
      },
    ]);
    expect(fakeShell.log).toEqual(['login.center', 'login.show', 'main.hide', 'login.setFocus']);
  });

  it('does nothing in a hidden admin window, as at program start', async () => {
    await fakeShell.windows.get('main')!.hide();
    await restoreMainSession();
    expect(server.requests).toEqual([]);
  });
});

describe('expiry', () => {
  beforeEach(async () => {
    await installExpiryHandling();
  });

  it('in the admin window returns to the sign-in window with the expiry warning', async () => {
    fakeShell.currentLabel = 'main';
    setSession('t', operator);
    setPermissions(['*']);
    clearSession(true);
    await vi.waitFor(() =>
      expect(fakeShell.log).toEqual(['login.center', 'login.show', 'main.hide', 'login.setFocus']),
    );
    expect(fakeShell.sent[0]?.payload).toEqual({ message: '登录状态已失效，请重新登录' });
    expect(getPermissionState().status).toBe('idle');
  });

  it('in the sign-in window shows a single warning toast and switches no window', async () => {
    const warning = vi.spyOn(messageBus, 'warning').mockReturnValue(0);
    setSession('t', operator);
    clearSession(true);
    await vi.waitFor(() =>
      expect(warning).toHaveBeenCalledWith('登录状态已失效，请重新登录', { strategy: 'replace' }),
    );
    expect(fakeShell.log).toEqual([]);
    expect(fakeShell.sent).toEqual([]);
  });
});
