#!/usr/bin/env node
// Screen grabs of the commission plan, binding and withdrawal pages and their dialogs in the
// real shell against the real admin API server (demo world), light and dark.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/commission-plans-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Commission-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[commission-plans-screens]', ...parts);

const session = await startAdminWindow({ password, name: 'commission-screens' });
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
     const close = dialog && [...dialog.querySelectorAll('button')].find((b) => ['关闭', 'Close'].includes(b.textContent.trim()));
     close?.click();`,
  );
  await eventually(
    () => page.run('return document.querySelector(\'[role="dialog"]\') === null;'),
    'the dialog to close',
  );
};
// Presses the first enabled button named `label` (text or start of its accessible name) in a
// row of the table `table` holding `text`.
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

    await page.open('#/finance-operations/payments/commission-plans', 'table[aria-label="佣金方案"] td');
    await grab(`commission-plans-${appearance}.png`);
    await page.press('button', { text: '新建方案' });
    await page.fill('#commission-plan-code', 'summer_2026');
    await grab(`commission-plan-create-${appearance}.png`);
    await closeDialog();
    await pressInRow('佣金方案', '编辑 ', '默认');
    await grab(`commission-plan-edit-default-${appearance}.png`);
    await closeDialog();

    await page.open('#/finance-operations/payments/commission-bindings', 'table[aria-label="打手佣金绑定"] td');
    await grab(`commission-bindings-${appearance}.png`);
    await pressInRow('打手佣金绑定', '更换 ', '已停用');
    await page.fill('#commission-binding-reason', '季度评定调整');
    await grab(`commission-binding-${appearance}.png`);
    await closeDialog();

    await page.open('#/finance-operations/payments/withdrawals', 'table[aria-label="提现审批"] td');
    await grab(`withdrawals-${appearance}.png`);
    await pressInRow('提现审批', '查看 ', '失败');
    await grab(`withdrawal-detail-${appearance}.png`);
    await closeDialog();
    await pressInRow('提现审批', '批准');
    await grab(`withdrawal-approve-${appearance}.png`);
    await closeDialog();
    await pressInRow('提现审批', '独立复核');
    await grab(`withdrawal-second-approve-${appearance}.png`);
    await closeDialog();
    await pressInRow('提现审批', '驳回');
    await page.fill('#withdrawal-decision-text', '身份不符');
    await grab(`withdrawal-reject-${appearance}.png`);
    await closeDialog();
  }
} finally {
  await session.stop().catch(() => undefined);
}
