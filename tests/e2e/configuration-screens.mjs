#!/usr/bin/env node
// Screen grabs of the configuration centre in the real shell against the real admin API
// server, in light and dark: the editor with each kind of field editor open, the change
// history, the accessible domains and the readiness report with its six statuses.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/configuration-screens.mjs [--out DIR]'
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { buildDir, repoRoot, startShell } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';

const apiPort = 10337;
const password = 'Screens-E2E-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const serverBinary = process.env.QUVO_ADMIN_SERVER ?? path.join(buildDir(), 'server', 'quvo-admin-server');
const serverData = fs.mkdtempSync(path.join(os.tmpdir(), 'configuration-screens-server-'));
const log = (...parts) => console.log('[configuration-screens]', ...parts);

const server = spawn(
  serverBinary,
  ['--listen', `127.0.0.1:${apiPort}`, '--tls-listen', 'off', '--data', serverData, '--seed', 'demo', '--admin-password', password],
  { stdio: ['ignore', 'ignore', 'inherit'] },
);
let shell;
const inMain = async (script, ...args) => {
  await shell.switchTo('main');
  return shell.execute(script, args);
};
const grab = async (name) => {
  const rect = await shell.windowRect('main');
  const file = path.join(outDir, name);
  const child = spawn('import', ['-window', 'root', '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage', file]);
  const [status] = await once(child, 'exit');
  if (status !== 0) throw new Error(`screen grab of ${name} failed`);
  log(file);
};
const showPage = async (hash, ready) => {
  // Through another page, so the editor starts afresh with the domain the address names.
  await inMain(`location.hash = '#/home';`);
  await delay(300);
  await inMain(`location.hash = arguments[0];`, hash);
  await eventually(() => inMain(`return ${ready};`), hash, 30000);
  await delay(600);
};
const openSections = (titles) =>
  inMain(
    `for (const b of document.querySelectorAll('button[aria-expanded="false"]'))
       if (arguments[0].some((t) => b.textContent.trim().startsWith(t))) b.click();`,
    titles,
  );
const scrollEditorTo = (title) =>
  inMain(
    `const b = [...document.querySelectorAll('button[aria-expanded]')].find((n) => n.textContent.trim().startsWith(arguments[0]));
     b?.scrollIntoView({ block: 'start' });`,
    title,
  );

try {
  fs.mkdirSync(outDir, { recursive: true });
  await eventually(async () => (await fetch(`http://127.0.0.1:${apiPort}/_health`)).ok, 'the admin API server');
  shell = await startShell({ env: { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? '' } });
  await shell.windows();
  await shell.switchTo('login');
  await eventually(() => shell.execute('return document.querySelector(\'input[aria-label="账号"]\') !== null'), 'the sign-in form');
  for (const [css, value] of [['input[aria-label="账号"]', 'admin@quvo.local'], ['input[placeholder="请输入密码"]', password]]) {
    const id = Object.values(await shell.command('POST', '/element', { using: 'css selector', value: css }))[0];
    await shell.command('POST', `/element/${id}/clear`, {});
    await shell.command('POST', `/element/${id}/value`, { text: value });
  }
  await shell.execute(`document.querySelector('form[aria-label="登录"] button[type="submit"]').click();`);
  await eventually(async () => (await inMain('return location.hash')) === '#/home', 'the admin window', 60000);
  await shell.command('POST', '/window/rect', { width: 1400, height: 860 });

  const editorReady = `document.querySelector('form header')?.textContent.includes('数据 v')`;
  const editor = (code) => `#/system-management/configuration-domains/management?activeDomain=${code}`;
  for (const appearance of ['light', 'dark']) {
    // What the theme store applies for the stored appearance; a reload would only repeat it.
    await inMain(
      `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: '${appearance}', color: 'emerald', radius: 'medium' }));
       document.documentElement.classList.toggle('dark', '${appearance}' === 'dark');
       document.documentElement.dataset.themeAppearance = '${appearance}';
       document.documentElement.style.colorScheme = '${appearance}';`,
    );
    await delay(300);

    // Switches, unit inputs with their unit select, the MIME list and codec checkboxes.
    await showPage(editor('FILE_NOTIFICATION'), editorReady);
    await openSections(['图片', '视频']);
    await delay(400);
    await grab(`configuration-editor-files-${appearance}.png`);
    // Seconds shown in seconds (1,000 s), the weekday and hour selects elsewhere.
    await showPage(editor('SECURITY_ACCOUNT'), editorReady);
    await openSections(['管理员邀请、令牌与会话']);
    await delay(300);
    await scrollEditorTo('管理员邀请、令牌与会话');
    await delay(400);
    await grab(`configuration-editor-security-${appearance}.png`);
    await showPage(editor('REFERRAL_MARKETING'), editorReady);
    await openSections(['首单佣金', '周结算批次']);
    await delay(400);
    await grab(`configuration-editor-referral-${appearance}.png`);
    // Reminder lists in minutes, the decimal, enum-array checkboxes and the row editors.
    await showPage(editor('ORDER_FULFILLMENT'), editorReady);
    await openSections(['付款与老板验收']);
    await delay(400);
    await grab(`configuration-editor-orders-${appearance}.png`);
    await showPage(editor('SERVICE_PROVIDER_REVIEW'), editorReady);
    await openSections(['评分影响', '成长等级']);
    await delay(300);
    await scrollEditorTo('成长等级');
    await delay(400);
    await grab(`configuration-editor-growth-${appearance}.png`);

    await showPage('#/system-management/configuration-domains/history', `document.querySelector('table[aria-label="配置变更历史"] tbody tr') !== null`);
    await grab(`configuration-history-${appearance}.png`);
    await showPage('#/system-management/configuration-domains/access', `document.querySelector('[data-domain-code]') !== null`);
    await grab(`configuration-access-${appearance}.png`);
    await showPage('#/system-management/configuration-domains/readiness', `document.querySelector('[data-dependency]') !== null`);
    await grab(`configuration-readiness-${appearance}.png`);
    await inMain(`[...document.querySelectorAll('button')].find((b) => b.textContent.includes('清单明细列表'))?.click();`);
    await delay(500);
    await grab(`configuration-readiness-list-${appearance}.png`);
    await inMain(`document.querySelector('tbody tr:last-child')?.scrollIntoView({ block: 'end' });`);
    await delay(400);
    await grab(`configuration-readiness-list-external-${appearance}.png`);
  }
} finally {
  await shell?.close();
  server.kill('SIGTERM');
  await once(server, 'exit').catch(() => undefined);
  fs.rmSync(serverData, { recursive: true, force: true });
}
