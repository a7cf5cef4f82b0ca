#!/usr/bin/env node
// Screen grabs of the settlement centre's four pages and their dialogs in the real shell
// against the real admin API server (demo world), light and dark.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/settlements-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Settlements-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[settlements-screens]', ...parts);

const session = await startAdminWindow({ password, name: 'settlements-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in and their reads.
  await delay(1200);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const closeDialog = async () => {
  await page.run(
    `const dialog = document.querySelector('[role="dialog"]');
     const close = dialog && [...dialog.querySelectorAll('button')].find((b) => ['取消', '关闭'].includes(b.textContent.trim()));
     close?.click();`,
  );
  await eventually(
    () => page.run('return document.querySelector(\'[role="dialog"]\') === null;'),
    'the dialog to close',
  );
};
// Presses the first enabled button named `label` in a row of the table `table`, in a row holding `text`.
const pressInRow = (table, label, text = '') =>
  eventually(
    () =>
      page.run(
        `const rows = [...document.querySelectorAll('table[aria-label="' + arguments[0] + '"] tr')];
         for (const row of rows) {
           if (!row.textContent.includes(arguments[2])) continue;
           const button = [...row.querySelectorAll('button')].find((b) => !b.disabled && (b.textContent.trim() === arguments[1] || (b.getAttribute('aria-label') ?? '').startsWith(arguments[1])));
           if (button) { button.click(); return true; }
         }
         return false;`,
        table,
        label,
        text,
      ),
    `${label} in ${table}`,
  );

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 860 });
  for (const appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);

    await page.open('#/finance-operations/settlements/provider-labor', 'table[aria-label="打手劳务结算"] td');
    await grab(`settlements-provider-labor-${appearance}.png`);
    await pressInRow('打手劳务结算', '调账');
    await page.fill('#adjust-delta', '-20');
    await page.fill('#adjust-reason', '客服复核后退回差价');
    await grab(`settlements-adjust-${appearance}.png`);
    await closeDialog();
    await pressInRow('打手劳务结算', '管理冻结');
    await page.press('[role="dialog"] button', { text: '+7 天' });
    await grab(`settlements-freeze-${appearance}.png`);
    await closeDialog();

    await page.open(
      '#/finance-operations/settlements/referral-commissions',
      'table[aria-label="推荐佣金结算"] td',
    );
    await grab(`settlements-referral-commissions-${appearance}.png`);
    await pressInRow('推荐佣金结算', '调账');
    await grab(`settlements-referral-adjust-${appearance}.png`);
    await closeDialog();

    await page.open('#/finance-operations/settlements/financial-approvals', 'table[aria-label="财务二审"] td');
    await grab(`settlements-financial-approvals-${appearance}.png`);
    await pressInRow('财务二审', '查看');
    await eventually(
      () => page.run('return document.querySelector("#approval-opinion, [aria-label=\\"第二审批\\"]") !== null;'),
      'the approval detail',
    );
    await grab(`settlements-approval-detail-${appearance}.png`);
    await closeDialog();

    await page.open('#/finance-operations/settlements/batches', 'table[aria-label="结算批次"] td');
    await grab(`settlements-batches-${appearance}.png`);
    await page.press('button', { text: '新建批次' });
    await grab(`settlements-batch-create-${appearance}.png`);
    await closeDialog();
    await pressInRow('结算批次', '加入');
    await grab(`settlements-batch-add-${appearance}.png`);
    await closeDialog();
    await pressInRow('结算批次', '确认结算');
    await grab(`settlements-batch-confirm-${appearance}.png`);
    await closeDialog();
    await pressInRow('结算批次', '明细');
    await grab(`settlements-batch-members-${appearance}.png`);
    await closeDialog();
    // The demo world may hold no confirmed batch with a voucher; the end-to-end test makes one.
    if (await page.run('return document.querySelector(\'button[aria-label^="查看结算凭证"]\') !== null;')) {
      await pressInRow('结算批次', '查看结算凭证');
      await grab(`settlements-voucher-${appearance}.png`);
      await closeDialog();
    } else {
      log('no batch with a voucher to show');
    }
  }
} finally {
  await session.stop().catch(() => undefined);
}
