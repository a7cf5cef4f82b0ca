#!/usr/bin/env node
// The console's realtime path in Node: parseRealtimeFrame of a message with nine attachments
// (target: 10,000 frames per second or more), and a burst of 1,000 message events through the
// hub and the query-cache handler (target: under 250 ms of main-thread time, ending in one
// invalidation per query). Not a test; prints figures.
// Usage: node bench/realtime/console.mjs [parseIterations]
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const consoleDir = path.resolve(here, "../../console");
const require = createRequire(path.join(consoleDir, "package.json"));
const { runnerImport } = await import(require.resolve("vite"));
const { module: rt } = await runnerImport(path.join(here, "console-entry.ts"), {
  root: consoleDir,
  logLevel: "error",
  resolve: { alias: { "@": path.join(consoleDir, "src") } },
});

const { QueryClient } = await import(require.resolve("@tanstack/react-query"));

const iterations = Number(process.argv[2] ?? 20000);
const rounds = 7;
const attachments = Array.from({ length: 9 }, (_, i) =>
  rt.attachment({ documentId: `file-${i}`, originalFilename: `截图-${i}.png` }),
);
const nine = JSON.stringify(
  rt.messageFrame(
    rt.message({ type: "MIXED", attachments, text: "九张截图，请查收" }),
  ),
);
const parsed = rt.parseRealtimeFrame(nine);
if (parsed.kind !== "ok")
  throw new Error(
    `the nine-attachment frame does not parse: ${JSON.stringify(parsed)}`,
  );

// The machine is shared, so each figure is the best of several rounds, in this process's CPU
// time (time spent descheduled does not count) as well as wall time. The baseline is the
// engine's own JSON.parse of the same text, the floor under any check of the frame.
const measure = (work) => {
  const wall = performance.now();
  const cpu = process.cpuUsage();
  work();
  const used = process.cpuUsage(cpu);
  return {
    wallMs: performance.now() - wall,
    cpuMs: (used.user + used.system) / 1000,
  };
};
const best = {
  parse: { wallMs: Infinity, cpuMs: Infinity },
  json: { wallMs: Infinity, cpuMs: Infinity },
};
for (let i = 0; i < 2000; i += 1) rt.parseRealtimeFrame(nine);
for (let round = 0; round < rounds; round += 1) {
  for (const [name, work] of [
    [
      "json",
      () => {
        for (let i = 0; i < iterations; i += 1) JSON.parse(nine);
      },
    ],
    [
      "parse",
      () => {
        for (let i = 0; i < iterations; i += 1) rt.parseRealtimeFrame(nine);
      },
    ],
  ]) {
    const took = measure(work);
    best[name].wallMs = Math.min(best[name].wallMs, took.wallMs);
    best[name].cpuMs = Math.min(best[name].cpuMs, took.cpuMs);
  }
}
const rate = (ms) => Math.round((iterations / ms) * 1000);
console.log(
  `parseRealtimeFrame, 9 attachments (${nine.length} chars), best of ${rounds} × ${iterations}: ` +
    `${rate(best.parse.cpuMs)} frames per CPU second (${rate(best.parse.wallMs)} per wall second); ` +
    `JSON.parse alone ${rate(best.json.cpuMs)} per CPU second, so the checks cost ` +
    `${(best.parse.cpuMs / best.json.cpuMs).toFixed(2)}× the parse (target: 10,000 frames per second)`,
);

// The burst: a connected hub, the cache handler registered, and queries it reconciles. Its
// main-thread time is the delivery of the 1,000 frames plus the flush's invalidations, in CPU
// time, best of five fresh runs.
async function burstOnce() {
  const env = new rt.FakeEnvironment();
  const hub = new rt.RealtimeHub({
    ...env,
    authorizeEvent: () => true,
    onAccessRevoked: () => {},
    reportHandlerError: (scope, error) => console.error(scope, error),
  });
  const client = new QueryClient({
    defaultOptions: { queries: { retry: false, staleTime: Infinity } },
  });
  const keys = rt.realtimeQueryKeys;
  client.setQueryData(keys.conversation("c-1"), {
    id: "c-1",
    latestSequence: 0,
    version: 1,
    updatedAt: "2026-01-05T09:00:00Z",
  });
  client.setQueryData(keys.conversations, { items: [] });
  client.setQueryData(keys.queueSummary, { pending: 0 });
  client.setQueryData(keys.messages("c-1"), { items: [] });
  const invalidations = new Map();
  let invalidateMs = 0;
  const invalidate = client.invalidateQueries.bind(client);
  client.invalidateQueries = (filters, options) => {
    const name = JSON.stringify(filters?.queryKey);
    invalidations.set(name, (invalidations.get(name) ?? 0) + 1);
    const took = measure(() => invalidate(filters, options));
    invalidateMs += took.cpuMs;
  };
  const handler = rt.createQueryCacheRealtimeHandler(client);
  hub.registerHandler(handler);
  hub.setNotificationPermissions({ announcements: true, inbox: true });
  hub.setSession("ADMIN:1");
  await env.answerTicket();
  env.lastSocket.open();
  invalidations.clear();
  invalidateMs = 0;
  const frames = Array.from({ length: 1000 }, (_, i) =>
    JSON.stringify(
      rt.messageFrame(
        rt.message({
          id: `m-${i + 1}`,
          sequence: i + 1,
          createdAt: "2026-01-05T09:07:00Z",
        }),
      ),
    ),
  );
  const delivery = measure(() => {
    for (const text of frames) env.lastSocket.deliver(text);
  });
  await new Promise((resolve) => setTimeout(resolve, 400));
  hub.setSession(null);
  return { delivery, invalidateMs, invalidations };
}

let fastest = null;
for (let run = 0; run < 5; run += 1) {
  const result = await burstOnce();
  const total = result.delivery.cpuMs + result.invalidateMs;
  if (fastest === null || total < fastest.total) fastest = { ...result, total };
}
const counts = [...fastest.invalidations.entries()]
  .map(([key, n]) => `${key} ×${n}`)
  .join(", ");
console.log(
  `1,000-event burst, best of 5: ${fastest.total.toFixed(1)} ms main-thread CPU (delivery ` +
    `${fastest.delivery.cpuMs.toFixed(1)} ms, ${fastest.delivery.wallMs.toFixed(1)} ms wall; invalidations ` +
    `${fastest.invalidateMs.toFixed(1)} ms; target under 250 ms); invalidated: ${counts || "nothing"}`,
);
