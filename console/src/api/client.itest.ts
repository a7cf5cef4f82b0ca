// The console's half of the admin API protocol against the real server: sign-in, refresh by
// cookie and encrypted calls, with Node's fetch standing in for the shell's native HTTP.
import { spawn } from 'node:child_process';
import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import operationTable from '../../../api/operations.json';
import {
  adminRequest,
  ApiError,
  establishSession,
  newIdempotencyKey,
  refreshAccessToken,
  serverNow,
} from './client';
import { clearEncryptionCaches, getEncryptionBootstrap } from './encryption';
import type { ApiEnvelope } from './envelope';
import { operationIds } from './operations';
import { setAdminApiBaseUrlForTesting } from './origin';
import { createMemorySessionPort, installSessionPort } from './session-port';
import { setAdminTransport } from './transport';

const serverBinary =
  process.env.QUVO_ADMIN_SERVER_BIN ??
  path.resolve(import.meta.dirname, '../../../build/linux/server/quvo-admin-server');
const adminEmail = 'admin@quvo.local';
const adminPassword = `it-${newIdempotencyKey()}`;

interface Exchange {
  method: string;
  path: string;
  encrypted: boolean;
  status: number;
  encryptedReply: boolean;
}

// Node's fetch keeps no cookies; the shell's native client does, so this transport does too.
const cookies = new Map<string, string>();
const exchanges: Exchange[] = [];

async function cookieFetch(url: string, init: RequestInit): Promise<Response> {
  const pairs = (Array.isArray(init.headers) ? init.headers : []) as [string, string][];
  const headers = [...pairs];
  if (cookies.size > 0) {
    headers.push(['Cookie', [...cookies].map(([name, value]) => `${name}=${value}`).join('; ')]);
  }
  const response = await fetch(url, { ...init, headers });
  for (const line of response.headers.getSetCookie()) {
    const [pair = '', ...attributes] = line.split(';');
    const separator = pair.indexOf('=');
    const name = pair.slice(0, separator).trim();
    const value = pair.slice(separator + 1).trim();
    const expired = attributes.some((attribute) => {
      const [key = '', setting = ''] = attribute.split('=').map((part) => part.trim());
      if (key.toLowerCase() === 'max-age') return Number(setting) <= 0;
      if (key.toLowerCase() === 'expires') return Date.parse(setting) <= Date.now();
      return false;
    });
    if (expired || value === '') cookies.delete(name);
    else cookies.set(name, value);
  }
  exchanges.push({
    method: init.method ?? 'GET',
    path: new URL(url).pathname,
    encrypted: pairs.some(([name]) => name.toLowerCase() === 'x-qv-crypto-version'),
    status: response.status,
    encryptedReply: response.headers.has('X-QV-Crypto-Version'),
  });
  return response;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      probe.close(() =>
        typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port')),
      );
    });
  });
}

let child: ChildProcess | undefined;
let dataDir = '';
let serverLog = '';
const session = createMemorySessionPort();

async function waitUntilHealthy(origin: string): Promise<void> {
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    if (child?.exitCode !== null) throw new Error(`quvo-admin-server exited early:\n${serverLog}`);
    try {
      if ((await fetch(`${origin}/_health`)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`quvo-admin-server did not become healthy:\n${serverLog}`);
}

beforeAll(async () => {
  if (!existsSync(serverBinary)) {
    throw new Error(`quvo-admin-server is missing at ${serverBinary}; build the linux preset first`);
  }
  const port = await freePort();
  dataDir = mkdtempSync(path.join(tmpdir(), 'quvo-api-it-'));
  child = spawn(serverBinary, ['--listen', `127.0.0.1:${port}`, '--data', dataDir, '--seed', 'demo'], {
    env: { ...process.env, QUVO_DEMO_ADMIN_PASSWORD: adminPassword },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout?.on('data', (chunk: Buffer) => (serverLog += chunk.toString()));
  child.stderr?.on('data', (chunk: Buffer) => (serverLog += chunk.toString()));
  const origin = `http://127.0.0.1:${port}`;
  await waitUntilHealthy(origin);
  setAdminApiBaseUrlForTesting(origin);
  setAdminTransport(cookieFetch);
  installSessionPort(session);
  clearEncryptionCaches();
});

afterAll(async () => {
  if (child && child.exitCode === null) {
    const exited = new Promise((resolve) => child?.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
  }
  if (dataDir) rmSync(dataDir, { recursive: true, force: true });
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
    body: { email: adminEmail, password: adminPassword, deviceId: newIdempotencyKey(), rememberMe: true },
  });
  return reply.data;
}

describe('against quvo-admin-server', () => {
  it('refuses a wrong password without touching the session', async () => {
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
    expect((error as ApiError).status).toBeGreaterThanOrEqual(400);
    expect(session.getAccessToken()).toBeNull();
  });

  it('signs in, establishes the session and follows the server clock', async () => {
    const { token, user } = await signIn();
    expect(token).not.toBe('');
    const established = await establishSession(token, user);
    expect(established.user).toMatchObject({ email: adminEmail });
    expect(session.getAccessToken()).toBe(token);
    expect(Math.abs(serverNow() - Date.now())).toBeLessThan(5 * 60_000);
  });

  it('renews the token by cookie, alone and after a 401', async () => {
    expect(cookies.size).toBeGreaterThan(0);
    const before = session.getAccessToken();
    await expect(refreshAccessToken()).resolves.toBe(true);
    expect(session.getAccessToken()).not.toBeNull();

    session.replaceAccessToken('not-a-valid-token');
    exchanges.length = 0;
    const me = await adminRequest<ApiEnvelope<{ email: string }>>('/admin/users/me', {
      operationId: operationIds.user,
    });
    expect(me.data.email).toBe(adminEmail);
    expect(exchanges.map((exchange) => [exchange.path, exchange.status])).toEqual(
      expect.arrayContaining([
        ['/admin/users/me', 401],
        ['/admin/access-token', 200],
        ['/admin/users/me', 200],
      ]),
    );
    expect(session.getAccessToken()).not.toBe('not-a-valid-token');
    expect(before).not.toBeNull();
  });

  it('sends the operations the server lists encrypted and reads their encrypted replies', async () => {
    const bootstrap = await getEncryptionBootstrap(true);
    const rows = operationTable.operations as { id: string; method?: string; path?: string }[];
    const plainGets = rows.filter(
      (row): row is { id: string; method: string; path: string } =>
        row.method === 'GET' &&
        typeof row.path === 'string' &&
        !/[{:]|export/.test(row.path) &&
        bootstrap.requiredOperationIds.includes(row.id),
    );
    expect(plainGets.length).toBeGreaterThan(0);
    for (const row of plainGets.slice(0, 3)) {
      exchanges.length = 0;
      const reply = await adminRequest<ApiEnvelope<unknown>>(row.path, {
        operationId: row.id,
        query: { page: 1 },
      });
      expect(reply).toHaveProperty('data');
      expect(exchanges.at(-1)).toMatchObject({
        path: row.path,
        encrypted: true,
        encryptedReply: true,
        status: 200,
      });
    }
  });

  it('always encrypts the policy update, and an encrypted refusal comes back as its ApiError', async () => {
    const policies = await adminRequest<
      ApiEnvelope<{ operationId: string; version: number; locked: boolean }[]>
    >('/admin/api-encryption/v1/policies', { operationId: operationIds.apiEncryptionGetPolicies });
    const target = policies.data.find((policy) => !policy.locked);
    expect(target).toBeDefined();
    exchanges.length = 0;
    const error = await adminRequest(
      `/admin/api-encryption/v1/policies/${encodeURIComponent(target?.operationId ?? '')}`,
      {
        method: 'PATCH',
        operationId: operationIds.apiEncryptionPatchPolicy,
        idempotencyKey: newIdempotencyKey(),
        body: {
          encryptionRequired: true,
          expectedVersion: (target?.version ?? 0) + 1000,
          reason: '集成测试版本冲突',
        },
      },
    ).catch((caught: unknown) => caught);
    expect(exchanges.at(-1)).toMatchObject({ method: 'PATCH', encrypted: true });
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).status).toBe(409);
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
