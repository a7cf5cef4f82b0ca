// Shell benchmarks. Prints cold start to the first ready signal (the sign-in window's page has
// loaded) and the PSS of the whole process tree, for the shell and for a bare WebKitGTK program
// loading the same page the same way, then invoke latency, 10 MiB raw-body throughput, and a
// second launch with a jump-list argument (spawn → queued event in `main`, spawn → exit 0).
//
//   bench/shell/run.sh [--preset linux-release] [--runs 5]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';
import {
  buildDir,
  heardInPage,
  recordEventsInPage,
  secondLaunchEnv,
  startShell,
} from '../../tests/e2e/lib/shell.mjs';

const { values: options } = parseArgs({
  options: {
    preset: { type: 'string', default: 'linux-release' },
    runs: { type: 'string', default: '5' },
  },
});
const runs = Number(options.runs);
const build = buildDir(options.preset);
const programs = {
  shell: { binary: path.join(build, 'src', 'quvo-admin'), args: () => [] },
  bare: { binary: path.join(build, 'bench', 'shell', 'bare-webkit-page'), args: (dir) => [dir] },
};
for (const { binary } of Object.values(programs)) {
  if (!fs.existsSync(binary))
    throw new Error(`${binary} is not built (cmake --build --preset ${options.preset})`);
}

function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

function pssKiB(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

async function coldStart(name) {
  const program = programs[name];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `quvo-bench-${name}-`));
  const started = process.hrtime.bigint();
  const child = spawn(program.binary, program.args(dir), {
    env: {
      ...process.env,
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CACHE_HOME: path.join(dir, 'cache'),
      QUVO_TRACE_STARTUP: '1',
      ASAN_OPTIONS: 'detect_leaks=0',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let readyMs;
  const loaded = new Set();
  let stderr = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name}: no ready signal in 30 s: ${stderr}`)), 30000);
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      for (const [, label] of stderr.matchAll(/quvo: window (\w+) load-finished/g)) {
        if (label === 'login' && readyMs === undefined) {
          readyMs = Number(process.hrtime.bigint() - started) / 1e6;
        }
        loaded.add(label);
      }
      if (loaded.has('login') && loaded.has('main')) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.once('exit', (code) => reject(new Error(`${name} exited with ${code}: ${stderr}`)));
  });
  await delay(1500); // let both web processes settle
  const tree = descendants(child.pid);
  const pss = pssKiB(tree);
  child.kill('SIGTERM');
  await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  // Its web processes may outlive it for a moment, still writing their caches.
  for (const pid of tree.slice(1)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  return { readyMs, pssMiB: pss / 1024, processes: tree.length };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const percentile = (values, p) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

const results = { shell: [], bare: [] };
for (let i = 0; i < runs; ++i) {
  // Alternate so that both see the same machine state.
  for (const name of i % 2 === 0 ? ['shell', 'bare'] : ['bare', 'shell'])
    results[name].push(await coldStart(name));
}
const summary = Object.fromEntries(
  Object.entries(results).map(([name, list]) => [
    name,
    {
      readyMs: median(list.map((r) => r.readyMs)),
      pssMiB: median(list.map((r) => r.pssMiB)),
      processes: median(list.map((r) => r.processes)),
    },
  ]),
);
console.log(`preset ${options.preset}, ${runs} runs each, medians`);
for (const [name, s] of Object.entries(summary)) {
  console.log(
    `${name.padEnd(6)} cold start to first ready ${s.readyMs.toFixed(0)} ms, PSS ${s.pssMiB.toFixed(1)} MiB over ${s.processes} processes`,
  );
}
console.log(
  `ratio shell/bare: start ${(summary.shell.readyMs / summary.bare.readyMs).toFixed(2)}, PSS ${(summary.shell.pssMiB / summary.bare.pssMiB).toFixed(2)}`,
);

const session = await startShell({ preset: options.preset });
try {
  // Second launches: each hands its action to the running shell, which tells `main`.
  const queued = await session.inPage('main', recordEventsInPage, 'quvo:windows-jump-list-action-queued');
  if (!queued.ok) throw new Error(queued.error);
  const toEvent = [];
  const toExit = [];
  for (let i = 0; i < runs; ++i) {
    const spawnedAt = performance.timeOrigin + performance.now();
    const second = spawn(programs.shell.binary, ['--quvo-jump-list=open-quotes'], {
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
  console.log(
    `second launch with a jump-list argument: spawn → queued event in main ${median(toEvent).toFixed(0)} ms, spawn → exit 0 ${median(toExit).toFixed(0)} ms (event/cold start ${(median(toEvent) / summary.shell.readyMs).toFixed(2)}, target < 0.25)`,
  );

  // Invoke round trips, measured inside the page.
  const latency = await session.inPage('login', async () => {
    const shell = window.__QUVO_INTERNALS__;
    const call = async (cmd, body, type) => {
      const response = await fetch(shell.invokeUrl + encodeURIComponent(cmd), {
        method: 'POST',
        headers: { 'Content-Type': type, 'X-Quvo-Invoke-Key': shell.invokeKey },
        body,
      });
      if (response.headers.get('X-Quvo-Reply') !== 'json') throw new Error(await response.text());
      return response.json();
    };
    for (let i = 0; i < 50; ++i) await call('plugin:app|version', '{}', 'application/json');
    // The page's clock is coarse (1 ms), so time batches of calls.
    const small = [];
    for (let batch = 0; batch < 20; ++batch) {
      const t = performance.now();
      for (let i = 0; i < 50; ++i) await call('plugin:app|version', '{}', 'application/json');
      small.push((performance.now() - t) / 50);
    }
    const body = new Uint8Array(10 * 1024 * 1024);
    for (let i = 0; i < body.length; i += 4096) body[i] = i & 0xff;
    const big = [];
    for (let i = 0; i < 10; ++i) {
      const t = performance.now();
      await call('plugin:app|version', body, 'application/octet-stream');
      big.push(performance.now() - t);
    }
    return { small, big };
  });
  if (!latency.ok) throw new Error(latency.error);
  const { small, big } = latency.value;
  console.log(
    `invoke round trip (JSON, sequential, 20 batches of 50): median of batch means ${median(small).toFixed(3)} ms, p95 ${percentile(small, 0.95).toFixed(3)} ms`,
  );
  const bigMs = median(big);
  console.log(
    `10 MiB raw body invoke: median ${bigMs.toFixed(1)} ms, ${(10 / (bigMs / 1000)).toFixed(0)} MiB/s`,
  );
} finally {
  await session.close();
}
