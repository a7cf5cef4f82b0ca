// The centre's commands against the real server, watched on the realtime socket: every frame
// passes the console's own parser, each change raises the conversation's version by exactly
// one, and a message's update names the sequence it made, so the thread's gap checks hold.
import { readFileSync } from 'node:fs';
import { clearEncryptionCaches } from '@/api/encryption';
import { setAdminApiBaseUrlForTesting } from '@/api/origin';
import { createMemorySessionPort, installSessionPort } from '@/api/session-port';
import { freePort, startAdminServer, type RunningAdminServer } from '@/api/testing/admin-server';
import { connectRealtime, signIn, testControl, type OpenSocket } from '@/api/testing/server-session';
import { setAdminTransport } from '@/api/transport';
import { issueRealtimeTicket, validateRealtimeTicket, type RealtimeEnvelope } from '@/realtime/protocol';
import { communicationApi } from './communication-api';

let server: RunningAdminServer;
let socket: OpenSocket;
let adminId: number;
const session = createMemorySessionPort();

beforeAll(async () => {
  const tlsPort = await freePort();
  server = await startAdminServer({ args: ['--tls-listen', `127.0.0.1:${tlsPort}`, '--test-control'] });
  setAdminApiBaseUrlForTesting(server.origin);
  setAdminTransport(server.fetch);
  installSessionPort(session);
  clearEncryptionCaches();
  adminId = await signIn(session, 'admin@quvo.local', server.password);
  const certificate = readFileSync(`${server.dataDir}/tls-certificate.pem`, 'utf8');
  socket = await connectRealtime(validateRealtimeTicket(await issueRealtimeTicket()), certificate);
});

afterAll(async () => {
  socket?.socket.close();
  await server?.stop();
});

/** The frames a step made: those of the given types, in order. */
async function framesOf(count: number): Promise<RealtimeEnvelope[]> {
  const frames: RealtimeEnvelope[] = [];
  for (let i = 0; i < count; i += 1) frames.push(await socket.next());
  return frames;
}

describe('communication commands on the realtime channel', () => {
  it('raise the version by one per change and tell each message with the sequence it made', async () => {
    const opened = await testControl(server, {
      command: 'support-open',
      businessNo: 'V100001',
      text: '在吗？',
    });
    expect(opened.ok).toBe(true);
    const { conversationId: id } = opened.result as { conversationId: string };
    expect((await framesOf(2)).map((f) => f.eventType)).toEqual(['message.created', 'conversation.updated']);
    let version = (await communicationApi.getConversation(id)).version;
    const assignees = await communicationApi.listAssignees();
    const other = assignees.find((a) => a.adminId !== String(adminId));
    expect(other).toBeDefined();

    const steps: Array<[string, () => Promise<unknown>, string[]]> = [
      ['claim', () => communicationApi.claimConversation(id, version), ['conversation.updated']],
      [
        'send',
        () =>
          communicationApi.sendMessage(id, {
            clientMessageId: 'admin:it-1',
            text: '您好',
            attachmentFileIds: [],
          }),
        ['message.created', 'conversation.updated'],
      ],
      [
        'counterpart',
        () => testControl(server, { command: 'counterpart-send', conversationId: id, text: '好的' }),
        ['message.created', 'conversation.updated'],
      ],
      // The admin's own message moved their read position to it; the counterpart's is new.
      ['read', () => communicationApi.markConversationRead(id, 3), ['read.updated']],
      [
        'transfer',
        () =>
          communicationApi.transferConversation(id, {
            assigneeAdminId: other?.adminId ?? '',
            expectedVersion: version,
            reason: '交接班',
          }),
        ['conversation.updated'],
      ],
      [
        'close',
        () => communicationApi.closeConversation(id, { expectedVersion: version, reason: '已处理' }),
        ['conversation.updated'],
      ],
    ];
    for (const [name, run, types] of steps) {
      await run();
      const frames = await framesOf(types.length);
      expect(
        frames.map((f) => f.eventType),
        name,
      ).toEqual(types);
      const detail = await communicationApi.getConversation(id);
      for (const frame of frames) {
        if (frame.eventType === 'conversation.updated') {
          version += 1;
          expect(frame.data.version, name).toBe(version);
          expect(frame.data.latestSequence, name).toBe(detail.latestSequence);
        }
        if (frame.eventType === 'message.created')
          expect(frame.data.message.sequence, name).toBe(detail.latestSequence);
      }
      expect(detail.version, name).toBe(version);
    }
  });

  it('tell a new one-to-one conversation and its first message the same way', async () => {
    const created = await communicationApi.createDirectConversation({
      targetBusinessId: 'V100003',
      subject: '回访',
    });
    expect(created.meta.created).toBe(true);
    const [update] = await framesOf(1);
    expect(update).toMatchObject({
      eventType: 'conversation.updated',
      data: { id: created.conversation.id, version: created.conversation.version },
    });
    const first = await communicationApi.sendDirectConversationMessage({
      targetBusinessId: 'V100004',
      clientMessageId: 'admin:it-2',
      text: '您好，这里是平台客服。',
    });
    const frames = await framesOf(2);
    expect(frames.map((f) => f.eventType)).toEqual(['message.created', 'conversation.updated']);
    expect(frames[1]).toMatchObject({
      data: { id: first.conversation.id, version: first.conversation.version, latestSequence: 1 },
    });
  });
});
