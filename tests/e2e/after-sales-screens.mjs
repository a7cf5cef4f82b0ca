#!/usr/bin/env node
// Screen grabs of the after-sales centre in the real shell against the real admin API server
// (demo world), light and dark: the list, a case's detail with its trail, and each action dialog.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/after-sales-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'AfterSales-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[after-sales-screens]', ...parts);
const view = '#/order-operations/after-sales';
const rows = 'table[aria-label="售后列表"] tbody tr';

const session = await startAdminWindow({ password, name: 'after-sales-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in and the queries.
  await delay(1200);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const dialogShows = (text) =>
  eventually(
    () =>
      page.run(
        `return [...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent.includes(arguments[0]));`,
        text,
      ),
    `the dialog with ${text}`,
  );
const closeAll = async () => {
  for (let i = 0; i < 3; i += 1) {
    const open = await page.run('return document.querySelector(\'[role="dialog"]\') !== null;');
    if (!open) return;
    await page.run(
      `const dialogs = [...document.querySelectorAll('[role="dialog"]')];
       const last = dialogs[dialogs.length - 1];
       [...last.querySelectorAll('button')].find((b) => ['取消', '关闭'].includes(b.textContent.trim()))?.click();`,
    );
    await delay(400);
  }
};
const filterStatus = async (status) => {
  await page.press('[role="combobox"][aria-label="状态"]');
  await page.press('[role="option"]', { text: status });
  await page.open(view, rows);
};
const openFirst = async () => {
  await page.press(`${rows} button`, { text: '详情' });
  await dialogShows('售后处理全景轨迹流');
};
const action = async (label, title) => {
  await page.press('[role="dialog"] button', { text: label });
  await dialogShows(title);
};

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1600, height: 1000 });
  for (const appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);
    await page.open(view, rows);
    await grab(`after-sales-list-${appearance}.png`);

    await filterStatus('已提交');
    await openFirst();
    await grab(`after-sales-detail-submitted-${appearance}.png`);
    await action('受理认领工单', '受理须知');
    await grab(`after-sales-accept-${appearance}.png`);
    await closeAll();

    await filterStatus('等待二次审批');
    await openFirst();
    await grab(`after-sales-detail-${appearance}.png`);
    await action('财务二审审批', '请核对一审计划 Hash 是否一致');
    await grab(`after-sales-approval-${appearance}.png`);
    await closeAll();

    await filterStatus('已受理');
    await openFirst();
    await action('追加调查记录', '推进工单状态');
    await grab(`after-sales-record-${appearance}.png`);
    await closeAll();
    await openFirst();
    await action('非退款结案判定', '责任归属划分');
    await grab(`after-sales-decision-${appearance}.png`);
    await closeAll();
    await openFirst();
    await action('发起退款方案决策', '逐打手冲正比例配置');
    await eventually(
      () => page.run('return document.querySelector(\'input[aria-label="第 1 项冲正比例"]\') !== null;'),
      'the rates of the order providers',
    );
    await page.fill('#after-sale-refund-amount', '0.01');
    await page.fill('#after-sale-action-text', '部分服务未交付，按比例退款');
    await page.press('[role="dialog"] button', { text: '生成退款预演' });
    await dialogShows('退款预演计算完成');
    await grab(`after-sales-refund-${appearance}.png`);
    await page.press('[role="dialog"] button', { text: '文本模式' });
    await grab(`after-sales-refund-text-${appearance}.png`);
    await closeAll();
  }
} finally {
  await session.stop();
}
