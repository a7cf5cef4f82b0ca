// What integration tests do with the real server beside calling it: sign in as a demo account,
// drive the test control, and open the realtime socket with every frame checked by the
// console's own parser.
import { readFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import WebSocket from 'ws';
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import type { AdminSessionPort } from '@/api/session-port';
import { parseRealtimeFrame, type RealtimeEnvelope } from '@/realtime/protocol';
import type { RunningAdminServer } from './admin-server';

/** The generated password of a demo account, from the server's data folder. */
export function demoPassword(server: RunningAdminServer, email: string): string {
  const lines = readFileSync(`${server.dataDir}/demo-account-passwords`, 'utf8').split('\n');
  const line = lines.find((entry) => entry.startsWith(`${email} `));
  if (!line) throw new Error(`no demo password for ${email}`);
  return line.slice(email.length + 1);
}

/** Signs in and installs the session; the signed-in user's id back. */
export async function signIn(session: AdminSessionPort, email: string, password: string): Promise<number> {
  const reply = await adminRequest<ApiEnvelope<{ token: string; user: { id: number } }>>('/admin/login', {
    method: 'POST',
    auth: false,
    operationId: operationIds.login,
    body: { email, password, deviceId: newIdempotencyKey(), rememberMe: false },
  });
  session.setSession({ token: reply.data.token, user: reply.data.user });
  return reply.data.user.id;
}

/** One command to the server's test control ("--test-control"), its answer back. */
export function testControl(
  server: RunningAdminServer,
  command: Record<string, unknown>,
): Promise<{ ok: boolean; result?: unknown; error?: string }> {
  return new Promise((resolve, reject) => {
    const socket = createConnection(`${server.dataDir}/test-control.sock`);
    let text = '';
    socket.on('data', (chunk) => (text += chunk.toString()));
    socket.on('end', () => resolve(JSON.parse(text) as { ok: boolean }));
    socket.on('error', reject);
    socket.write(`${JSON.stringify(command)}\n`);
  });
}

export interface OpenSocket {
  socket: WebSocket;
  frames: RealtimeEnvelope[];
  closed: Promise<number>;
  next(): Promise<RealtimeEnvelope>;
}

/** Opens the realtime socket (trusting `certificate`); a frame the parser refuses fails the test. */
export function connectRealtime(url: string, certificate: string): Promise<OpenSocket> {
  const socket = new WebSocket(url, { ca: certificate });
  const frames: RealtimeEnvelope[] = [];
  const waiting: Array<(event: RealtimeEnvelope) => void> = [];
  let taken = 0;
  socket.on('message', (data) => {
    const result = parseRealtimeFrame(String(data));
    if (result.kind !== 'ok') throw new Error(`frame refused: ${JSON.stringify(result)}`);
    frames.push(result.event);
    const waiter = waiting.shift();
    if (waiter) {
      taken += 1;
      waiter(result.event);
    }
  });
  const closed = new Promise<number>((resolve) => socket.on('close', (code) => resolve(code)));
  return new Promise((resolve, reject) => {
    socket.once('open', () =>
      resolve({
        socket,
        frames,
        closed,
        next: () => {
          if (taken < frames.length) return Promise.resolve(frames[taken++] as RealtimeEnvelope);
          return new Promise((done) => waiting.push(done));
        },
      }),
    );
    socket.once('unexpected-response', (_request, response) =>
      reject(new Error(`HTTP ${response.statusCode}`)),
    );
    socket.once('error', reject);
  });
}
