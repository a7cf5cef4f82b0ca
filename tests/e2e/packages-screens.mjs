#!/usr/bin/env node
// Screen grabs of "套餐中心" and its sheet and dialogs in the real shell against the real
// admin API server (demo world), light and dark.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/packages-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Packages-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[packages-screens]', ...parts);

const session = await startAdminWindow({ password, name: 'packages-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in.
  await delay(1000);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const closed = () =>
  eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
const cancel = async () => {
  await page.press('[role="dialog"] button', { text: '取消' });
  await closed();
};
// PK1000 is bound to two games, two types and an attribute, and carries all four field types.
const card = '[data-package="PK1000"]';

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 860 });
  for (const appearance of ['light', 'dark']) {
    await page.run(
      `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: arguments[0], color: 'emerald', radius: 'medium' }));
       location.hash = '#/home';
       setTimeout(() => location.reload(), 50);`,
      appearance,
    );
    await delay(800);
    await eventually(() => page.run('return document.querySelector("[data-todo-key]") !== null;'), 'the home page', 60000);

    await page.open('#/product-management/packages', card);
    await grab(`packages-${appearance}.png`);
    await page.press('button', { text: '新增套餐' });
    await grab(`packages-create-${appearance}.png`);
    await cancel();
    await page.press(`${card} button[aria-label^="编辑套餐与关联"]`);
    await delay(500);
    // Scroll the sheet's body, not the page, to the attribute picker.
    await page.run(
      `const picker = document.querySelector('[data-slot="sheet-content"] [aria-label="关联游戏属性"]');
       let box = picker.parentElement;
       while (box && getComputedStyle(box).overflowY !== 'auto') box = box.parentElement;
       box.scrollTop = picker.offsetTop - box.offsetTop - 16;`,
    );
    await grab(`packages-edit-${appearance}.png`);
    await cancel();
    await page.press(`${card} button[aria-label^="下架"]`);
    await grab(`packages-status-${appearance}.png`);
    await cancel();
    await page.press(`${card} button[aria-label^="删除套餐"]`);
    await grab(`packages-delete-${appearance}.png`);
    await cancel();
    await page.press(`${card} button[aria-label^="复制套餐"]`);
    await grab(`packages-copy-${appearance}.png`);
    await cancel();
    await page.press(`${card} button[aria-label^="管理下单字段"]`);
    await eventually(() => page.run('return document.querySelector("[data-field-key]") !== null;'), 'the fields');
    await page.press('[data-field-key="serverRegion"] button[aria-label="编辑字段"]');
    await grab(`packages-fields-${appearance}.png`);
    await page.press('[role="dialog"] button', { text: '关闭' });
    await closed();
  }
} finally {
  await session.stop().catch(() => undefined);
}
