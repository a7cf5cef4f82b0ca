#!/usr/bin/env node
// Screen grabs of the real shell against the real admin API server, in light and dark: the
// sign-in form submitted empty, the admin window with its sidebar collapsed, and the error
// toast of a refresh while the server is gone. The driver's own snapshot does not answer for
// this shell, so each window's rectangle of the virtual screen is grabbed (ImageMagick).
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/shell-screens.mjs [--out DIR]'
// (a private network for port 10337; screen, session bus and keyring as `with_desktop` gives them)
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { buildDir, repoRoot, startShell } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';

// The embedded console calls its build-time origin, the loopback default.
const apiPort = 10337;
const password = 'Screens-E2E-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const serverBinary = process.env.QUVO_ADMIN_SERVER ?? path.join(buildDir(), 'server', 'quvo-admin-server');
const serverData = fs.mkdtempSync(path.join(os.tmpdir(), 'shell-screens-server-'));
const log = (...parts) => console.log('[shell-screens]', ...parts);

let server;
async function startServer() {
  server = spawn(
    serverBinary,
    ['--listen', `127.0.0.1:${apiPort}`, '--tls-listen', 'off', '--data', serverData, '--seed', 'demo', '--admin-password', password],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  await eventually(async () => (await fetch(`http://127.0.0.1:${apiPort}/_health`)).ok, 'the admin API server');
}
async function stopServer() {
  if (!server || server.exitCode !== null) return;
  server.kill('SIGTERM');
  await once(server, 'exit');
}

let shell;
const inWindow = async (label, script, ...args) => {
  await shell.switchTo(label);
  return shell.execute(script, args);
};
// Pressed from inside the page, as the end-to-end tests do.
const press = (label, css, text = null) =>
  inWindow(
    label,
    `const all = [...document.querySelectorAll(arguments[0])];
     const target = arguments[1] === null ? all[0] : all.find((node) => node.textContent.trim() === arguments[1]);
     if (!target) throw new Error('nothing to press: ' + arguments[0]);
     target.click();`,
    css,
    text,
  );
const type = async (label, css, text) => {
  await shell.switchTo(label);
  const found = await shell.command('POST', '/element', { using: 'css selector', value: css });
  const id = Object.values(found)[0];
  await shell.command('POST', `/element/${id}/clear`, {});
  await shell.command('POST', `/element/${id}/value`, { text });
};
const grab = async (label, name) => {
  const rect = await shell.windowRect(label);
  const file = path.join(outDir, name);
  const child = spawn('import', ['-window', 'root', '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage', file]);
  const [status] = await once(child, 'exit');
  if (status !== 0) throw new Error(`screen grab of ${name} failed`);
  log(file);
};
const applyTheme = async (label, appearance, ready) => {
  await inWindow(
    label,
    `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: '${appearance}', color: 'emerald', radius: 'medium' }));
     setTimeout(() => location.reload(), 50);`,
  );
  await delay(600);
  await eventually(() => inWindow(label, `return ${ready};`), `the ${label} window in ${appearance}`, 30000);
  await delay(400);
};

try {
  fs.mkdirSync(outDir, { recursive: true });
  await startServer();
  shell = await startShell({ env: { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? '' } });
  await shell.windows();

  const signInReady = `document.querySelector('form[aria-label="登录"] button[type="submit"]') !== null && !document.querySelector('[data-slot="login-overlay"]')`;
  for (const appearance of ['light', 'dark']) {
    // A fresh profile remembers no account: the fields are empty.
    await applyTheme('login', appearance, signInReady);
    await press('login', 'form[aria-label="登录"] button[type="submit"]');
    await delay(700);
    await grab('login', `shell-signin-empty-submit-${appearance}.png`);
  }

  await type('login', 'input[aria-label="账号"]', 'admin@quvo.local');
  await type('login', 'input[placeholder="请输入密码"]', password);
  await press('login', 'form[aria-label="登录"] button[type="submit"]');
  const visible = async (label) => (await shell.invoke('login', 'plugin:window|is_visible', { label })).value;
  await eventually(async () => (await visible('main')) && !(await visible('login')), 'the hand-over', 60000);

  const homeReady = `document.querySelector('[data-todo-key]') !== null && document.body.textContent.includes('Strapi 进程 在线')`;
  for (const appearance of ['light', 'dark']) {
    await applyTheme('main', appearance, homeReady);
    await shell.switchTo('main');
    await shell.command('POST', '/window/rect', { width: 1400, height: 860 });
    await delay(400);

    await press('main', 'button[aria-label="切换管理菜单"]');
    await delay(600);
    await grab('main', `shell-admin-sidebar-collapsed-${appearance}.png`);
    await press('main', 'button[aria-label="切换管理菜单"]');

    await stopServer();
    await press('main', 'button[aria-label="刷新运营待办"]');
    await eventually(
      () => inWindow('main', `return document.querySelector('.global-message--error') !== null;`),
      'the error toast',
      30000,
    );
    await delay(400);
    await grab('main', `shell-admin-refresh-failed-${appearance}.png`);
    await startServer();
  }
} finally {
  await shell?.close().catch(() => undefined);
  await stopServer().catch(() => undefined);
  fs.rmSync(serverData, { recursive: true, force: true });
}
