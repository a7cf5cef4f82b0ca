// @vitest-environment jsdom
// The sign-in window's calls against the real admin API server: invitation, first
// administrator, wrong password, and the password reset from its mail.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { ApiError } from '@/api/client';
import { clearEncryptionCaches } from '@/api/encryption';
import { setAdminApiBaseUrlForTesting } from '@/api/origin';
import { setAdminTransport } from '@/api/transport';
import { serverBinary } from '@/api/testing/admin-server';
import { installSessionPort } from '@/api/session-port';
import { clearSession, sessionStorePort } from '@/session/session-store';
import {
  createFirstAdmin,
  fetchRegistrationInfo,
  loginWithPassword,
  registerByInvitation,
  requestPasswordReset,
  resetPasswordWithToken,
} from './login-api';

let child: ChildProcess;
let dataDir: string;
let restoreTransport: () => void = () => undefined;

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

/** The token of the newest mail to `email` in the server's outbox. */
function tokenFromMail(email: string): string {
  const dir = path.join(dataDir, 'mail');
  for (const name of readdirSync(dir).sort().reverse()) {
    const mail = readFileSync(path.join(dir, name), 'utf8');
    const token = /令牌: (\S+)/.exec(mail)?.[1];
    if (mail.startsWith(`To: ${email}\n`) && token) return token;
  }
  throw new Error(`no mail with a token for ${email}`);
}

async function failureOf(promise: Promise<unknown>): Promise<ApiError> {
  const error: unknown = await promise.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(ApiError);
  return error as ApiError;
}

beforeAll(async () => {
  // As the start-up does: the client reads this window's session store.
  installSessionPort(sessionStorePort);
  const port = await freePort();
  dataDir = mkdtempSync(path.join(tmpdir(), 'quvo-login-it-'));
  child = spawn(
    serverBinary,
    ['--listen', `127.0.0.1:${port}`, '--tls-listen', 'off', '--data', dataDir, '--seed', 'demo'],
    {
      env: { ...process.env, QUVO_DEMO_ADMIN_PASSWORD: `It-${crypto.randomUUID()}` },
      stdio: 'ignore',
    },
  );
  const origin = `http://127.0.0.1:${port}`;
  for (let tries = 0; ; tries += 1) {
    if (
      await fetch(`${origin}/_health`).then(
        (r) => r.ok,
        () => false,
      )
    )
      break;
    if (tries > 300 || child.exitCode !== null) throw new Error('quvo-admin-server did not start');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  setAdminApiBaseUrlForTesting(origin);
  restoreTransport = setAdminTransport((url, init) => fetch(url, init));
  clearEncryptionCaches();
});

afterAll(async () => {
  restoreTransport();
  if (child && child.exitCode === null) {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
  }
  rmSync(dataDir, { recursive: true, force: true });
});

afterEach(() => clearSession());

test('an invited administrator registers once and is signed in', async () => {
  const token = tokenFromMail('ops@quvo.local');
  const info = await fetchRegistrationInfo(` ${token} `);
  expect(info.email).toBe('ops@quvo.local');
  expect(Number.isNaN(Date.parse(info.invitationExpiresAt ?? ''))).toBe(false);

  const session = await registerByInvitation({
    registrationToken: token,
    firstname: ' 晓雨 ',
    lastname: ' ',
    password: 'Ops-Passw0rd',
    rememberMe: true,
  });
  expect(session.user.email).toBe('ops@quvo.local');
  const again = await failureOf(
    registerByInvitation({
      registrationToken: token,
      firstname: '晓雨',
      lastname: '',
      password: 'Ops-Passw0rd',
      rememberMe: false,
    }),
  );
  expect(again.status).toBe(400);
  expect(again.message).not.toBe('');
});

test('a second first administrator is refused with the server message', async () => {
  const refused = await failureOf(
    createFirstAdmin({
      email: 'root@quvo.local',
      firstname: '根',
      lastname: '',
      password: 'Root-Passw0rd',
      rememberMe: false,
    }),
  );
  expect(refused.status).toBe(409);
  expect(refused.message).not.toBe('');
});

test('a wrong password is reported as such; a reset from the mail lets the new password in', async () => {
  const wrong = await failureOf(
    loginWithPassword({ email: 'ops@quvo.local', password: 'Nope-Passw0rd', rememberMe: false }),
  );
  expect([wrong.code, wrong.message]).toEqual(['LOGIN_FAILED', '账号或密码错误']);

  await requestPasswordReset(' ops@quvo.local ');
  await requestPasswordReset('nobody@quvo.local'); // the same answer for unknown accounts
  const resetToken = tokenFromMail('ops@quvo.local');
  await resetPasswordWithToken({ resetPasswordToken: resetToken, password: 'New-Passw0rd1' });
  clearSession();
  const reused = await failureOf(
    resetPasswordWithToken({ resetPasswordToken: resetToken, password: 'Other-Passw0rd1' }),
  );
  expect(reused.status).toBe(400);

  const session = await loginWithPassword({
    email: 'ops@quvo.local',
    password: 'New-Passw0rd1',
    rememberMe: false,
  });
  expect(session.user.email).toBe('ops@quvo.local');
});
