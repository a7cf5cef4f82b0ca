#!/usr/bin/env node
// The console's realtime path in Node: parseRealtimeFrame of a message with nine attachments
// (target: 10,000 frames per second or more), and a burst of 1,000 message events through the
// hub and the query-cache handler (target: under 250 ms of main-thread time, ending in one
// invalidation per query). Not a test; prints figures.
// Usage: node bench/realtime/console.mjs [parseIterations]
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const consoleDir = path.resolve(here, '../../console');
const require = createRequire(path.join(consoleDir, 'package.json'));
const { runnerImport } = await import(require.resolve('vite'));
const { module: rt } = await runnerImport(path.join(here, 'console-entry.ts'), {
  root: consoleDir,
  logLevel: 'error',
  resolve: { alias: { '@': path.join(consoleDir, 'src') } },
});

const { QueryClient } = await import(require.resolve('@tanstack/react-query'));

const iterations = Number(process.argv[2] ?? 50000);
const attachments = Array.from({ length: 9 }, (_, i) =>
  rt.attachment({ documentId: `file-${i}`, originalFilename: `截图-${i}.png` }),
);
const nine = JSON.stringify(
  rt.messageFrame(rt.message({ type: 'MIXED', attachments, text: '九张截图，请查收' })),
);
const parsed = rt.parseRealtimeFrame(nine);
if (parsed.kind !== 'ok')
  throw new Error(`the nine-attachment frame does not parse: ${JSON.stringify(parsed)}`);
for (let i = 0; i < 2000; i += 1) rt.parseRealtimeFrame(nine);
let started = performance.now();
for (let i = 0; i < iterations; i += 1) rt.parseRealtimeFrame(nine);
const parseMs = performance.now() - started;
console.log(
  `parseRealtimeFrame, 9 attachments (${nine.length} chars): ${Math.round((iterations / parseMs) * 1000)} frames/s`,
);

// The burst: a connected hub, the cache handler registered, and queries it reconciles.
const env = new rt.FakeEnvironment();
const hub = new rt.RealtimeHub({
  issueTicket: env.issueTicket,
  socketFactory: env.socketFactory,
  allowInsecureWebSocket: env.allowInsecureWebSocket,
  setTimer: env.setTimer,
  clearTimer: env.clearTimer,
  monotonicClock: env.monotonicClock,
  wallClock: env.wallClock,
  random: env.random,
  reportTelemetry: env.reportTelemetry,
  authorizeEvent: () => true,
  onAccessRevoked: () => {},
  reportHandlerError: (scope, error) => console.error(scope, error),
});
const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
const keys = rt.realtimeQueryKeys;
client.setQueryData(keys.conversation('c-1'), {
  id: 'c-1',
  latestSequence: 0,
  version: 1,
  updatedAt: '2026-01-05T09:00:00Z',
});
client.setQueryData(keys.conversations, { items: [] });
client.setQueryData(keys.queueSummary, { pending: 0 });
client.setQueryData(keys.messages('c-1'), { items: [] });
const invalidations = new Map();
let invalidateMs = 0;
const invalidate = client.invalidateQueries.bind(client);
client.invalidateQueries = (filters, options) => {
  const name = JSON.stringify(filters?.queryKey);
  invalidations.set(name, (invalidations.get(name) ?? 0) + 1);
  const at = performance.now();
  try {
    return invalidate(filters, options);
  } finally {
    invalidateMs += performance.now() - at;
  }
};
const handler = rt.createQueryCacheRealtimeHandler(client);
hub.registerHandler(handler);
hub.setNotificationPermissions({ announcements: true, inbox: true });
hub.setSession('ADMIN:1');
await env.answerTicket();
env.lastSocket.open();
invalidations.clear();
const frames = Array.from({ length: 1000 }, (_, i) =>
  JSON.stringify(
    rt.messageFrame(rt.message({ id: `m-${i + 1}`, sequence: i + 1, createdAt: '2026-01-05T09:07:00Z' })),
  ),
);
started = performance.now();
for (const text of frames) env.lastSocket.deliver(text);
const deliverMs = performance.now() - started;
await new Promise((resolve) => setTimeout(resolve, 400));
const counts = [...invalidations.entries()].map(([key, n]) => `${key} ×${n}`).join(', ');
console.log(
  `1,000-event burst: ${(deliverMs + invalidateMs).toFixed(1)} ms main thread (delivery ${deliverMs.toFixed(1)} ms, ` +
    `invalidations ${invalidateMs.toFixed(1)} ms); invalidated: ${counts || 'nothing'}`,
);
hub.setSession(null);
