// The realtime channel against the real server: tickets, the secure socket, its refusals and
// its frames, each of which must pass the console's own frame check.
import { readFileSync } from 'node:fs';
import { adminRequest, ApiError } from '@/api/client';
import { clearEncryptionCaches } from '@/api/encryption';
import { operationIds } from '@/api/operations';
import { setAdminApiBaseUrlForTesting } from '@/api/origin';
import { createMemorySessionPort, installSessionPort } from '@/api/session-port';
import { freePort, startAdminServer, type RunningAdminServer } from '@/api/testing/admin-server';
import {
  connectRealtime,
  demoPassword as demoPassword_,
  signIn as signIn_,
  testControl,
} from '@/api/testing/server-session';
import { setAdminTransport } from '@/api/transport';
import { createAnnouncement, publishAnnouncement } from '@/pages/system/announcements-api';
import { listNotifications } from './notification-calls';
import { issueRealtimeTicket, validateRealtimeTicket } from './protocol';

let server: RunningAdminServer;
let tlsPort: number;
let certificate: string;
const session = createMemorySessionPort();

const demoPassword = (email: string) => demoPassword_(server, email);
const signIn = (email: string, password: string) => signIn_(session, email, password);
const control = (command: Record<string, unknown>) => testControl(server, command);
const connect = (url: string) => connectRealtime(url, certificate);

async function ticketUrl(): Promise<string> {
  return validateRealtimeTicket(await issueRealtimeTicket());
}

beforeAll(async () => {
  tlsPort = await freePort();
  server = await startAdminServer({
    args: ['--tls-listen', `127.0.0.1:${tlsPort}`, '--test-control', '--access-log'],
  });
  certificate = readFileSync(`${server.dataDir}/tls-certificate.pem`, 'utf8');
  setAdminApiBaseUrlForTesting(server.origin);
  setAdminTransport(server.fetch);
  installSessionPort(session);
  clearEncryptionCaches();
  await signIn('admin@quvo.local', server.password);
});

afterAll(async () => {
  await server?.stop();
});

describe('realtime channel', () => {
  it('issues a single-use ticket for the TLS socket and delivers a notification to its admin', async () => {
    const url = await ticketUrl();
    expect(url).toMatch(
      new RegExp(
        `^wss://127\\.0\\.0\\.1:${tlsPort}/admin/communication-center/v1/realtime\\?ticket=[A-Za-z0-9_-]{43}$`,
      ),
    );
    const open = await connect(url);
    const sent = await control({
      command: 'notify',
      email: 'admin@quvo.local',
      title: '实时测试',
      summary: '来自测试控制',
    });
    expect(sent.ok).toBe(true);
    const event = await open.next();
    expect(event.eventType).toBe('notification.created');
    expect(event.requestId).toBe('test-control');
    if (event.eventType === 'notification.created') expect(event.data.notificationId).toBe(sent.result);
    open.socket.close();
    await open.closed;

    const reused = await connect(url);
    expect(await reused.next()).toMatchObject({
      eventType: 'system.error',
      data: { code: 'REALTIME_TICKET_INVALID', retryable: false },
    });
    await reused.closed;
  });

  it('sends a notification only to its own administrator', async () => {
    const mine = await connect(await ticketUrl());
    await signIn('dispatcher@quvo.local', demoPassword('dispatcher@quvo.local'));
    const theirs = await connect(await ticketUrl());
    await signIn('admin@quvo.local', server.password);
    await control({
      command: 'notify',
      email: 'dispatcher@quvo.local',
      title: '派单提醒',
      summary: '只给调度',
    });
    const received = await theirs.next();
    expect(received.eventType).toBe('notification.created');
    await control({
      command: 'notify',
      email: 'admin@quvo.local',
      title: '管理员提醒',
      summary: '只给管理员',
    });
    await mine.next();
    expect(
      mine.frames.map((event) => event.eventType === 'notification.created' && event.data.title),
    ).toEqual(['管理员提醒']);
    expect(theirs.frames).toHaveLength(1);
    mine.socket.close();
    theirs.socket.close();
  });

  it('refuses the plain listener and spends the ticket there', async () => {
    const url = await ticketUrl();
    const plain = url.replace(`wss://127.0.0.1:${tlsPort}`, server.origin.replace('http:', 'ws:'));
    await expect(connect(plain)).rejects.toThrow('HTTP 400');
    const afterwards = await connect(url);
    expect((await afterwards.next()).eventType).toBe('system.error');
    expect(afterwards.frames[0]).toMatchObject({ data: { code: 'REALTIME_TICKET_INVALID' } });
  });

  it('closes a socket whose client sends more than 4 KiB', async () => {
    const open = await connect(await ticketUrl());
    open.socket.send('x'.repeat(4097));
    expect(await open.closed).not.toBe(1000);
  });

  it('tells every socket when the module is disabled and refuses tickets until it is active again', async () => {
    const open = await connect(await ticketUrl());
    expect((await control({ command: 'mode', mode: 'DISABLED' })).ok).toBe(true);
    expect(await open.next()).toMatchObject({
      eventType: 'system.error',
      data: { code: 'COMMUNICATION_MODULE_DISABLED', retryable: false },
    });
    await open.closed;
    const refused = await issueRealtimeTicket().catch((error: unknown) => error);
    expect(refused).toBeInstanceOf(ApiError);
    expect(refused).toMatchObject({ status: 409, code: 'COMMUNICATION_MODULE_DISABLED' });
    await control({ command: 'mode', mode: 'ACTIVE' });
    const again = await connect(await ticketUrl());
    again.socket.close();
  });

  it('closes the socket of a sign-in as soon as it signs out, with no event to wait for', async () => {
    await signIn('dispatcher@quvo.local', demoPassword('dispatcher@quvo.local'));
    const open = await connect(await ticketUrl());
    await adminRequest('/admin/logout', { method: 'POST', operationId: operationIds.logout });
    expect(await open.next()).toMatchObject({
      eventType: 'system.error',
      data: { code: 'REALTIME_ACCESS_REVOKED', retryable: false },
    });
    await open.closed;
    await signIn('admin@quvo.local', server.password);
  });

  it('sends a published announcement to the socket and keeps it in the inbox', async () => {
    const open = await connect(await ticketUrl());
    const draft = await createAnnouncement({
      audience: 'ADMIN',
      title: '机房维护',
      summary: '今晚 23:00 维护',
      payload: {},
      priority: 'HIGH',
      expiresAt: null,
    });
    await publishAnnouncement(draft.documentId, { expectedVersion: draft.version });
    const event = await open.next();
    expect(event).toMatchObject({
      eventType: 'notification.announcement.published',
      data: { notificationId: `ANNOUNCEMENT:${draft.documentId}`, kind: 'ANNOUNCEMENT', read: false },
    });
    const inbox = await listNotifications({ page: 1, pageSize: 5 });
    expect(inbox.items[0]).toMatchObject({ notificationId: `ANNOUNCEMENT:${draft.documentId}`, read: false });
    open.socket.close();
  });

  it('never writes a ticket to its log', async () => {
    const url = await ticketUrl();
    const ticket = new URL(url).searchParams.get('ticket') ?? '';
    (await connect(url)).socket.close();
    expect(ticket).toHaveLength(43);
    expect(server.log()).toContain('/admin/communication-center/v1/realtime-ticket');
    expect(server.log()).not.toContain(ticket);
  });
});
