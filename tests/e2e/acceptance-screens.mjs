#!/usr/bin/env node
// Screen grabs of customer acceptance in the real shell against the real admin API server
// (demo world), light and dark: both queues, the review dialog, its preview, and arbitration.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/acceptance-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Acceptance-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[acceptance-screens]', ...parts);
const pending = '#/order-operations/customer-acceptance/pending';
const arbitration = '#/order-operations/customer-acceptance/arbitration';

const session = await startAdminWindow({ password, name: 'acceptance-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in, the queries and the thumbnails.
  await delay(1500);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const closeDialog = async () => {
  await page.press('[role="dialog"] button', { text: '取消' });
  await eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
};
const openRow = (table, match, button) =>
  eventually(
    () =>
      page.run(
        `const row = [...document.querySelectorAll(arguments[0] + ' tbody tr')].find((r) => r.textContent.includes(arguments[1]));
         const target = row && [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[2]);
         target?.click();
         return Boolean(target);`,
        table,
        match,
        button,
      ),
    `${button} on a row with ${match}`,
  );

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1600, height: 900 });
  for (const appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);
    const queue = 'table[aria-label="客服待验收列表"]';
    await page.open(pending, `${queue} tbody tr`);
    await grab(`acceptance-pending-${appearance}.png`);
    await openRow(queue, '2 个文件', '查看');
    await grab(`acceptance-review-${appearance}.png`);
    await page.press('[role="dialog"] [role="radio"]', { text: '初验驳回 · 要求打手返工', prefix: true });
    await page.fill('#completion-review-note', '截图');
    await grab(`acceptance-review-reject-${appearance}.png`);
    await page.press('button[aria-label="点击预览图片凭证"]');
    await grab(`acceptance-review-preview-${appearance}.png`);
    await page.press('button[aria-label="关闭预览"]');
    await closeDialog();
    await openRow(queue, '0 个文件', '查看');
    await grab(`acceptance-review-no-evidence-${appearance}.png`);
    await closeDialog();

    const orders = 'table';
    await page.open(arbitration, `${orders} tbody tr button`);
    await grab(`acceptance-arbitration-${appearance}.png`);
    await openRow(orders, '', '核验并裁定');
    await grab(`acceptance-arbitration-dialog-${appearance}.png`);
    await closeDialog();
  }
} finally {
  await session.stop();
}
