#!/usr/bin/env node
// Screen grabs of the review pages in the real shell against the real admin API server (demo
// world), light and dark: both lists and the three dialogs.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/reviews-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Reviews-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[reviews-screens]', ...parts);
const rows = (label) => `table[aria-label="${label}"] tbody tr`;

const session = await startAdminWindow({ password, name: 'reviews-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in and the queries.
  await delay(1200);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
// Opens the select and picks the option, opening it again while it has not shown.
const choose = (combobox, option) =>
  eventually(
    () =>
      page.run(
        `const hit = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim() === arguments[1]);
         if (hit) { hit.click(); return true; }
         document.querySelector(arguments[0])?.click();
         return false;`,
        combobox,
        option,
      ),
    `${option} to choose`,
  );
const closeDialog = async () => {
  await page.press('[role="dialog"] button', { text: '取消' });
  await eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
};

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1600, height: 900 });
  for (const appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);
    await page.open('#/order-operations/reviews/list', `${rows('评价列表')} [data-slot="rating-stars"]`);
    await grab(`reviews-list-${appearance}.png`);
    await page.press(`${rows('评价列表')} button[aria-label="隐藏评价"]`);
    await page.fill('#review-command-reason', '评价');
    await grab(`reviews-hide-${appearance}.png`);
    await closeDialog();
    await page.press(`${rows('评价列表')} button[aria-label="软删除评价"]`);
    await grab(`reviews-delete-${appearance}.png`);
    await closeDialog();
    await page.press('button', { text: '重置评价期限' });
    await grab(`reviews-window-reset-${appearance}.png`);
    // A reviewed order, which does not qualify.
    const orderNo = await page.run(
      `return document.querySelector(arguments[0] + ' td:first-child button')?.textContent.trim() ?? '';`,
      rows('评价列表'),
    );
    await page.fill('#review-reset-order', orderNo);
    await page.press('[role="dialog"] button', { text: '读取' });
    await eventually(
      () => page.run('return document.querySelector(\'[data-slot="reset-order"]\') !== null;'),
      'the looked-up order',
    );
    await grab(`reviews-window-reset-reviewed-${appearance}.png`);
    await closeDialog();

    await page.open('#/order-operations/reviews/appeals', `${rows('评价申诉列表')} button[aria-label="处理评价申诉"]`);
    await grab(`reviews-appeals-${appearance}.png`);
    await page.press(`${rows('评价申诉列表')} button[aria-label="处理评价申诉"]`);
    await choose('[role="dialog"] [role="combobox"][aria-label="处理结论"]', '申诉成立');
    await choose('[role="dialog"] [role="combobox"][aria-label="实际处理动作"]', '修改评分与内容');
    await grab(`reviews-appeal-decision-${appearance}.png`);
    await closeDialog();
  }
} finally {
  await session.stop();
}
