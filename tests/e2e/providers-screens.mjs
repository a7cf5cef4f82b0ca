#!/usr/bin/env node
// Screen grabs of "打手账号" and each of its dialogs in the real shell against the real admin
// API server (demo world), light and dark; the first page of cards shows all five badges.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/providers-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Providers-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[providers-screens]', ...parts);

const session = await startAdminWindow({ password, name: 'providers-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in and the badges' loading.
  await delay(1000);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const dialogGone = () =>
  eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
const cancel = async () => {
  await page.press('[role="dialog"] button', { text: '取消' });
  await dialogGone();
};
const menuItem = async (menu, number, item) => {
  await page.press(`button[aria-label="${menu} ${number}"]`);
  await page.press('[role="menuitem"]', { text: item });
};

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 900 });
  for (const appearance of ['light', 'dark']) {
    await page.run(
      `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: arguments[0], color: 'emerald', radius: 'medium' }));
       location.hash = '#/home';
       setTimeout(() => location.reload(), 50);`,
      appearance,
    );
    await delay(800);
    await eventually(() => page.run('return document.querySelector("[data-todo-key]") !== null;'), 'the home page', 60000);

    await page.open('#/system-management/service-provider-accounts', '[data-provider-card]');
    await grab(`providers-page-${appearance}.png`);
    // The first unblocked and the first blocked card of the page.
    const [active, blocked] = await page.run(
      `const all = [...document.querySelectorAll('[data-provider-card]')];
       return [all.find((c) => !c.dataset.blocked), all.find((c) => c.dataset.blocked)].map((c) => c.dataset.providerCard);`,
    );
    await page.run(
      'document.querySelector(`[data-provider-card="${arguments[0]}"]`).scrollIntoView({ block: "center" });',
      blocked,
    );
    await grab(`providers-cards-${appearance}.png`);

    await page.press('button', { text: '新建账号' });
    await page.fill('#provider-username', '1bad');
    await grab(`providers-create-${appearance}.png`);
    await page.fill('#provider-username', `screens.${appearance}`);
    await page.fill('#provider-create-display-name', `截图打手${appearance === 'light' ? '甲' : '乙'}`);
    await page.press('[role="dialog"] button', { text: '创建账号' });
    await eventually(
      () => page.run('return document.querySelector("[data-temporary-password]") !== null;'),
      'the temporary password',
    );
    await grab(`providers-temporary-password-${appearance}.png`);
    await page.press('[role="dialog"] button', { text: '我已安全记录并交付' });
    await dialogGone();

    await page.run('window.scrollTo(0, 0);');
    await menuItem('账号管理', active, '编辑基础资料');
    await eventually(
      () => page.run('return document.querySelector("#provider-edit-display-name") !== null;'),
      'the loaded profile',
    );
    await grab(`providers-edit-${appearance}.png`);
    await cancel();
    await menuItem('账号管理', blocked, '编辑基础资料');
    await eventually(
      () => page.run('return document.querySelector("#provider-edit-display-name") !== null;'),
      'the blocked profile',
    );
    await grab(`providers-edit-blocked-${appearance}.png`);
    await cancel();

    await menuItem('账号管理', active, '重置密码');
    await grab(`providers-reset-password-${appearance}.png`);
    await cancel();
    await menuItem('账号管理', active, '禁用账号');
    await page.fill('#provider-command-reason', '短');
    await grab(`providers-block-${appearance}.png`);
    await cancel();
    await menuItem('账号管理', blocked, '恢复账号');
    await grab(`providers-unblock-${appearance}.png`);
    await cancel();
    await menuItem('账号管理', active, '修改 D 号');
    await page.fill('#provider-new-number', 'D88888');
    await grab(`providers-business-no-${appearance}.png`);
    await cancel();
    // The closed dialog hands focus back to its menu's button, whose tooltip would show too.
    await page.run('document.activeElement?.blur();');
    await page.press(`button[aria-label="绩效成长 ${active}"]`);
    await grab(`providers-menu-${appearance}.png`);
    await page.run(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
  }
} finally {
  await session.stop().catch(() => undefined);
}
