// The attachment upload benchmark. A file of --mib MiB waits in the admin window's page; each
// pair then runs, interleaved A B B A:
//   shell     the page hands the bytes to `upload_admin_attachment`, which posts them as a form
//             to a loopback server (page → invoke channel → shell → HTTP), timed in the page;
//   baseline  a plain POST of as many bytes by the shell's own HTTP client in a small program
//             (bench/communication/upload_baseline.cpp), timed around the exchange only.
// For each shell upload the shell process's peak memory (VmHWM, reset before each upload through
// /proc/<pid>/clear_refs) is compared with its resident memory just before it.
// Targets: peak growth under 1.3× the file size; shell time within 2× the baseline.
//
//   bench/communication/run.sh [--preset linux-release] [--pairs 3] [--mib 100]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { buildDir, freePort, startShell } from '../../tests/e2e/lib/shell.mjs';

const { values: options } = parseArgs({
  options: {
    preset: { type: 'string', default: 'linux-release' },
    pairs: { type: 'string', default: '3' },
    mib: { type: 'string', default: '100' },
  },
});
const pairs = Math.max(1, Number(options.pairs));
const size = Number(options.mib) * 1024 * 1024;
const build = buildDir(options.preset);
const baselineBinary = path.join(build, 'bench', 'communication', 'quvo-upload-baseline');
for (const binary of [baselineBinary, path.join(build, 'src', 'quvo-admin')]) {
  if (!fs.existsSync(binary)) {
    throw new Error(
      `${binary} is not built (cmake --build --preset ${options.preset} --target quvo-admin quvo-upload-baseline)`,
    );
  }
}

// Takes any POST whole, counts its bytes, answers with a small envelope as the admin API does.
const received = [];
const server = http.createServer((request, response) => {
  let bytes = 0;
  request.on('data', (chunk) => {
    bytes += chunk.length;
  });
  request.on('end', () => {
    received.push(bytes);
    response.writeHead(201, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify({ data: { bytes }, requestId: 'bench' }));
  });
});
const port = await freePort();
await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
// console/src/shell/invoke.ts BODY_CHUNK_BYTES
const CHUNK_BYTES = 8 * 1024 * 1024;
const uploadUrl = `http://127.0.0.1:${port}/admin/communication-center/v1/attachments?filename=bench.bin&mime=application/octet-stream`;

function statusKiB(pid, field) {
  const match = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(
    fs.readFileSync(`/proc/${pid}/status`, 'utf8'),
  );
  if (!match) throw new Error(`no ${field} for ${pid}`);
  return Number(match[1]);
}

// Page-side: the file, made once, outside what is measured.
const prepareInPage = async (bytes) => {
  const file = new Uint8Array(bytes);
  for (let i = 0; i < bytes; ++i) file[i] = (i * 31 + 7) & 0xff;
  window.__benchFile = file;
  return file.length;
};

// Page-side: the console's own call (console/src/shell/invoke.ts) with the upload's headers: a
// body over its chunk size is announced by the call and follows in chunks, each sent once the
// shell has taken the one before.
const uploadInPage = async (url, chunkBytes) => {
  const shell = window.__QUVO_INTERNALS__;
  const file = window.__benchFile;
  const started = performance.now();
  const id = crypto.randomUUID();
  const call = fetch(shell.invokeUrl + encodeURIComponent('upload_admin_attachment'), {
    method: 'POST',
    body: new Uint8Array(0),
    cache: 'no-store',
    headers: {
      'Content-Type': 'application/octet-stream',
      'X-Quvo-Invoke-Key': shell.invokeKey,
      'X-Quvo-Body-Id': id,
      'X-Quvo-Body-Length': String(file.byteLength),
      'x-quvo-upload-url': url,
      'x-quvo-upload-authorization': '',
    },
  });
  // Two chunks in flight, as the console sends them.
  const send = async (at) => {
    const taken = await fetch(shell.bodyUrl + encodeURIComponent(id), {
      method: 'POST',
      body: file.subarray(at, at + chunkBytes),
      cache: 'no-store',
      headers: {
        'Content-Type': 'application/octet-stream',
        'X-Quvo-Invoke-Key': shell.invokeKey,
        'X-Quvo-Body-Offset': String(at),
      },
    });
    await taken.arrayBuffer();
    return taken.headers.get('X-Quvo-Reply') === 'body';
  };
  const inFlight = [];
  for (let at = 0; at < file.byteLength; at += chunkBytes) {
    if (inFlight.length === 2 && !(await inFlight.shift())) break;
    inFlight.push(send(at));
  }
  await Promise.all(inFlight);
  const response = await call;
  const reply = await response.json();
  const ms = performance.now() - started;
  if (response.headers.get('X-Quvo-Reply') !== 'json')
    throw new Error(`upload failed: ${JSON.stringify(reply)}`);
  if (reply.status !== 201) throw new Error(`upload answered ${reply.status}: ${reply.body}`);
  return ms;
};

async function shellUpload(session, pid) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
  const before = statusKiB(pid, 'VmRSS');
  const result = await session.inPage('main', uploadInPage, uploadUrl, CHUNK_BYTES);
  if (!result.ok) throw new Error(result.error);
  const peak = statusKiB(pid, 'VmHWM');
  return { ms: result.value, growth: ((peak - before) * 1024) / size };
}

function baselineUpload() {
  return new Promise((resolve, reject) => {
    const child = spawn(baselineBinary, [`http://127.0.0.1:${port}/baseline`, String(size)], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    child.on('exit', (code) =>
      code === 0 ? resolve(Number(out.trim())) : reject(new Error(`baseline exited ${code}`)),
    );
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const session = await startShell({ preset: options.preset });
const shellRuns = [];
const baselineRuns = [];
try {
  const pid = Number(fs.readFileSync(`${session.exitFile}.pid`, 'utf8'));
  const prepared = await session.inPage('main', prepareInPage, size);
  if (!prepared.ok) throw new Error(prepared.error);
  for (let pair = 0; pair < pairs; ++pair) {
    const order = pair % 2 === 0 ? ['shell', 'baseline'] : ['baseline', 'shell'];
    for (const which of [...order, ...[...order].reverse()]) {
      if (which === 'shell') shellRuns.push(await shellUpload(session, pid));
      else baselineRuns.push(await baselineUpload());
    }
  }
} finally {
  await session.close();
  server.close();
}

const formBytes = received.filter((bytes) => bytes > size);
if (formBytes.length !== shellRuns.length) throw new Error('the server did not receive every upload whole');
const shellMs = median(shellRuns.map((r) => r.ms));
const baselineMs = median(baselineRuns);
const growth = Math.max(...shellRuns.map((r) => r.growth));
const timeRatio = shellMs / baselineMs;
console.log(`upload of ${options.mib} MiB, ${pairs} pairs (${options.preset})`);
console.log(`  shell upload (page to server)   ${shellMs.toFixed(0)} ms (median)`);
console.log(`  plain POST by the same client   ${baselineMs.toFixed(0)} ms (median)`);
console.log(
  `  time ratio                      ${timeRatio.toFixed(2)} (target < 2)   ${timeRatio < 2 ? 'ok' : 'OVER'}`,
);
console.log(
  `  shell peak memory growth        ${growth.toFixed(2)} × the file (worst; target < 1.3)   ${growth < 1.3 ? 'ok' : 'OVER'}`,
);
