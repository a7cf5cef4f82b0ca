// @vitest-environment jsdom
// The session calls and the sign-in side of the hand-over against the real admin API server.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { ApiError, adminRequest, establishSession } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { clearEncryptionCaches } from '@/api/encryption';
import { operationIds } from '@/api/operations';
import { setAdminApiBaseUrlForTesting } from '@/api/origin';
import { setAdminTransport } from '@/api/transport';
import { fetchDictionaries, normalizedBusinessSemanticsCodes } from '@/dictionaries/dictionary-api';
import { installSessionPort } from '@/api/session-port';
import {
  clearSession,
  getDeviceId,
  getSession,
  sessionStorePort,
  type AdminUser,
} from '@/session/session-store';
import { handOffSession, resumeSession, sessionBridgeEvents, signOutAdmin } from './session-bridge';
import { parseSessionBundle } from './session-bundle';
import { startAdminServer, type RunningAdminServer } from '@/api/testing/admin-server';
import { fakeShell } from './testing/fake-shell';

vi.mock('@/shell/event', async () => (await import('./testing/fake-shell')).fakeShell.eventModule);
vi.mock('@/shell/window', async () => (await import('./testing/fake-shell')).fakeShell.windowModule);

let server: RunningAdminServer;
let restoreTransport: () => void = () => undefined;

beforeAll(async () => {
  // As the start-up does: the client reads this window's session store.
  installSessionPort(sessionStorePort);
  server = await startAdminServer();
  setAdminApiBaseUrlForTesting(server.origin);
  restoreTransport = setAdminTransport(server.fetch);
  clearEncryptionCaches();
});

afterAll(async () => {
  restoreTransport();
  await server?.stop();
});

async function signIn(): Promise<void> {
  const reply = await adminRequest<ApiEnvelope<{ token: string; user: AdminUser }>>('/admin/login', {
    method: 'POST',
    auth: false,
    operationId: operationIds.login,
    body: { email: 'admin@quvo.local', password: server.password, deviceId: getDeviceId() },
  });
  await establishSession(reply.data.token, reply.data.user);
}

describe('session against the admin API server', () => {
  it('signs in, then hands over a bundle whose shape the admin window accepts', async () => {
    await signIn();
    const session = getSession();
    expect(session?.user.email).toBe('admin@quvo.local');

    fakeShell.reset();
    fakeShell.onSend = ({ to, event, payload }) => {
      if (to !== 'main') return;
      if (event === sessionBridgeEvents.probe) fakeShell.deliver('login', sessionBridgeEvents.ready);
      if (event === sessionBridgeEvents.established) {
        const parsed = parseSessionBundle(JSON.parse(JSON.stringify(payload)));
        if ('bundle' in parsed)
          fakeShell.deliver('login', sessionBridgeEvents.establishedAck, parsed.bundle.transferId);
      }
    };
    await handOffSession(session!);
    expect(fakeShell.isVisible('main')).toBe(true);
    expect(fakeShell.isVisible('login')).toBe(false);
    const sent = fakeShell.sent.find((entry) => entry.event === sessionBridgeEvents.established)?.payload;
    const parsed = parseSessionBundle(sent);
    expect('bundle' in parsed && parsed.bundle.permissions.length).toBeGreaterThan(0);
    expect('bundle' in parsed && parsed.bundle.dictionaries.length).toBeGreaterThan(0);
  });

  it('skips the dictionaries the server does not know', async () => {
    const dictionaries = await fetchDictionaries([
      'ORDER_STATUS',
      'NO_SUCH_DICTIONARY',
      normalizedBusinessSemanticsCodes[0]!,
    ]);
    expect(dictionaries.map((dictionary) => dictionary.code)).not.toContain('NO_SUCH_DICTIONARY');
    expect(dictionaries.map((dictionary) => dictionary.code)).toContain('ORDER_STATUS');
  });

  it('resumes from the refresh cookie after the window forgot its session', async () => {
    clearSession();
    const resumed = await resumeSession();
    expect(resumed.user.email).toBe('admin@quvo.local');
    expect(getSession()?.token).toBe(resumed.token);
  });

  it('signs out: the session is gone here and the cookie no longer resumes', async () => {
    await signOutAdmin();
    expect(getSession()).toBeNull();
    const failure = await resumeSession().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect((failure as ApiError).status).toBe(401);
  });
});
