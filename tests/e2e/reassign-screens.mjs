#!/usr/bin/env node
// Screen grabs of the reassignment workbench in the real shell against the real admin API
// server (demo world), light and dark: the three queues and their dialogs.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/reassign-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Reassign-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[reassign-screens]', ...parts);
const view = '#/order-operations/orders/views/reassignment-requests';

const session = await startAdminWindow({ password, name: 'reassign-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in and the queries.
  await delay(1200);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const closeDialog = async (text = '取消') => {
  await page.press('[role="dialog"] button', { text });
  await eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
};
const tab = (name) => page.press('[role="tablist"][aria-label="改派请求类型"] [role="tab"]', { text: name });
const rows = (label) => `table[aria-label="${label}"] tbody tr`;

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1600, height: 900 });
  for (const appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);
    await page.open(view, rows('老板改派请求列表'));
    await grab(`reassign-owner-${appearance}.png`);
    await page.press(`${rows('老板改派请求列表')}:first-child button`, { text: '审核' });
    await grab(`reassign-owner-decision-${appearance}.png`);
    await closeDialog();

    await tab('指定打手更换申请');
    await page.press('[role="combobox"][aria-label="申请状态"]');
    await page.press('[role="option"]', { text: '全部状态' });
    await page.press('button', { text: '查询' });
    await page.open(view, rows('指定打手更换申请列表'));
    await grab(`reassign-change-${appearance}.png`);
    await page.press(`${rows('指定打手更换申请列表')}:first-child button`, { text: '详情' });
    await grab(`reassign-change-detail-${appearance}.png`);
    await closeDialog('关闭');
    await page.press('button', { text: '发起指定更换' });
    await grab(`reassign-change-create-${appearance}.png`);
    await closeDialog();

    await tab('协作打手申请');
    await page.open(view, rows('协作打手申请列表'));
    await grab(`reassign-collaboration-${appearance}.png`);
    await page.press(`${rows('协作打手申请列表')}:first-child button`, { text: '审核' });
    await grab(`reassign-collaboration-review-${appearance}.png`);
    await closeDialog('关闭');
  }
} finally {
  await session.stop();
}
