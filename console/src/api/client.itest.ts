// The console's half of the admin API protocol against the real server: sign-in, refresh by
// cookie and encrypted calls, with Node's fetch standing in for the shell's native HTTP.
import {
  adminRequest,
  ApiError,
  establishSession,
  newIdempotencyKey,
  refreshAccessToken,
  sendAdminRequestOnce,
  serverNow,
} from './client';
import { clearEncryptionCaches, encryptionBootstrapPath, getEncryptionBootstrap } from './encryption';
import type { ApiEnvelope } from './envelope';
import { operationIds } from './operations';
import { setAdminApiBaseUrlForTesting } from './origin';
import { createMemorySessionPort, installSessionPort } from './session-port';
import { startAdminServer, type RunningAdminServer } from './testing/admin-server';
import { setAdminTransport } from './transport';

const adminEmail = 'admin@quvo.local';

interface Exchange {
  method: string;
  path: string;
  encrypted: boolean;
  status: number;
  encryptedReply: boolean;
}

let server: RunningAdminServer;
const exchanges: Exchange[] = [];

async function recordingFetch(url: string, init: RequestInit): Promise<Response> {
  const response = await server.fetch(url, init);
  exchanges.push({
    method: init.method ?? 'GET',
    path: new URL(url).pathname,
    encrypted: new Headers(init.headers).has('X-QV-Crypto-Version'),
    status: response.status,
    encryptedReply: response.headers.has('X-QV-Crypto-Version'),
  });
  return response;
}

const memorySession = createMemorySessionPort();
const session = {
  ...memorySession,
  expiredClears: 0,
  clearSession(expired: boolean) {
    if (expired) session.expiredClears += 1;
    memorySession.clearSession(expired);
  },
};

beforeAll(async () => {
  server = await startAdminServer();
  setAdminApiBaseUrlForTesting(server.origin);
  setAdminTransport(recordingFetch);
  installSessionPort(session);
  clearEncryptionCaches();
});

afterAll(async () => {
  await server?.stop();
});

interface SignInReply {
  token: string;
  user: { email?: string };
}

async function signIn(): Promise<SignInReply> {
  const reply = await adminRequest<ApiEnvelope<SignInReply>>('/admin/login', {
    method: 'POST',
    auth: false,
    operationId: operationIds.login,
    body: { email: adminEmail, password: server.password, deviceId: newIdempotencyKey(), rememberMe: true },
  });
  return reply.data;
}

describe('against quvo-admin-server', () => {
  it('reads the plain refusal of an encrypted sign-in and leaves the session alone', async () => {
    exchanges.length = 0;
    const error = await adminRequest('/admin/login', {
      method: 'POST',
      auth: false,
      operationId: operationIds.login,
      body: {
        email: adminEmail,
        password: 'wrong-password',
        deviceId: newIdempotencyKey(),
        rememberMe: false,
      },
    }).catch((caught: unknown) => caught);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status: 400, code: 'INVALID_CREDENTIALS', message: '账号或密码错误' });
    expect(exchanges.at(-1)).toMatchObject({ path: '/admin/login', encrypted: true, status: 400 });
    expect(session.getAccessToken()).toBeNull();
    expect(session.expiredClears).toBe(0);
  });

  it('signs in encrypted, establishes the session and follows the server clock', async () => {
    const bootstrap = await getEncryptionBootstrap(true);
    expect(bootstrap.requiredOperationIds).toContain(operationIds.login);
    exchanges.length = 0;
    const { token, user } = await signIn();
    expect(token).not.toBe('');
    expect(exchanges.at(-1)).toMatchObject({
      path: '/admin/login',
      encrypted: true,
      encryptedReply: true,
      status: 200,
    });
    const established = await establishSession(token, user);
    expect(established.user).toMatchObject({ email: adminEmail });
    expect(session.getAccessToken()).toBe(token);
    expect(Math.abs(serverNow() - Date.now())).toBeLessThan(5 * 60_000);
  });

  it('renews the token by cookie with a body-less encrypted call, alone and after a 401', async () => {
    expect(server.cookies.size).toBeGreaterThan(0);
    exchanges.length = 0;
    await expect(refreshAccessToken()).resolves.toBe(true);
    expect(exchanges.at(-1)).toMatchObject({
      path: '/admin/access-token',
      encrypted: true,
      encryptedReply: true,
    });

    session.replaceAccessToken('not-a-valid-token');
    exchanges.length = 0;
    const me = await adminRequest<ApiEnvelope<{ email: string }>>('/admin/users/me', {
      operationId: operationIds.user,
    });
    expect(me.data.email).toBe(adminEmail);
    expect(exchanges.map((exchange) => [exchange.path, exchange.status])).toEqual([
      ['/admin/users/me', 401],
      ['/admin/access-token', 200],
      ['/admin/users/me', 200],
    ]);
    expect(session.getAccessToken()).not.toBe('not-a-valid-token');
    expect(session.expiredClears).toBe(0);
  });

  it('binds the token into an encrypted GET and opens the encrypted reply', async () => {
    exchanges.length = 0;
    const { response, payload } = await sendAdminRequestOnce(
      '/admin/users/me',
      { operationId: operationIds.user, query: { view: 'self' } },
      true,
    );
    expect(response.status).toBe(200);
    expect(payload).toMatchObject({ data: { email: adminEmail } });
    expect(exchanges.at(-1)).toMatchObject({ encrypted: true, encryptedReply: true });
  });

  it('retries once encrypted when the server asks for encryption the stale list did not name', async () => {
    // The first bootstrap read claims nothing is encrypted; the server then answers 426.
    let staleReads = 1;
    const restore = setAdminTransport(async (url, init) => {
      const response = await recordingFetch(url, init);
      if (!url.endsWith(encryptionBootstrapPath) || staleReads-- <= 0) return response;
      const body = (await response.json()) as { data: Record<string, unknown> };
      return Response.json({ data: { ...body.data, requiredOperationIds: [] } });
    });
    try {
      clearEncryptionCaches();
      exchanges.length = 0;
      const { token } = await signIn();
      expect(token).not.toBe('');
      expect(exchanges.filter((exchange) => exchange.path === '/admin/login')).toMatchObject([
        { encrypted: false, status: 426 },
        { encrypted: true, encryptedReply: true, status: 200 },
      ]);
    } finally {
      restore();
    }
  });

  it('ends the refresh cookie at sign-out', async () => {
    await adminRequest('/admin/logout', {
      method: 'POST',
      operationId: operationIds.logout,
      retryOnUnauthorized: false,
      body: { deviceId: newIdempotencyKey() },
    });
    await expect(refreshAccessToken()).resolves.toBe(false);
  });
});
