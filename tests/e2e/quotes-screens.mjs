#!/usr/bin/env node
// Screen grabs of the quote workbench and each kind of its quote dialog in the real shell
// against the real admin API server (demo world), light and dark.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/quotes-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Quotes-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[quotes-screens]', ...parts);
const queueRow = 'button[aria-label^="取消订单 "]';

const session = await startAdminWindow({ password, name: 'quotes-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in and the context's read.
  await delay(1200);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const closeDialog = async () => {
  await page.press('[role="dialog"] button', { text: '取消' });
  await eventually(
    () => page.run('return document.querySelector(\'[role="dialog"]\') === null;'),
    'the dialog to close',
  );
};
// Presses a button of the first queued row holding `text` (or of the first row).
const pressInRow = (label, text = '') =>
  eventually(
    () =>
      page.run(
        `const row = [...document.querySelectorAll('tr')].find((r) => r.querySelector(arguments[0]) && r.textContent.includes(arguments[2]));
         const button = row && [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[1] || (b.getAttribute('aria-label') ?? '').startsWith(arguments[1]));
         if (!button) return false;
         button.click();
         return true;`,
        queueRow,
        label,
        text,
      ),
    `${label} in a row`,
  );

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
    await eventually(
      () => page.run('return document.querySelector("[data-todo-key]") !== null;'),
      'the home page',
      60000,
    );
    await page.open('#/order-operations/quotes', queueRow);
    await grab(`quotes-workbench-${appearance}.png`);

    await pressInRow('报价');
    await page.fill('#quote-amount', '368.50');
    await page.fill('#quote-description', '按赛季任务数量报价');
    await grab(`quotes-submit-${appearance}.png`);
    await closeDialog();

    await pressInRow('恢复订单', '已过期');
    await page.fill('#quote-reason', '老板同意按原报价继续');
    await grab(`quotes-restore-${appearance}.png`);
    await closeDialog();

    await pressInRow('取消订单');
    await grab(`quotes-cancel-${appearance}.png`);
    await closeDialog();

    // From the header, by a number typed in: an order waiting for its owner.
    await page.open('#/order-operations/orders?status=PENDING_OWNER_CONFIRMATION', 'button[aria-label^="查看订单 "]');
    const waiting = await page.run(
      `return document.querySelector('button[aria-label^="查看订单 "]').getAttribute('aria-label').slice(5, -3);`,
    );
    await page.open('#/order-operations/quotes', queueRow);
    await page.press('button', { text: '重新报价' });
    await page.fill('#quote-order-no', waiting);
    await page.press('[role="dialog"] button', { text: '读取订单上下文' });
    await eventually(
      () => page.run('return document.querySelector(\'[role="dialog"]\').textContent.includes(arguments[0] + " · ");', waiting),
      'the order context',
    );
    await page.fill('#quote-amount', '420');
    await page.fill('#quote-description', '老板追加英雄池要求');
    await page.fill('#quote-reason', '老板追加了指定英雄要求');
    await grab(`quotes-replace-${appearance}.png`);
    await closeDialog();
  }
} finally {
  await session.stop().catch(() => undefined);
}
