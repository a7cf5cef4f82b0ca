#!/usr/bin/env node
// Screen grabs of the header's realtime status in every state and of the notifications popover
// filled, empty and failed, light and dark, in the real shell against the real admin API
// server. The server sits behind a small proxy on the console's origin, which can hold the
// capabilities or ticket request to show the idle and connecting states that otherwise pass
// in milliseconds; every other state comes from the server itself (test control, a stop) or
// from the window's own offline event.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/realtime-screens.mjs [--out DIR]'
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { buildDir, repoRoot, startShell } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { AdminPage, apiPort } from './lib/admin-window.mjs';
import { testControl } from './lib/test-control.mjs';

const password = 'Realtime-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const serverBinary = process.env.QUVO_ADMIN_SERVER ?? path.join(buildDir(), 'server', 'quvo-admin-server');
const backendPort = apiPort + 10;
const tlsPort = apiPort + 1;
const log = (...parts) => console.log('[realtime-screens]', ...parts);
const status = (label) => `[aria-label="实时活动中心"] button[aria-label="${label}"]`;

// ---- the proxy on the console's origin ---------------------------------------------------
const held = new Set();
const waitingRequests = [];
const proxy = http.createServer((request, response) => {
  const forward = () => {
    const upstream = http.request(
      { host: '127.0.0.1', port: backendPort, method: request.method, path: request.url, headers: request.headers },
      (reply) => {
        response.writeHead(reply.statusCode, reply.rawHeaders);
        reply.pipe(response);
      },
    );
    upstream.on('error', () => response.destroy());
    request.pipe(upstream);
  };
  const pathname = request.url.split('?')[0];
  if ([...held].some((prefix) => pathname.endsWith(prefix))) waitingRequests.push(forward);
  else forward();
});
proxy.listen(apiPort, '127.0.0.1');
await once(proxy, 'listening');
const hold = (suffix) => held.add(suffix);
const release = () => {
  held.clear();
  for (const forward of waitingRequests.splice(0)) forward();
};

// ---- servers -----------------------------------------------------------------------------
let server = null;
let serverData = null;
async function startServer(data, { demo }) {
  server = spawn(
    serverBinary,
    [
      ...['--listen', `127.0.0.1:${backendPort}`, '--tls-listen', `127.0.0.1:${tlsPort}`, '--data', data],
      ...(demo ? ['--seed', 'demo', '--admin-password', password] : []),
      '--test-control',
    ],
    { stdio: ['ignore', 'inherit', 'inherit'] },
  );
  await eventually(
    async () => (await fetch(`http://127.0.0.1:${backendPort}/_health`)).ok,
    'the admin API server',
    120000,
  );
}
async function stopServer() {
  if (server && server.exitCode === null) {
    server.kill('SIGTERM');
    await once(server, 'exit');
  }
}
const control = (command) => testControl(serverData, command);

// ---- the shell ---------------------------------------------------------------------------
const demoData = fs.mkdtempSync(path.join(os.tmpdir(), 'realtime-screens-server-'));
serverData = demoData;
const emptyData = fs.mkdtempSync(path.join(os.tmpdir(), 'realtime-screens-empty-'));
assert.ok(fs.existsSync(serverBinary), `${serverBinary} is not built`);
fs.mkdirSync(outDir, { recursive: true });
await startServer(serverData, { demo: true });
const shell = await startShell({
  env: {
    UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? '',
    QUVO_ADMIN_API_CERTIFICATE: path.join(demoData, 'tls-certificate.pem'),
    GIO_USE_NETWORK_MONITOR: 'base',
  },
});
await shell.windows();
const page = new AdminPage(shell);
const present = (css) => page.run('return document.querySelector(arguments[0]) !== null', css);
const shown = (label, what = label) => eventually(() => present(status(label)), what, 60000);

// Both appearances of the window as it is now, without a reload (which would restart the
// channel): the theme class is switched in place.
async function grab(name) {
  for (const appearance of ['light', 'dark']) {
    await page.run(`document.documentElement.classList.toggle('dark', arguments[0] === 'dark');`, appearance);
    await delay(400);
    const file = path.join(outDir, `${name}-${appearance}.png`);
    await page.screenshot(file);
    log(file);
  }
  await page.run(`document.documentElement.classList.remove('dark');`);
}
const openBell = async () => {
  if (!(await present('[aria-label="通知列表"]'))) await page.press('button[aria-label^="通知"]');
  await eventually(() => present('[aria-label="通知列表"]'), 'the notifications popover');
};
const closeBell = async () => {
  if (await present('[aria-label="通知列表"]')) await page.press('button[aria-label^="通知"]');
};
const popoverShows = (text, what) =>
  eventually(
    () => page.run(`return document.querySelector('[aria-label="通知列表"]')?.textContent.includes(arguments[0]) ?? false;`, text),
    what,
    60000,
  );

try {
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 860 });

  await shown('实时通道已连接', 'the connected status');
  await grab('realtime-header-connected');

  const sent = await control({
    command: 'notify',
    email: 'admin@quvo.local',
    category: 'ORDER',
    priority: 'HIGH',
    title: '实时到达的通知',
    summary: '从测试控制发出，立即出现在铃铛里',
  });
  assert.equal(sent.ok, true);
  await openBell();
  await popoverShows('实时到达的通知', 'the new notification');
  await grab('realtime-dropdown-filled');
  await closeBell();

  // The window's own offline event, as the engine sends it when the network goes.
  await page.run(`window.dispatchEvent(new Event('offline'));`);
  await shown('设备离线，恢复网络后自动对账', 'the offline status');
  await grab('realtime-header-offline');
  await page.run(`window.dispatchEvent(new Event('online'));`);
  await shown('实时通道已连接', 'connected after going online');

  assert.equal((await control({ command: 'mode', mode: 'DISABLED' })).ok, true);
  await shown('通信模块已停用，启用后自动恢复', 'the disabled status');
  await grab('realtime-header-disabled');
  assert.equal((await control({ command: 'mode', mode: 'ACTIVE' })).ok, true);
  await shown('实时通道已连接', 'connected after the module is active again');

  assert.equal((await control({ command: 'revoke' })).ok, true);
  await shown('实时连接已阻止，点击重新校验', 'the blocked status');
  await grab('realtime-header-blocked');
  await page.press(status('实时连接已阻止，点击重新校验'));
  await shown('实时通道已连接', 'connected after the operator retries');

  // A ticket that takes its time: the socket is dropped and the next ticket is held.
  hold('/realtime-ticket');
  assert.equal((await control({ command: 'drop' })).ok, true);
  await shown('正在连接实时通道', 'the connecting status');
  await grab('realtime-header-connecting');
  release();
  await shown('实时通道已连接', 'connected once the ticket comes');

  // A reload whose capabilities read is held: the channel has not started yet.
  hold('/capabilities');
  await page.run(`setTimeout(() => location.reload(), 50);`);
  await delay(800);
  await eventually(() => present('[data-realtime-status="IDLE"]'), 'the idle status', 60000);
  await grab('realtime-header-idle');
  release();
  await shown('实时通道已连接', 'connected after the reload');

  // The server goes away: amber while the channel backs off (the capabilities' re-read is
  // held, or its failure would turn the status red at once), the popover's list fails on its
  // re-read, and then the capabilities read fails too.
  hold('/capabilities');
  await stopServer();
  await shown('实时通道降级，HTTP 已接管；点击立即重试', 'the degraded status');
  await grab('realtime-header-degraded');
  await openBell();
  await popoverShows('重试', 'the failed list');
  await grab('realtime-dropdown-failed');
  await closeBell();
  release();
  await shown('实时能力读取失败，点击重试', 'the capabilities failure');
  await grab('realtime-header-capabilities-failed');

  // A fresh server whose only administrator has no notification at all, with the same
  // certificate so that the pinned one still holds.
  for (const file of ['tls-certificate.pem', 'tls-private-key.pem'])
    fs.copyFileSync(path.join(demoData, file), path.join(emptyData, file));
  serverData = emptyData;
  await startServer(emptyData, { demo: false });
  const consoleDir = path.join(repoRoot, 'console');
  const require = createRequire(path.join(consoleDir, 'package.json'));
  const { runnerImport } = await import(require.resolve('vite'));
  const { module: api } = await runnerImport(path.join(repoRoot, 'bench/realtime/server-entry.ts'), {
    root: consoleDir,
    logLevel: 'error',
    resolve: { alias: { '@': path.join(consoleDir, 'src') } },
  });
  api.setAdminApiBaseUrlForTesting(`http://127.0.0.1:${backendPort}`);
  api.setAdminTransport((url, init) => fetch(url, init));
  api.installSessionPort(api.createMemorySessionPort());
  await api.adminRequest('/admin/register-admin', {
    method: 'POST',
    auth: false,
    operationId: api.operationIds.registerFirstAdmin,
    body: {
      email: 'first@quvo.local',
      firstname: '首位',
      lastname: null,
      password,
      deviceId: api.newIdempotencyKey(),
      rememberMe: false,
    },
  });
  // The old session is unknown to the new server: the admin window hands back to sign-in.
  await page.run(`setTimeout(() => location.reload(), 50);`);
  await eventually(
    async () => (await shell.invoke('login', 'plugin:window|is_visible', { label: 'login' })).value,
    'the sign-in window',
    60000,
  );
  await page.signIn('first@quvo.local', password);
  await shell.switchTo('main');
  await shown('实时通道已连接', 'connected to the fresh server');
  await openBell();
  await popoverShows('暂无新通知', 'the empty list');
  await grab('realtime-dropdown-empty');
} finally {
  release();
  await shell.close();
  await stopServer();
  proxy.close();
  for (const dir of [demoData, emptyData]) fs.rmSync(dir, { recursive: true, force: true });
}
