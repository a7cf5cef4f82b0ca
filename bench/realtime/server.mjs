#!/usr/bin/env node
// The realtime channel's server side under load: a notification published through the test
// control socket, timed from the publish to its arrival on every open socket, at 1 and at 500
// sockets (targets: p99 under 100 ms at 500, and within 10x the p99 at 1), and the server's
// resident memory per idle socket (target: under 128 KiB). Sign-in and tickets go through the
// console's own request pipeline; every frame received must pass the console's frame check.
// Not a test; prints figures.
// Usage: node bench/realtime/server.mjs SERVER_BINARY SETTING_TOOL [connections]
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import { testControl } from '../../tests/e2e/lib/test-control.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const consoleDir = path.resolve(here, '../../console');
const require = createRequire(path.join(consoleDir, 'package.json'));
const { runnerImport } = await import(require.resolve('vite'));
const { module: rt } = await runnerImport(path.join(here, 'server-entry.ts'), {
  root: consoleDir,
  logLevel: 'error',
  resolve: { alias: { '@': path.join(consoleDir, 'src') } },
});

const [serverBinary, settingTool] = process.argv.slice(2);
const many = Number(process.argv[4] ?? 500);
if (!serverBinary || !settingTool) {
  console.error('usage: node bench/realtime/server.mjs SERVER_BINARY SETTING_TOOL [connections]');
  process.exit(2);
}
const password = 'Realtime-Bench-2026';
const email = 'admin@quvo.local';
const log = (...parts) => console.log('[realtime-bench]', ...parts);

const freePort = () =>
  new Promise((resolve) => {
    const probe = net.createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
const port = await freePort();
const tlsPort = await freePort();
const data = fs.mkdtempSync(path.join(os.tmpdir(), 'realtime-bench-'));
const origin = `http://127.0.0.1:${port}`;
let server = null;

async function startServer() {
  server = spawn(
    serverBinary,
    [
      ...['--listen', `127.0.0.1:${port}`, '--tls-listen', `127.0.0.1:${tlsPort}`, '--data', data],
      ...['--seed', 'demo', '--seed-scale', '60', '--admin-password', password, '--test-control'],
      ...['--access-token-ttl', '3600', '--object-store-listen', 'off'],
    ],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  for (let i = 0; i < 1200; i += 1) {
    if (server.exitCode !== null) throw new Error('the server exited at start');
    try {
      if ((await fetch(`${origin}/_health`)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('the server did not start');
}
async function stopServer() {
  if (!server || server.exitCode !== null) return;
  server.kill('SIGTERM');
  await once(server, 'exit');
}
const cleanup = async () => {
  await stopServer();
  fs.rmSync(data, { recursive: true, force: true });
};
process.on('SIGINT', () => void cleanup().then(() => process.exit(130)));

const control = (command) => testControl(data, command);

function residentKiB() {
  const status = fs.readFileSync(`/proc/${server.pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

let sequence = 0;
let refused = 0;

// Opens `count` sockets over a few threads, publishes `rounds` notifications one after the
// other, and returns every publish-to-arrival time in milliseconds.
async function phase(count, rounds) {
  const urls = [];
  for (let i = 0; i < count; i += 1) urls.push(rt.validateRealtimeTicket(await rt.issueRealtimeTicket()));
  const certificate = fs.readFileSync(path.join(data, 'tls-certificate.pem'), 'utf8');
  const threads = Math.min(4, count);
  const before = residentKiB();
  const waiting = new Map();
  const workers = [];
  for (let t = 0; t < threads; t += 1) {
    const share = urls.filter((_, i) => i % threads === t);
    const worker = new Worker(path.join(here, 'server-sockets.mjs'), {
      workerData: { urls: share, certificate, consoleDir },
    });
    workers.push(worker);
  }
  await Promise.all(
    workers.map(
      (worker) =>
        new Promise((resolve, reject) => {
          worker.once('error', reject);
          worker.on('message', (message) => {
            if (message.kind === 'open') resolve();
            if (message.kind === 'frame') {
              const result = rt.parseRealtimeFrame(message.text);
              if (result.kind !== 'ok') refused += 1;
              const entry = waiting.get(message.title);
              if (entry) {
                entry.times.push(message.at - entry.sent);
                if (entry.times.length === count) entry.done();
              }
            }
          });
        }),
    ),
  );
  // Idle sockets settle before their memory is read.
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const perSocketKiB = (residentKiB() - before) / count;

  const times = [];
  for (let round = 0; round < rounds + 5; round += 1) {
    sequence += 1;
    const title = `bench-${sequence}`;
    const arrived = new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${title} did not reach every socket`)), 30000);
      waiting.set(title, {
        sent: performance.timeOrigin + performance.now(),
        times: [],
        done() {
          clearTimeout(timer);
          resolve();
        },
      });
    });
    const sent = await control({ command: 'notify', email, title, summary: '实时基准测试', category: 'SYSTEM' });
    if (!sent.ok) throw new Error(`notify: ${sent.error}`);
    await arrived;
    // The first rounds warm the server and the threads up.
    if (round >= 5) times.push(...waiting.get(title).times);
    waiting.delete(title);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  await Promise.all(workers.map((worker) => worker.terminate()));
  // The server notices the closed sockets.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  return { times, perSocketKiB };
}

try {
  log(`server ${serverBinary}; ${os.cpus().length} cores, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  await startServer();
  await stopServer();
  // One administrator holds every socket, beyond the per-account cap the setting allows.
  for (const [key, value] of [
    ['maxConnectionsPerAccount', many + 10],
    ['realtimeTicketTtlSeconds', 300],
    ['connectionTtlSeconds', 3600],
  ]) {
    const set = spawn(settingTool, [path.join(data, 'quvo-admin.sqlite3'), 'COMMUNICATION_SUPPORT', key, String(value)], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const [code] = await once(set, 'exit');
    if (code !== 0) throw new Error(`setting ${key} failed`);
  }
  await startServer();

  rt.setAdminApiBaseUrlForTesting(origin);
  rt.setAdminTransport((url, init) => fetch(url, init));
  const session = rt.createMemorySessionPort();
  rt.installSessionPort(session);
  const reply = await rt.adminRequest('/admin/login', {
    method: 'POST',
    auth: false,
    operationId: rt.operationIds.login,
    body: { email, password, deviceId: rt.newIdempotencyKey(), rememberMe: false },
  });
  session.setSession({ token: reply.data.token, user: reply.data.user });

  const health = [];
  for (let i = 0; i < 200; i += 1) {
    const started = performance.now();
    await fetch(`${origin}/_health`);
    health.push(performance.now() - started);
  }
  const one = await phase(1, 100);
  const crowd = await phase(many, 40);
  const p99One = percentile(one.times, 99);
  const p99Many = percentile(crowd.times, 99);
  log(`/_health round trip p99 ${percentile(health, 99).toFixed(2)} ms (for scale)`);
  log(
    `1 socket: publish to arrival p50 ${percentile(one.times, 50).toFixed(2)} ms, p99 ${p99One.toFixed(2)} ms (${one.times.length} arrivals)`,
  );
  log(
    `${many} sockets: publish to arrival p50 ${percentile(crowd.times, 50).toFixed(2)} ms, p99 ${p99Many.toFixed(2)} ms ` +
      `(${crowd.times.length} arrivals), ${(p99Many / p99One).toFixed(2)}x the p99 at 1 ` +
      '(targets: under 100 ms and within 10x)',
  );
  log(`resident memory per idle socket: ${crowd.perSocketKiB.toFixed(1)} KiB (target: under 128 KiB)`);
  log(`frames refused by the console's check: ${refused}`);
  if (refused > 0) process.exitCode = 1;
} finally {
  await cleanup();
}
