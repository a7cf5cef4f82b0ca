import {
  adminRequest,
  apiErrorFromResponse,
  establishSession,
  newIdempotencyKey,
  refreshAccessToken,
  serverNow,
} from './client';
import { getEncryptionBootstrap } from './encryption';
import { json, startScriptedServer } from './testing/scripted-server';
import type { ScriptedServer } from './testing/scripted-server';
import { failureOf } from './testing/failure-of';

let server: ScriptedServer;
let stop: () => void;

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
});

afterEach(() => {
  stop();
  vi.useRealTimers();
});

function signIn(token = 'old-token') {
  server.session.setSession({ token, user: { id: 1 } });
}

describe('request building', () => {
  it('sends the caller headers first, then Accept, Idempotency-Key, Authorization and Content-Type', async () => {
    signIn();
    server.handle(() => json({ data: { ok: true } }));
    await adminRequest('/esports/v1/orders', {
      method: 'POST',
      headers: { 'X-Trace': 't-1', accept: 'text/plain' },
      idempotencyKey: 'key-1',
      body: { note: '备注' },
      cache: 'no-store',
    });
    const [sent] = server.requests;
    expect(sent?.headers).toEqual([
      ['X-Trace', 't-1'],
      ['Accept', 'application/json'],
      ['Idempotency-Key', 'key-1'],
      ['Authorization', 'Bearer old-token'],
      ['Content-Type', 'application/json'],
    ]);
    expect(sent?.body).toBe('{"note":"备注"}');
    expect(sent?.init.credentials).toBe('include');
    expect(sent?.init.cache).toBe('no-store');
  });

  it('appends list members one by one, keeps numbers and leaves null out', async () => {
    server.handle(() => json({ data: [] }));
    await adminRequest('/esports/v1/orders', { query: { status: ['PAID', 'DONE'], page: 1, keyword: null } });
    expect(server.requests[0]?.url.search).toBe('?status=PAID&status=DONE&page=1');
  });

  it.each([
    ['two leading slashes', '//evil.example/admin/x'],
    ['no leading slash', 'esports/v1/orders'],
    ['a backslash that the URL parser turns into another host', '/\\evil.example/admin/x'],
    ['a dot-dot path parameter', `/esports/v1/orders/${encodeURIComponent('..')}`],
    ['an encoded dot-dot segment', '/esports/v1/orders/%2E%2e/admin/users/me'],
    ['a dot-dot hidden by a tab', '/esports/v1/orders/.\t./x'],
    ['a single-dot segment', '/esports/./v1'],
  ])('refuses %s without any traffic', async (_label, path) => {
    const error = await failureOf(adminRequest(path));
    expect(error).toMatchObject({
      status: 0,
      code: 'ADMIN_API_PATH_INVALID',
      message: 'Admin API 必须使用站内绝对路径',
    });
    expect(server.requests).toHaveLength(0);
    expect(server.bootstrapReads).toBe(0);
  });

  it('sends form data, blobs and bytes as they are, without a JSON content type', async () => {
    server.handle(() => json({ data: null }));
    const form = new FormData();
    form.append('a', '1');
    const bytes = new Uint8Array([1, 2, 3]);
    for (const body of [form, new Blob(['x']), bytes]) {
      await adminRequest('/esports/v1/files/images', { method: 'POST', body });
    }
    expect(server.requests.map((request) => request.body)).toEqual([form, expect.any(Blob), bytes]);
    expect(server.requests.every((request) => request.header('Content-Type') === undefined)).toBe(true);
  });

  it('makes idempotency keys that are fresh version-4 UUIDs', () => {
    const first = newIdempotencyKey();
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newIdempotencyKey()).not.toBe(first);
  });
});

describe('responses and errors', () => {
  it('returns the envelope as sent, nothing for 204, and text or bytes on request', async () => {
    server.handle((request) => {
      if (request.url.pathname === '/a') return json({ data: { id: 7 }, requestId: 'r-1' });
      if (request.url.pathname === '/b') return new Response(null, { status: 204 });
      return new Response('plain', { headers: { 'Content-Type': 'text/plain' } });
    });
    await expect(adminRequest('/a')).resolves.toEqual({ data: { id: 7 }, requestId: 'r-1' });
    await expect(adminRequest('/b', { method: 'DELETE' })).resolves.toBeUndefined();
    await expect(adminRequest('/c')).resolves.toBe('plain');
    const buffer = await adminRequest<ArrayBuffer>('/c', { responseType: 'arrayBuffer' });
    expect(new TextDecoder().decode(buffer)).toBe('plain');
  });

  it('turns a 503 with Retry-After 5 and no message into the status message', async () => {
    server.handle(() => json({ error: {} }, 503, { 'Retry-After': '5', 'X-Request-Id': '  req-9  ' }));
    const error = await failureOf(adminRequest('/_health'));
    expect(error).toMatchObject({
      name: 'ApiError',
      status: 503,
      code: 'HTTP_503',
      message: '服务暂时不可用，请稍后重试',
      retryAfterMs: 5000,
      requestId: 'req-9',
    });
  });

  it.each([
    [
      'the name when there is no code',
      { error: { name: 'ValidationError', details: { field: 'x' } } },
      400,
      { code: 'ValidationError', message: '请求参数不正确', details: { field: 'x' } },
    ],
    [
      'the server code and message over the tables',
      {
        error: { code: 'DICTIONARY_NOT_FOUND', name: 'NotFoundError', message: '字典不存在' },
        requestId: 'r-2',
      },
      404,
      { code: 'DICTIONARY_NOT_FOUND', message: '字典不存在', requestId: 'r-2' },
    ],
    [
      'the top-level message',
      { error: {}, message: '顶层说明' },
      409,
      { code: 'HTTP_409', message: '顶层说明' },
    ],
    [
      'the fallback for a status without a row',
      'oops',
      418,
      { code: 'HTTP_418', message: '请求失败，请稍后重试' },
    ],
  ])('takes %s', (_label, payload, status, expected) => {
    const error = apiErrorFromResponse(new Response(null, { status }), payload);
    expect(error).toMatchObject({ status, ...expected });
  });

  it('reads Retry-After as seconds or as an HTTP date, a past date giving 0', () => {
    const retry = (value: string) =>
      apiErrorFromResponse(new Response(null, { status: 429, headers: { 'Retry-After': value } }), {})
        .retryAfterMs;
    expect(retry('  ')).toBeUndefined();
    expect(retry('soon')).toBeUndefined();
    expect(retry('9'.repeat(20))).toBeUndefined();
    expect(retry('Wed, 21 Oct 2015 07:28:00 GMT')).toBe(0);
    const inAMinute = new Date(Date.now() + 60_000).toUTCString();
    expect(retry(inAMinute)).toBeGreaterThan(55_000);
  });

  it('keeps the status of a failure whose JSON body is broken', async () => {
    server.handle(
      () =>
        new Response('<html>bad gateway', { status: 502, headers: { 'Content-Type': 'application/json' } }),
    );
    expect(await failureOf(adminRequest('/x'))).toMatchObject({ status: 502, code: 'HTTP_502' });
  });

  it('gives NETWORK_ERROR for a transport failure and for a broken success body', async () => {
    server.handle(() => Promise.reject(new TypeError('connection refused')));
    expect(await failureOf(adminRequest('/x'))).toMatchObject({
      status: 0,
      code: 'NETWORK_ERROR',
      message: '无法连接 Admin 后台服务，请检查服务状态',
    });
    server.handle(() => new Response('{"data":', { headers: { 'Content-Type': 'application/json' } }));
    expect(await failureOf(adminRequest('/x'))).toMatchObject({ status: 0, code: 'NETWORK_ERROR' });
  });

  it('follows the Date header of responses', async () => {
    server.handle(() => json({ data: null }, 200, { Date: 'Tue, 01 Jan 2030 00:00:00 GMT' }));
    await adminRequest('/x');
    const ahead = serverNow() - Date.parse('2030-01-01T00:00:00Z');
    expect(ahead).toBeGreaterThanOrEqual(0);
    expect(ahead).toBeLessThan(60_000);
    server.handle(() => json({ data: null }, 200, { Date: 'not a date' }));
    await adminRequest('/x');
    expect(serverNow()).toBeGreaterThanOrEqual(Date.parse('2030-01-01T00:00:00Z'));
  });
});

describe('token refresh', () => {
  it('refreshes once for two concurrent 401s and sends both again with the new token', async () => {
    signIn('old-token');
    let releaseFirstRound: () => void = () => undefined;
    const firstRound = new Promise<void>((resolve) => (releaseFirstRound = resolve));
    let pending = 0;
    server.handle(async (request) => {
      if (request.url.pathname === '/admin/access-token') return json({ data: { token: 'new-token' } });
      if (request.header('Authorization') === 'Bearer new-token') return json({ data: request.url.pathname });
      pending += 1;
      if (pending === 2) releaseFirstRound();
      await firstRound;
      return json({ error: { code: 'UNAUTHORIZED' } }, 401);
    });
    const results = await Promise.all([adminRequest('/a'), adminRequest('/b')]);
    expect(results).toEqual([{ data: '/a' }, { data: '/b' }]);
    const refreshes = server.requests.filter((request) => request.url.pathname === '/admin/access-token');
    expect(refreshes).toHaveLength(1);
    expect(refreshes[0]?.method).toBe('POST');
    expect(refreshes[0]?.header('Authorization')).toBeUndefined();
    expect(server.session.getAccessToken()).toBe('new-token');
    expect(server.session.expiredClears).toBe(0);
  });

  it('clears the session as expired on a 401 after a successful refresh', async () => {
    signIn();
    server.handle((request) =>
      request.url.pathname === '/admin/access-token'
        ? json({ data: { token: 'new-token' } })
        : json({ error: { code: 'TOKEN_REVOKED', message: '令牌已撤销' } }, 401),
    );
    const error = await failureOf(adminRequest('/admin/users/me'));
    expect(error).toMatchObject({ status: 401, code: 'TOKEN_REVOKED', message: '令牌已撤销' });
    expect(server.session.expiredClears).toBe(1);
    expect(server.requests.map((request) => request.url.pathname)).toEqual([
      '/admin/users/me',
      '/admin/access-token',
      '/admin/users/me',
    ]);
  });

  it('clears the session as expired when the refresh itself fails', async () => {
    signIn();
    server.handle(() => json({ error: {} }, 401));
    const error = await failureOf(adminRequest('/x'));
    expect(error).toMatchObject({ status: 401, message: '登录状态已失效，请重新登录' });
    expect(server.session.expiredClears).toBe(1);
  });

  it.each([
    ['the operator signed out', () => server.session.clearSession(false), 200],
    [
      'another session began',
      () => server.session.setSession({ token: 'other-token', user: { id: 2 } }),
      401,
    ],
  ])(
    'a 401 to a request sent before %s is no expiry, and is not sent again',
    async (_what, meanwhile, refreshStatus) => {
      signIn('old-token');
      let answer: () => void = () => undefined;
      const answered = new Promise<void>((resolve) => (answer = resolve));
      server.handle(async (request) => {
        if (request.url.pathname === '/admin/access-token')
          return refreshStatus === 200 ? json({ data: { token: 'new-token' } }) : json({ error: {} }, 401);
        await answered;
        return json({ error: { code: 'UNAUTHORIZED' } }, 401);
      });
      const inFlight = failureOf(adminRequest('/x'));
      await vi.waitFor(() => expect(server.requests).toHaveLength(1));
      meanwhile();
      answer();
      expect(await inFlight).toMatchObject({ status: 401 });
      expect(server.session.expiredClears).toBe(0);
      expect(server.requests.map((request) => request.url.pathname)).toEqual(['/x', '/admin/access-token']);
    },
  );

  it('a refresh without a session to take the token answers false', async () => {
    server.handle(() => json({ data: { token: 'new-token' } }));
    await expect(refreshAccessToken()).resolves.toBe(false);
    expect(server.session.getAccessToken()).toBeNull();
  });

  it('never touches the session for auth: false', async () => {
    signIn('kept-token');
    server.handle(() => json({ error: { code: 'INVALID_CREDENTIALS', message: '账号或密码错误' } }, 401));
    const error = await failureOf(adminRequest('/admin/login', { method: 'POST', auth: false, body: {} }));
    expect(error.code).toBe('INVALID_CREDENTIALS');
    expect(server.requests).toHaveLength(1);
    expect(server.requests[0]?.header('Authorization')).toBeUndefined();
    expect(server.session.getAccessToken()).toBe('kept-token');
    expect(server.session.expiredClears + server.session.plainClears).toBe(0);
  });
});

describe('time limits and aborts', () => {
  it('fails REQUEST_TIMEOUT when the 15 s run out and REQUEST_ABORTED when the caller aborts', async () => {
    vi.useFakeTimers();
    server.handle(() => new Promise<Response>(() => undefined));
    const timedOut = failureOf(adminRequest('/slow'));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(await timedOut).toMatchObject({
      status: 0,
      code: 'REQUEST_TIMEOUT',
      message: '请求超时，请稍后重试',
    });

    const controller = new AbortController();
    const aborted = failureOf(adminRequest('/slow', { signal: controller.signal }));
    await vi.advanceTimersByTimeAsync(1_000);
    controller.abort();
    expect(await aborted).toMatchObject({ status: 0, code: 'REQUEST_ABORTED', message: '请求已取消' });
  });

  it('honours its own timeout and a signal aborted before sending', async () => {
    vi.useFakeTimers();
    server.handle(() => new Promise<Response>(() => undefined));
    const timedOut = failureOf(adminRequest('/export', { timeout: 60_000 }));
    await vi.advanceTimersByTimeAsync(59_000);
    let settled = false;
    void timedOut.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect((await timedOut).code).toBe('REQUEST_TIMEOUT');

    const requestsBefore = server.requests.length;
    const error = await failureOf(adminRequest('/x', { signal: AbortSignal.abort() }));
    expect(error.code).toBe('REQUEST_ABORTED');
    expect(server.requests).toHaveLength(requestsBefore);
  });
});

describe('permission refresh', () => {
  it('asks for a permission reload on a 403 only when signed in', async () => {
    const heard = vi.fn();
    window.addEventListener('quvo:admin-permissions-refresh-requested', heard);
    server.handle(() => json({ error: { code: 'FORBIDDEN' } }, 403));
    try {
      expect(await failureOf(adminRequest('/x'))).toMatchObject({
        status: 403,
        message: '当前账号没有操作权限',
      });
      expect(heard).not.toHaveBeenCalled();
      signIn();
      await failureOf(adminRequest('/x'));
      expect(heard).toHaveBeenCalledTimes(1);
      await failureOf(adminRequest('/x', { auth: false }));
      expect(heard).toHaveBeenCalledTimes(1);
      expect(server.session.getAccessToken()).toBe('old-token');
    } finally {
      window.removeEventListener('quvo:admin-permissions-refresh-requested', heard);
    }
  });
});

describe('encryption set-up', () => {
  it('reads the bootstrap once for concurrent calls, keeps it 5 s and does not cache a failure', async () => {
    server.handle(() => json({ data: null }));
    await Promise.all([adminRequest('/a'), adminRequest('/b')]);
    expect(server.bootstrapReads).toBe(1);
    await adminRequest('/c');
    expect(server.bootstrapReads).toBe(1);
    const bootstrap = server.bootstrap;
    server.bootstrap = { ...bootstrap, version: '2' };
    const error = await failureOf(getEncryptionBootstrap(true));
    expect(error).toMatchObject({
      status: 0,
      code: 'API_ENCRYPTION_UNAVAILABLE',
      message: '服务端加密配置不可用',
    });
    server.bootstrap = bootstrap;
    await adminRequest('/d');
    expect(server.bootstrapReads).toBe(3);
  });

  it('fails a call before sending when the bootstrap cannot be read', async () => {
    stop();
    ({ server, stop } = startScriptedServer({
      bootstrap: { requiredOperationIds: 'all' as unknown as string[] },
    }));
    server.handle(() => json({ data: null }));
    const error = await failureOf(adminRequest('/x', { operationId: 'admin_get_admin_users_me' }));
    expect(error).toMatchObject({ code: 'API_ENCRYPTION_UNAVAILABLE', message: '服务端加密配置不可用' });
    expect(server.requests).toHaveLength(0);
  });
});

describe('establishSession', () => {
  it('stores the session and returns the fresh user; a failed read clears it, not as expired', async () => {
    server.handle(() => json({ data: { id: 1, firstname: '新' } }));
    await expect(establishSession('t-1', { id: 1, firstname: '旧' })).resolves.toEqual({
      token: 't-1',
      user: { id: 1, firstname: '新' },
    });
    expect(server.requests[0]?.header('Authorization')).toBe('Bearer t-1');
    expect(server.session.getAccessToken()).toBe('t-1');

    server.handle(() => json({ error: {} }, 500));
    expect((await failureOf(establishSession('t-2', {}))).status).toBe(500);
    expect(server.session.getAccessToken()).toBeNull();
    expect(server.session.plainClears).toBe(1);
    expect(server.session.expiredClears).toBe(0);
  });
});
