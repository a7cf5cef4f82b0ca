// Native HTTP through the bridge against the browser engine's own fetch, same loopback URLs,
// one shell, one run: round-trip latency (small GET) and 10 MiB download throughput.
//   node bench/http/http-bench.mjs   (needs a display: run under xvfb-run, dbus-run-session)
// QUVO_E2E_PRESET=linux-release measures the optimised build instead of the sanitizer one.
import http from 'node:http';
import { startShell } from '../../tests/e2e/lib/shell.mjs';

const ROUND_TRIPS = Number(process.env.QUVO_BENCH_ROUND_TRIPS ?? 200);
const BIG_RUNS = Number(process.env.QUVO_BENCH_BIG_RUNS ?? 5);
const BIG = Buffer.alloc(10 * 1024 * 1024, 7);

const server = http.createServer((req, res) => {
  // The engine's fetch from quvo://localhost is cross-origin; the native one ignores these.
  const headers = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
  if (req.url.startsWith('/admin/bench/10mib')) {
    res.writeHead(200, { ...headers, 'Content-Type': 'application/octet-stream', 'Content-Length': BIG.length });
    res.end(BIG);
  } else {
    res.writeHead(200, { ...headers, 'Content-Type': 'application/json' });
    res.end('{"ok":true}');
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

// Page-side: both transports, timed with performance.now().
const measureInPage = async (base, transport, kind, runs) => {
  const shell = window.__QUVO_INTERNALS__;
  const call = async (cmd, args) => {
    const response = await fetch(shell.invokeUrl + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quvo-Invoke-Key': shell.invokeKey },
      body: JSON.stringify(args),
    });
    const kind = response.headers.get('X-Quvo-Reply');
    if (kind === 'json') return response.json();
    if (kind === 'bytes') return new Uint8Array(await response.arrayBuffer());
    throw new Error(await response.text());
  };
  const native = async (url) => {
    const { rid } = await call('plugin:http|fetch', { url, method: 'GET', headers: [] });
    const head = await call('plugin:http|fetch_send', { rid });
    const lengthHeader = head.headers.find(([n]) => n.toLowerCase() === 'content-length');
    const length = lengthHeader ? Number(lengthHeader[1]) : null;
    let bytes = 0;
    while (length === null || bytes < length) {
      const chunk = await call('plugin:http|fetch_read_body', { rid });
      if (chunk.byteLength === 0) break;
      bytes += chunk.byteLength;
    }
    return bytes;
  };
  const engine = async (url) => (await (await fetch(url, { cache: 'no-store' })).arrayBuffer()).byteLength;
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const time = async (fn, runs) => {
    await fn();  // warm: connection and code paths
    const samples = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      await fn();
      samples.push(performance.now() - t0);
    }
    return median(samples);
  };
  const fn = transport === 'native' ? native : engine;
  if (kind === 'ping') return time(() => fn(`${base}/admin/bench/ping`), runs);
  return time(async () => {
    const n = await fn(`${base}/admin/bench/10mib`);
    if (n !== 10 * 1024 * 1024) throw new Error(`${transport}: got ${n} bytes`);
  }, runs);
};

// Each measurement is its own script run: WebDriver gives a script 30 s.
const shell = await startShell();
try {
  const result = {};
  for (const transport of ['native', 'engine']) {
    result[transport] = {};
    for (const [kind, runs] of [['ping', ROUND_TRIPS], ['big', BIG_RUNS]]) {
      const out = await shell.inPage('login', measureInPage, base, transport, kind, runs);
      if (!out.ok) throw new Error(`${transport} ${kind}: ${String(out.error)}`);
      result[transport][kind] = out.value;
    }
  }
  const { native, engine } = result;
  const mibPerS = (ms) => (10 / (ms / 1000)).toFixed(1);
  console.log(
    `round trip (median of ${ROUND_TRIPS}): native ${native.ping.toFixed(2)} ms, engine ${engine.ping.toFixed(2)} ms, ` +
      `native/engine ${(native.ping / engine.ping).toFixed(2)}`,
  );
  console.log(
    `10 MiB (median of ${BIG_RUNS}): native ${native.big.toFixed(1)} ms (${mibPerS(native.big)} MiB/s), ` +
      `engine ${engine.big.toFixed(1)} ms (${mibPerS(engine.big)} MiB/s), native/engine time ${(native.big / engine.big).toFixed(2)}`,
  );
} finally {
  await shell.close().catch(() => undefined);
  server.close();
}
