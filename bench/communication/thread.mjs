#!/usr/bin/env node
// The console's cost per realtime message in a 5,000-message thread (target: under 8 ms). The
// communication centre's page runs in a browser engine on a scripted admin API
// (bench/communication/thread-page.tsx); messages come one every 250 ms through the real
// realtime hub, so each also pays its own batched refetches. Prints the main-thread time per
// message (measured against the same stretch of the page without messages; in the shell's
// engine the CPU time of its web process's main thread, read from /proc, elsewhere the gaps in
// a task loop of the page's own) and the time from a frame to the thread laid out with it. Not
// a test.
// Each run also measures a thread of one page, the same run's baseline, and the engine's own
// floor: the same changes to the page made by hand, without the console.
// Usage: node bench/communication/thread.mjs [runs] [--engine webkit|chromium]
//   webkit (the shell's engine) needs a display and the release bench/shell bare page:
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/communication/thread.mjs 3
import { readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import {
  buildConsole,
  pageResultsInChromium,
  serveDirectory,
  webkitResult,
  webProcessMainThreadCpuMs,
} from "../console/common.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv.find((arg) => /^\d+$/.test(arg)) ?? 3);
const engineArg = process.argv.indexOf("--engine");
const engine = engineArg > 0 ? process.argv[engineArg + 1] : "webkit";
const entry = path.join(here, "thread-page.tsx");
const outDir = await buildConsole(entry, {
  dedupe: ["react", "react-dom", "@tanstack/react-query", "react-router"],
  manifest: true,
});
const manifest = JSON.parse(readFileSync(path.join(outDir, ".vite/manifest.json"), "utf8"));
const chunk = Object.values(manifest).find((item) => item.isEntry);
const html = `<!doctype html><html lang="zh-CN" data-window-surface="admin"><head><meta charset="UTF-8">
${(chunk.css ?? []).map((css) => `<link rel="stylesheet" href="/${css}">`).join("\n")}
</head><body><div id="root"></div><script type="module" src="/${chunk.file}"></script></body></html>`;
const server = await serveDirectory(outDir, { "/thread.html": html });

// The page marks an idle stretch and the measured messages; the main thread's CPU time over
// each, the idle rate taken off the busy one, is the cost per message.
async function webkitWithCpu(pageUrl) {
  const at = {};
  const sample = await webkitResult(pageUrl, null, 600000, {
    onMark: (mark, pid) => {
      at[mark] = webProcessMainThreadCpuMs(pid);
    },
  });
  if (sample.error) return sample;
  for (const mark of ["idle-start", "idle-end", "busy-start", "busy-end", "floor-start", "floor-end"])
    if (typeof at[mark] !== "number") return { error: `no CPU time read at ${mark}` };
  const idlePerMs = (at["idle-end"] - at["idle-start"]) / sample.idleMs;
  const busy = at["busy-end"] - at["busy-start"];
  const floor = at["floor-end"] - at["floor-start"];
  return {
    ...sample,
    perMessageMs: (busy - idlePerMs * sample.busyMs) / sample.messages,
    floorPerMessageMs: (floor - idlePerMs * sample.floorMs) / sample.messages,
    idleBlockedMsPerSecond: idlePerMs * 1000,
  };
}
// The baseline: the same page and messages in a thread of one page, in the same run.
const sizes = [100, 5000];
const results = new Map(sizes.map((size) => [size, []]));
try {
  for (let run = 0; run < runs; run += 1) {
    for (const size of sizes) {
      const pageUrl = `http://127.0.0.1:${server.port}/thread.html?thread=${size}`;
      const [sample] =
        engine === "webkit"
          ? [await webkitWithCpu(pageUrl)]
          : await pageResultsInChromium(pageUrl, {
              runs: 1,
              resultKey: "__threadBench",
              timeoutMs: 600000,
            });
      if (sample.error) throw new Error(sample.error);
      results.get(size).push(sample);
    }
  }
} finally {
  server.close();
  rmSync(outDir, { recursive: true, force: true });
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const load = (await import("node:os")).loadavg().map((n) => n.toFixed(1)).join(" ");
console.log(`${engine}, ${runs} runs, ${results.get(5000)[0].messages} messages measured per run; load ${load}`);
const summary = {};
for (const size of sizes) {
  const samples = results.get(size);
  summary[size] = {
    perMessage: median(samples.map((s) => s.perMessageMs)),
    floor: median(samples.map((s) => s.floorPerMessageMs)),
    overFloor: median(samples.map((s) => s.perMessageMs / s.floorPerMessageMs)),
    latency: median(samples.map((s) => s.syncMedianMs)),
    latencyP95: median(samples.map((s) => s.syncP95Ms)),
  };
  const s = summary[size];
  s.idle = median(samples.map((x) => x.idleBlockedMsPerSecond));
  console.log(
    `  thread of ${samples[0].thread} (${samples[0].drawn} drawn): main thread ${s.perMessage.toFixed(2)} ms per message, ` +
      `the same change by hand ${s.floor.toFixed(2)} ms (x${s.overFloor.toFixed(2)}); ` +
      `frame to laid-out thread ${s.latency.toFixed(2)} ms (p95 ${s.latencyP95.toFixed(2)} ms); ` +
      `idle ${s.idle.toFixed(1)} ms per second`,
  );
}
console.log(`  requests per message: ${JSON.stringify(results.get(5000)[0].perMessageRequests)}`);
const big = summary[5000];
const small = summary[100];
console.log(
  `  5,000 against 100: ${(big.perMessage / small.perMessage).toFixed(2)}x main thread, ${(big.latency / small.latency).toFixed(2)}x latency; ` +
    `target under 8 ms per message: ${big.perMessage < 8 ? "met" : "MISSED"}` +
    (big.floor >= 8 ? ` (the engine alone takes ${big.floor.toFixed(2)} ms for the same change)` : ""),
);
