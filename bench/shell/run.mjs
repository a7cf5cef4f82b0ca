// The shell benchmark: what an operator waits for, against the engine's own floor, in one run.
// Three programs, started cold in turn and interleaved A B C C B A over --pairs pairs:
//   bare     a bare one-window WebKitGTK page of our own (bench/shell/bare_webkit_page.cpp);
//   console  the console in a bare two-window WebKitGTK page, without the framework;
//   shell    the real shell against the real server (and "shell-np": the same without the
//            admin window's page preload).
// Per start: exec → load-finished, exec → ready (the page's own mark through the shell's trace
// setting: the sign-in form usable, i.e. the session check answered and the form idle; for the
// bare page its first painted frame), whole-tree PSS, and the idle CPU of each web process over
// 10 s. Then, interleaved the same way, inside live pages: the invoke round trip from the live
// sign-in page (also with its motion held) and from an empty page against a bare script-message
// handler, native HTTP of 10 MiB including the Response assembly against the engine's fetch and
// a bare custom-scheme GET (the bare page's figures taken under WebKitWebDriver as the shell's
// are, and also without it), and what each window fetched before it was usable; last, a second
// launch with a jump-list argument (spawn → queued event in `main`, spawn → exit 0) against the
// shell's cold start.
// Figures are medians, with ratios to the bare page per pair. Only ratios mean anything on a
// shared machine.
//
//   bench/shell/run.sh [--preset linux-release] [--pairs 5] [--idle-seconds 10]
//   bench/shell/run.sh --second-launch-only [--pairs 5]: only the shell's cold start and the
//     second launch, interleaved per pair (cold start, three second launches, cold start).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { brotliCompressSync, constants } from 'node:zlib';
import { setTimeout as delay } from 'node:timers/promises';
import {
  buildDir,
  freePort,
  heardInPage,
  recordEventsInPage,
  secondLaunchEnv,
  ShellSession,
  startShell,
} from '../../tests/e2e/lib/shell.mjs';
import { consoleDist } from '../../tests/e2e/lib/console-chunks.mjs';
import { cpuPaintingEnv, shellRendererEnv } from '../lib/renderer.mjs';

const { values: options } = parseArgs({
  options: {
    preset: { type: 'string', default: 'linux-release' },
    pairs: { type: 'string', default: '5' },
    'idle-seconds': { type: 'string', default: '10' },
    'second-launch-only': { type: 'boolean', default: false },
  },
});
const secondLaunchOnly = options['second-launch-only'];
const pairs = Math.max(1, Number(options.pairs));
const idleSeconds = secondLaunchOnly ? 0 : Number(options['idle-seconds']);
const build = buildDir(options.preset);
const bareBinary = path.join(build, 'bench', 'shell', 'bare-webkit-page');
const shellBinary = path.join(build, 'src', 'quvo-admin');
const serverBinary = path.join(build, 'server', 'quvo-admin-server');
for (const binary of [bareBinary, shellBinary, serverBinary]) {
  if (!fs.existsSync(binary)) throw new Error(`${binary} is not built (cmake --build --preset ${options.preset})`);
}
// The console is built for this origin; run the benchmark in a private network namespace.
const apiOrigin = 'http://127.0.0.1:10337';
const clockTicks = 100; // USER_HZ on Linux

const programs = {
  bare: { binary: bareBinary, args: (dir) => ['page', dir], window: 'bare', ready: 'ready', idle: true },
  console: {
    binary: bareBinary,
    args: (dir) => ['console', dir],
    window: 'login',
    // No framework carries its requests, so its session check fails at once.
    ready: 'sign-in-session-checked',
    idle: true,
  },
  shell: { binary: shellBinary, args: () => [], window: 'login', ready: 'sign-in-form-usable', idle: true },
  'shell-np': {
    binary: shellBinary,
    args: () => [],
    window: 'login',
    ready: 'sign-in-form-usable',
    trace: 'no-page-preload',
    idle: false,
  },
};

function processTable() {
  const table = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      table.set(Number(entry), {
        comm: stat.slice(stat.indexOf('(') + 1, close),
        ppid: Number(fields[1]),
        ticks: Number(fields[11]) + Number(fields[12]),
      });
    } catch {
      // ended meanwhile
    }
  }
  return table;
}

function tree(root) {
  const table = processTable();
  const pids = [root];
  for (let i = 0; i < pids.length; ++i) {
    for (const [pid, info] of table) if (info.ppid === pids[i]) pids.push(pid);
  }
  return pids.map((pid) => ({ pid, ...(table.get(pid) ?? { comm: '?', ticks: 0 }) }));
}

function pssMiB(pids) {
  let kiB = 0;
  for (const pid of pids) {
    try {
      kiB += Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return kiB / 1024;
}

function ticksOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return null;
  }
}

const exited = (child) =>
  child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => child.once('exit', resolve));

// Ends a program and everything it started, then waits until none of it is left, so that the
// next start sees a quiet machine and the data folder is no longer written to.
async function stopTree(child) {
  const pids = tree(child.pid).map((p) => p.pid);
  child.kill('SIGTERM');
  await Promise.race([exited(child), delay(5000)]);
  for (const pid of pids) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  for (let i = 0; i < 100 && pids.some((pid) => fs.existsSync(`/proc/${pid}`)); ++i) await delay(50);
}

function removeDir(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (error) {
    console.error(`bench: could not remove ${dir}: ${error.message}`);
  }
}

// The shell chooses the engine's renderer itself (framework/render_mode_linux.cpp): the bare
// programs are given the same choice, and the shell is measured with its own.
const bareRendererEnv = cpuPaintingEnv();

function programEnv(dir, trace = '1', shell = false) {
  fs.mkdirSync(path.join(dir, 'run'), { recursive: true, mode: 0o700 });
  return {
    ...process.env,
    XDG_RUNTIME_DIR: path.join(dir, 'run'),
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    ...(shell ? {} : bareRendererEnv),
    QUVO_TRACE_STARTUP: trace,
    ASAN_OPTIONS: 'detect_leaks=0',
  };
}

async function coldStart(name) {
  const program = programs[name];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `quvo-bench-${name}-`));
  const started = process.hrtime.bigint();
  const child = spawn(program.binary, program.args(dir), {
    env: programEnv(dir, program.trace, program.binary === shellBinary),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const sinceExec = () => Number(process.hrtime.bigint() - started) / 1e6;
  const result = { name };
  let stderr = '';
  // What each window fetched from the app origin (the trace setting's "fetched" lines): the
  // sign-in window's until it was ready, the admin window's until the end of the settling.
  const fetched = {};
  let readyAt = null;
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${name}: not ready in 30 s: ${stderr}`)), 30000);
      child.stderr.on('data', (chunk) => {
        const at = sinceExec();
        stderr += chunk;
        for (const [, label, status, file] of String(chunk).matchAll(/quvo: window (\w+) fetched (\d+) (\S+)/g)) {
          if (status !== '200' || (label === program.window && readyAt !== null)) continue;
          (fetched[label] ??= new Set()).add(file === '/' ? '/index.html' : file);
        }
        const loaded = `quvo: window ${program.window} load-finished`;
        const ready = `quvo: window ${program.window} mark ${program.ready}`;
        if (result.loadFinishedMs === undefined && stderr.includes(loaded)) result.loadFinishedMs = at;
        if (result.readyMs === undefined && stderr.includes(ready)) {
          result.readyMs = at;
          readyAt = at;
          clearTimeout(timer);
          resolve();
        }
      });
      child.once('exit', (code) => reject(new Error(`${name} exited with ${code}: ${stderr}`)));
    });
    await delay(2000); // let the other window and the preload settle
    result.fetched = Object.fromEntries(Object.entries(fetched).map(([label, files]) => [label, [...files]]));
    // A file the program served that the console build lacks: it carries another build, and
    // neither its times nor its sizes would be this build's.
    const stale = Object.values(result.fetched).flat().find((file) => !fs.existsSync(distFile(file)));
    if (stale !== undefined) {
      throw new Error(`${name} served ${stale}, which ${consoleDist} does not hold: build the preset first`);
    }
    const processes = tree(child.pid);
    result.pssMiB = pssMiB(processes.map((p) => p.pid));
    result.processes = processes.length;
    if (program.idle && idleSeconds > 0) {
      const web = processes.filter((p) => p.comm.startsWith('WebKitWebProces'));
      const before = web.map((p) => ticksOf(p.pid));
      await delay(idleSeconds * 1000);
      // Busiest first: in the two-window programs that is the visible sign-in window.
      result.idleCores = web
        .map((p, i) => ((ticksOf(p.pid) ?? before[i]) - before[i]) / clockTicks / idleSeconds)
        .sort((a, b) => b - a);
    }
  } finally {
    await stopTree(child);
    removeDir(dir);
  }
  return result;
}

// --- in-page measurements ---------------------------------------------------------------

const BIG = Buffer.alloc(10 * 1024 * 1024, 7);
const loopback = http.createServer((req, res) => {
  // The engine's fetch from quvo://localhost is cross-origin; the native one ignores these.
  const headers = { 'Access-Control-Allow-Origin': '*', 'Cache-Control': 'no-store' };
  if (req.url.startsWith('/admin/bench/10mib')) {
    res.writeHead(200, { ...headers, 'Content-Type': 'application/octet-stream', 'Content-Length': BIG.length });
    res.end(BIG);
  } else {
    res.writeHead(404, headers).end();
  }
});

async function bareMeasure() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quvo-bench-bare-m-'));
  const child = spawn(bareBinary, ['page', dir, '--measure'], {
    env: programEnv(dir),
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let stdout = '';
  try {
    return await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`bare measure: no result: ${stdout}`)), 120000);
      child.stdout.on('data', (chunk) => {
        stdout += chunk;
        const line = /^bench-result (.*)$/m.exec(stdout);
        if (!line) return;
        clearTimeout(timer);
        const value = JSON.parse(line[1]);
        if (value.error) reject(new Error(`bare measure: ${value.error}`));
        else resolve(value);
      });
    });
  } finally {
    await stopTree(child);
    removeDir(dir);
  }
}

// The same page and measure driven by WebKitWebDriver, as the shell's in-page figures are taken,
// so that both sides meet the same conditions.
async function bareAutomatedMeasure() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quvo-bench-bare-a-'));
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: programEnv(dir), stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  try {
    for (let i = 0; ; ++i) {
      if ((await fetch(`${base}/status`).catch(() => null))?.ok) break;
      if (i > 200) throw new Error('bare automated measure: WebKitWebDriver did not start');
      await delay(50);
    }
    const created = await (
      await fetch(`${base}/session`, {
        method: 'POST',
        signal: AbortSignal.timeout(60000),
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          capabilities: {
            alwaysMatch: { 'webkitgtk:browserOptions': { binary: bareBinary, args: ['page', dir, '--automation'] } },
          },
        }),
      })
    ).json();
    if (!created.value?.sessionId) throw new Error(`bare automated measure: ${JSON.stringify(created.value)}`);
    // Only its commands: the session's own close waits for the shell's exit record.
    const session = new ShellSession({ base, sessionId: created.value.sessionId });
    for (let i = 0; !(await session.execute('return typeof window.__bareMeasure === "function"')); ++i) {
      if (i > 200) throw new Error('bare automated measure: the page never loaded');
      await delay(50);
    }
    const value = await session.command('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        window.__bareMeasure().then(done, (error) => done({ error: String(error) }));`,
      args: [],
    });
    if (value.error) throw new Error(`bare automated measure: ${value.error}`);
    await session.command('DELETE', '').catch(() => undefined);
    return value;
  } finally {
    await stopTree(driver);
    removeDir(dir);
  }
}

// Page-side: sequential invoke round trips, timed in batches (the page's clock is coarse).
const invokeInPage = async () => {
  const shell = window.__QUVO_INTERNALS__;
  const call = async () => {
    // The console's own path (console/src/shell/invoke.ts): a posted message when offered.
    if (shell.postInvoke) {
      const reply = await shell.postInvoke({ cmd: 'plugin:app|version', key: shell.invokeKey, args: '{}' });
      if (reply[0] !== 0) throw new Error(JSON.stringify(reply));
      return reply[1];
    }
    const response = await fetch(shell.invokeUrl + encodeURIComponent('plugin:app|version'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quvo-Invoke-Key': shell.invokeKey },
      body: '{}',
    });
    if (response.headers.get('X-Quvo-Reply') !== 'json') throw new Error(await response.text());
    return response.json();
  };
  // A WebDriver script has 30 s, and a busy page on a loaded machine answers in tens of
  // milliseconds: the batches stop after 12 s, with at least three done. The engine's page
  // clock counts whole milliseconds, so a batch is a hundred calls long.
  const started = performance.now();
  for (let i = 0; i < 10; ++i) await call();
  const batches = [];
  for (let batch = 0; batch < 11 && (batch < 3 || performance.now() - started < 12000); ++batch) {
    const t = performance.now();
    for (let i = 0; i < 100; ++i) await call();
    batches.push((performance.now() - t) / 100);
  }
  return [...batches].sort((a, b) => a - b)[Math.floor(batches.length / 2)];
};

// Page-side: 10 MiB through the native HTTP plugin, read and assembled into a Response as the
// console's transport does (console/src/shell/http.ts), against the engine's own fetch; A B B A.
const httpInPage = async (url) => {
  const shell = window.__QUVO_INTERNALS__;
  const call = async (cmd, args) => {
    // As the console does: JSON calls as messages, the body reads over the invoke URL.
    if (shell.postInvoke && cmd !== 'plugin:http|fetch_read_body') {
      const reply = await shell.postInvoke({ cmd, key: shell.invokeKey, args: JSON.stringify(args) });
      if (reply[0] === 0) return reply[1];
      throw new Error(JSON.stringify(reply));
    }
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
  const native = async () => {
    const { rid } = await call('plugin:http|fetch', { url, method: 'GET', headers: [] });
    const head = await call('plugin:http|fetch_send', { rid });
    const length = Number(head.headers.find(([n]) => n.toLowerCase() === 'content-length')?.[1]);
    let received = 0;
    const stream = new ReadableStream({
      async pull(controller) {
        const chunk = await call('plugin:http|fetch_read_body', { rid });
        if (chunk.byteLength === 0) return controller.close();
        received += chunk.byteLength;
        controller.enqueue(chunk);
        if (received >= length) controller.close();
      },
    });
    const response = new Response(stream, { status: head.status, headers: head.headers });
    return (await response.arrayBuffer()).byteLength;
  };
  const engine = async () => (await (await fetch(url, { cache: 'no-store' })).arrayBuffer()).byteLength;
  const timed = async (fn) => {
    const t = performance.now();
    const bytes = await fn();
    if (bytes !== 10 * 1024 * 1024) throw new Error(`short body: ${bytes}`);
    return performance.now() - t;
  };
  const started = performance.now();
  await native();
  await engine();
  const samples = { native: [], engine: [] };
  // Within the WebDriver script's 30 s on a loaded machine: one round at least.
  for (let i = 0; i < 3 && (i === 0 || performance.now() - started < 12000); ++i) {
    samples.native.push(await timed(native));
    samples.engine.push(await timed(engine));
    samples.engine.push(await timed(engine));
    samples.native.push(await timed(native));
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return { native: median(samples.native), engine: median(samples.engine) };
};

async function shellMeasure() {
  const session = await startShell({ preset: options.preset, env: shellRendererEnv });
  try {
    // A measurement that fails (a WebDriver time-out on a loaded machine) is reported missing.
    const inPage = async (label, body, ...args) => {
      try {
        const reply = await session.inPage(label, body, ...args);
        if (!reply.ok) throw new Error(`${label}: ${reply.error}`);
        return reply.value;
      } catch (error) {
        console.error(`bench: ${body.name} in ${label} failed: ${error.message}`);
        return null;
      }
    };
    // The live sign-in page: wait until the form is usable, as the operator would.
    const deadline = Date.now() + 30000;
    await session.switchTo('login');
    while (
      !(await session.execute(
        'return !!document.querySelector(\'form[aria-label="登录"]\') && !document.querySelector(\'[data-slot="login-overlay"]\') && document.querySelector(\'[data-slot="login-window"]\')?.getAttribute("aria-busy") === "false"',
      ))
    ) {
      if (Date.now() > deadline) throw new Error('the sign-in form never became usable');
      await delay(100);
    }
    await delay(1000);
    const liveInvokeMs = await inPage('login', invokeInPage);
    // The same page with its motion held: what the hero's frames add to every call.
    await session.execute('document.getAnimations().forEach((a) => a.pause()); return true;');
    await delay(500);
    const stillInvokeMs = await inPage('login', invokeInPage);
    await session.execute('document.getAnimations().forEach((a) => a.play()); return true;');
    const http10MiB = (await inPage(
      'login',
      httpInPage,
      `http://127.0.0.1:${loopback.address().port}/admin/bench/10mib`,
    )) ?? { native: NaN, engine: NaN };
    // An empty page of the app's origin: the bridge without the console.
    await session.execute("window.location.href = '/__bench-empty'; return true;");
    session.handlesByLabel.clear();
    const emptyDeadline = Date.now() + 15000;
    for (;;) {
      await session.switchTo('login').catch(() => undefined);
      const ready = await session
        .execute("return location.pathname === '/__bench-empty' && !!window.__QUVO_INTERNALS__")
        .catch(() => false);
      if (ready) break;
      if (Date.now() > emptyDeadline) throw new Error('the empty page never loaded');
      await delay(100);
    }
    const emptyInvokeMs = await inPage('login', invokeInPage);
    return {
      liveInvokeMs: liveInvokeMs ?? NaN,
      stillInvokeMs: stillInvokeMs ?? NaN,
      emptyInvokeMs: emptyInvokeMs ?? NaN,
      http10MiB,
    };
  } finally {
    await session.close();
  }
}

// Second launches: each hands its action to the running shell, which tells `main`.
async function secondLaunchMeasure(runs) {
  const session = await startShell({ preset: options.preset });
  try {
    const queued = await session.inPage('main', recordEventsInPage, 'quvo:windows-jump-list-action-queued');
    if (!queued.ok) throw new Error(queued.error);
    const toEvent = [];
    const toExit = [];
    for (let i = 0; i < runs; ++i) {
      const spawnedAt = performance.timeOrigin + performance.now();
      const second = spawn(shellBinary, ['--quvo-jump-list=open-quotes'], {
        env: secondLaunchEnv(session),
        stdio: 'ignore',
      });
      const code = await new Promise((resolve) => second.once('exit', (c, signal) => resolve(c ?? signal)));
      if (code !== 0) throw new Error(`second launch exited with ${code}`);
      toExit.push(performance.timeOrigin + performance.now() - spawnedAt);
      let heard;
      for (let wait = 0; wait < 300 && !(heard?.length > i); ++wait) {
        heard = (await session.inPage('main', heardInPage)).value;
        if (!(heard?.length > i)) await delay(10);
      }
      if (!(heard?.length > i)) throw new Error('no queued event in main');
      toEvent.push(heard[i].at - spawnedAt);
    }
    return { toEvent, toExit };
  } finally {
    await session.close();
  }
}

// --- what each window fetched ------------------------------------------------------------

const distFile = (file) => path.join(consoleDist, file === '/' ? 'index.html' : file.slice(1));
const brotliSize = new Map();
function sizes(paths) {
  const kinds = { js: 0, css: 0, font: 0, image: 0, html: 0, other: 0 };
  for (const file of new Set(paths)) {
    const full = distFile(file);
    if (!brotliSize.has(full)) {
      brotliSize.set(
        full,
        brotliCompressSync(fs.readFileSync(full), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
      );
    }
    const ext = path.extname(full);
    const kind =
      ext === '.js' ? 'js' : ext === '.css' ? 'css' : ext === '.woff2' ? 'font' : ext === '.webp' || ext === '.png' ? 'image' : ext === '.html' ? 'html' : 'other';
    kinds[kind] += brotliSize.get(full);
  }
  return { ...kinds, code: kinds.js + kinds.css + kinds.html, total: Object.values(kinds).reduce((a, b) => a + b, 0) };
}

// --- the run ---------------------------------------------------------------------------------

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const mean = (values) => {
  const known = values.filter((v) => Number.isFinite(v));
  return known.length === 0 ? NaN : known.reduce((a, b) => a + b, 0) / known.length;
};

async function startServer() {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'quvo-bench-server-'));
  const child = spawn(serverBinary, ['--listen', '127.0.0.1:10337', '--data', data, '--seed', 'demo'], {
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  for (let i = 0; ; ++i) {
    if (await fetch(`${apiOrigin}/_health`).then((r) => r.ok, () => false)) break;
    // Seeding the demo takes tens of seconds on a loaded machine.
    if (i > 2400 || child.exitCode !== null) {
      await stopTree(child);
      removeDir(data);
      throw new Error(`the admin API server did not start on ${apiOrigin}`);
    }
    await delay(50);
  }
  return { child, data };
}

const server = await startServer();
if (secondLaunchOnly) {
  const pairsOf = { cold: [], loaded: [], toEvent: [], toExit: [] };
  try {
    for (let pair = 0; pair < pairs; ++pair) {
      const before = await coldStart('shell');
      const launches = await secondLaunchMeasure(3);
      const after = await coldStart('shell');
      pairsOf.cold.push(mean([before.readyMs, after.readyMs]));
      pairsOf.loaded.push(mean([before.loadFinishedMs, after.loadFinishedMs]));
      pairsOf.toEvent.push(median(launches.toEvent));
      pairsOf.toExit.push(median(launches.toExit));
      console.error(`pair ${pair + 1}: cold ${pairsOf.cold.at(-1).toFixed(0)} ms, event ${pairsOf.toEvent.at(-1).toFixed(0)} ms`);
    }
  } finally {
    await stopTree(server.child);
    removeDir(server.data);
  }
  const ratio = (values) => median(values.map((v, i) => v / pairsOf.cold[i]));
  const each = (values) => values.map((v, i) => (v / pairsOf.cold[i]).toFixed(2)).join(' ');
  console.log(`second launch, preset ${options.preset}, ${pairs} pairs, medians; ratio = median of per-pair ratios to the shell's cold start`);
  console.log(`shell cold start: exec → ready (sign-in form usable)  ${median(pairsOf.cold).toFixed(0)} ms`);
  console.log(`shell cold start: exec → load-finished  ${median(pairsOf.loaded).toFixed(0)} ms`);
  console.log(`second launch: spawn → queued event in main  ${median(pairsOf.toEvent).toFixed(0)} ms  ×${ratio(pairsOf.toEvent).toFixed(2)} (pairs: ${each(pairsOf.toEvent)}; target < 0.25)`);
  console.log(`second launch: spawn → exit 0  ${median(pairsOf.toExit).toFixed(0)} ms  ×${ratio(pairsOf.toExit).toFixed(2)} (pairs: ${each(pairsOf.toExit)})`);
  const overLoaded = median(pairsOf.toEvent.map((v, i) => v / pairsOf.loaded[i]));
  console.log(`second launch: spawn → queued event over exec → load-finished  ×${overLoaded.toFixed(2)}`);
  process.exit(0);
}
await new Promise((resolve) => loopback.listen(0, '127.0.0.1', resolve));
const order = Object.keys(programs);
const starts = [];
const pages = [];
let secondLaunch;
try {
  for (let pair = 0; pair < pairs; ++pair) {
    const runs = {};
    for (const name of [...order, ...[...order].reverse()]) {
      const run = await coldStart(name);
      (runs[name] ??= []).push(run);
      console.error(`pair ${pair + 1} ${name}: ready ${run.readyMs.toFixed(0)} ms`);
    }
    starts.push(runs);
    // A B B A: under WebDriver, without it, the shell twice, without it, under WebDriver.
    const bare = [await bareAutomatedMeasure()];
    const bareFree = [await bareMeasure()];
    const shell = [await shellMeasure(), await shellMeasure()];
    bareFree.push(await bareMeasure());
    bare.push(await bareAutomatedMeasure());
    pages.push({ bare, bareFree, shell });
    console.error(`pair ${pair + 1}: in-page measurements done`);
  }
  secondLaunch = await secondLaunchMeasure(pairs);
} finally {
  loopback.close();
  await stopTree(server.child);
  removeDir(server.data);
}

// Per pair: each program's mean over its two starts, and its ratio to the bare page's.
const perPair = (pick, name) => starts.map((runs) => mean(runs[name].map(pick)));
const report = [];
const row = (label, unit, values, baseline) => {
  const ratios = baseline ? values.map((v, i) => v / baseline[i]) : null;
  report.push({ label, unit, median: median(values), ratio: ratios ? median(ratios) : null, ratios });
};
for (const [label, unit, pick] of [
  ['exec → load-finished', 'ms', (r) => r.loadFinishedMs],
  ['exec → ready (sign-in form usable)', 'ms', (r) => r.readyMs],
  ['whole-tree PSS', 'MiB', (r) => r.pssMiB],
]) {
  const bare = perPair(pick, 'bare');
  row(`${label}: bare page`, unit, bare);
  for (const name of order.slice(1)) row(`${label}: ${name}`, unit, perPair(pick, name), bare);
}
const npVsShell = starts.map((runs) => mean(runs['shell-np'].map((r) => r.readyMs)) / mean(runs.shell.map((r) => r.readyMs)));
for (const name of ['bare', 'console', 'shell']) {
  for (const [index, which] of [
    [0, 'busiest'],
    [1, 'second'],
  ]) {
    const values = perPair((r) => r.idleCores?.[index] ?? NaN, name);
    if (values.some(Number.isFinite)) row(`idle CPU over ${idleSeconds} s, ${which} web process: ${name}`, 'cores', values);
  }
}
// The bare page's in-page figures are taken under WebKitWebDriver, as the shell's are.
const barePages = pages.map((p) => mean(p.bare.map((b) => b.invokeMs)));
row('invoke round trip: bare script-message handler, no WebDriver', 'ms', pages.map((p) => mean(p.bareFree.map((b) => b.invokeMs))));
row('invoke round trip: bare script-message handler', 'ms', barePages);
row('invoke round trip: live sign-in page', 'ms', pages.map((p) => mean(p.shell.map((s) => s.liveInvokeMs))), barePages);
row(
  'invoke round trip: live sign-in page, motion held',
  'ms',
  pages.map((p) => mean(p.shell.map((s) => s.stillInvokeMs))),
  barePages,
);
row('invoke round trip: empty page', 'ms', pages.map((p) => mean(p.shell.map((s) => s.emptyInvokeMs))), barePages);
const bareGet = pages.map((p) => mean(p.bare.map((b) => b.schemeGet10MiBMs)));
const engine = pages.map((p) => mean(p.shell.map((s) => s.http10MiB.engine)));
const native = pages.map((p) => mean(p.shell.map((s) => s.http10MiB.native)));
row('10 MiB: bare custom-scheme GET, no WebDriver', 'ms', pages.map((p) => mean(p.bareFree.map((b) => b.schemeGet10MiBMs))));
row('10 MiB: bare custom-scheme GET', 'ms', bareGet);
row("10 MiB: engine's fetch (loopback HTTP)", 'ms', engine, bareGet);
row('10 MiB: native HTTP with Response assembly', 'ms', native, bareGet);
row('10 MiB: native HTTP over the engine fetch', 'ratio', native.map((v, i) => v / engine[i]));

const fmt = (v) => (Number.isFinite(v) ? (Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(Math.abs(v) >= 10 ? 1 : 3)) : '—');
console.log(`shell benchmark, preset ${options.preset}, ${pairs} pairs (A B C C B A), medians; ratio = median of per-pair ratios to the bare page`);
for (const r of report) {
  const ratio = r.ratio === null ? '' : `  ×${r.ratio.toFixed(2)} (pairs: ${r.ratios.map((x) => x.toFixed(2)).join(' ')})`;
  console.log(`${r.label.padEnd(62)} ${fmt(r.median).padStart(8)} ${r.unit}${ratio}`);
}
console.log(
  `sign-in usable without main's page preload over with it: ×${median(npVsShell).toFixed(2)} (pairs: ${npVsShell.map((x) => x.toFixed(2)).join(' ')})`,
);
const coldShell = median(starts.flatMap((runs) => runs.shell.map((r) => r.readyMs)));
console.log(
  `second launch with a jump-list argument: spawn → queued event in main ${median(secondLaunch.toEvent).toFixed(0)} ms, spawn → exit 0 ${median(secondLaunch.toExit).toFixed(0)} ms (event over the shell's cold start ×${(median(secondLaunch.toEvent) / coldShell).toFixed(2)}, target < 0.25)`,
);
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;
for (const name of ['console', 'shell']) {
  const last = starts.at(-1)[name].at(-1).fetched;
  for (const [label, paths] of Object.entries(last)) {
    const s = sizes(paths);
    const when = label === 'login' ? 'before usable' : 'at start   ';
    console.log(
      `${name.padEnd(7)} ${label.padEnd(5)} fetched ${when} (brotli): code ${kib(s.code)} (js ${kib(s.js)}, css ${kib(s.css)}, html ${kib(s.html)}), fonts ${kib(s.font)}, images ${kib(s.image)}; total ${kib(s.total)}, ${paths.length} files`,
    );
  }
}
const resultsDir = path.resolve(import.meta.dirname, '../results');
fs.mkdirSync(resultsDir, { recursive: true });
fs.writeFileSync(
  path.join(resultsDir, 'shell-benchmark.json'),
  `${JSON.stringify({ preset: options.preset, pairs, report, npVsShell, starts, pages }, null, 2)}\n`,
);
