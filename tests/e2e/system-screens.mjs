#!/usr/bin/env node
// Screen grabs of the six system pages and every one of their dialogs, light and dark, in the
// real shell against the real admin API server (demo world).
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/system-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'System-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[system-screens]', ...parts);

const session = await startAdminWindow({ password, name: 'system-screens' });
const { page, shell } = session;
let appearance = 'light';
const grab = async (name) => {
  // Past the dialogs' fade-in.
  await delay(900);
  const file = path.join(outDir, `system-${name}-${appearance}.png`);
  await page.screenshot(file);
  log(file);
};
const shows = (text, what = text) =>
  eventually(() => page.run('return document.body.textContent.includes(arguments[0]);', text), what, 30000);
const dialog = (title) =>
  eventually(
    () =>
      page.run(
        `return [...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent.includes(arguments[0]));`,
        title,
      ),
    `the dialog "${title}"`,
  );
// Without a label, the dialog's own close cross.
const closeDialog = async (label) => {
  if (label) await page.press('[role="dialog"] button', { text: label });
  else await page.press('[role="dialog"] [data-slot=dialog-close]');
  await eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
};
// Presses a button of the first table row holding `rowText`, by its text or accessible name.
const pressInRow = (rowText, button) =>
  eventually(
    () =>
      page.run(
        `const row = [...document.querySelectorAll('tbody tr')].find((r) => r.textContent.includes(arguments[0]));
         const target = row && [...row.querySelectorAll('button, [role="switch"]')].find((b) =>
           b.textContent.trim() === arguments[1] || b.getAttribute('aria-label') === arguments[1]);
         if (!target) return false;
         target.click();
         return true;`,
        rowText,
        button,
      ),
    `${button} in the row of ${rowText}`,
  );
const tab = (name) =>
  page.run(`[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes(arguments[0])).click();`, name);

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 900 });
  for (appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);

    // Dictionaries: an open one with its items, then each dialog.
    await page.open('#/system-management/dictionaries', '[aria-label="字典列表"]');
    await page.fill('input[aria-label="关键字"]', 'GAME_SERVER');
    await page.press('button', { text: '查询' });
    await page.press('[data-dictionary-code=GAME_SERVER_REGION]');
    await shows('华东大区', 'the open dictionary');
    await grab('dictionaries');
    await page.press('button', { text: '新建字典' });
    await dialog('新建字典');
    await grab('dictionary-create');
    await closeDialog('取消');
    await page.press('button', { text: '编辑定义' });
    await dialog('编辑定义');
    await grab('dictionary-edit');
    await closeDialog('取消');
    await page.press('button', { text: '新增字典项' });
    await dialog('新增字典项');
    await grab('dictionary-item-create');
    await closeDialog('取消');
    await pressInRow('华东大区', '编辑');
    await dialog('编辑字典项');
    await grab('dictionary-item-edit');
    await closeDialog('取消');
    await pressInRow('华东大区', '停用');
    await dialog('停用字典项');
    await grab('dictionary-item-status');
    await closeDialog('取消');
    await pressInRow('华东大区', '查看扩展数据 (JSON)').catch(() => pressInRow('华东大区', '无扩展数据'));
    await dialog('字典项扩展数据');
    await grab('dictionary-item-extra');
    await closeDialog('关闭');
    await pressInRow('华东大区', '下移');
    await shows('字典项顺序已调整（未保存）', 'the unsaved order');
    await grab('dictionary-order-changed');
    await page.press('button', { text: '撤销' });
    // A code-locked one.
    await page.fill('input[aria-label="关键字"]', 'ORDER_STATUS');
    await page.press('button', { text: '查询' });
    await page.press('[data-dictionary-code=ORDER_STATUS]');
    await shows('代码锁定字典：', 'the locked dictionary');
    await grab('dictionary-locked');

    // Error messages: the list, then edit, reset and history of an overridden one.
    await page.open('#/system-management/error-messages', '[aria-label="错误分类"]');
    await page.press('aside button', { text: '业务规则', prefix: true }).catch(() => undefined);
    await shows('当前生效文案', 'the message list');
    await grab('error-messages');
    // The demo world overrides this one and keeps its history.
    await page.fill('input[aria-label="关键字"]', 'file.not.found');
    await page.press('button', { text: '查询' });
    await shows('file.not.found', 'the filtered list');
    const overridden = await page.run(
      `const row = [...document.querySelectorAll('tbody tr')].find((r) => r.textContent.includes('已覆盖'));
       return row ? row.querySelector('td')?.textContent ?? null : null;`,
    );
    const row = overridden ?? 'file.not.found';
    await pressInRow(row, '编辑');
    await dialog('编辑错误提示');
    await shows('允许变量', 'the loaded message');
    await grab('error-message-edit');
    await closeDialog('取消');
    await pressInRow(row, '变更历史');
    await dialog('变更历史');
    await grab('error-message-history');
    await closeDialog();
    if (overridden) {
      await pressInRow(row, '恢复默认');
      await dialog('恢复默认文案');
      await grab('error-message-reset');
      await closeDialog('取消');
    } else {
      log('no overridden message in the demo list: the reset dialog was not grabbed');
    }

    // Audit logs and one entry's difference.
    await page.open('#/system-management/audit-logs', 'section[aria-label="操作审计"] tbody tr');
    await grab('audit-logs');
    await page.press('tbody button', { text: '查看差异' });
    await dialog('操作审计详情');
    await grab('audit-log-detail');
    await closeDialog();

    // Encryption policies and the switch's confirmation.
    await page.open('#/system-management/security-configuration/api-encryption', 'section[aria-label="接口加密"] tbody tr');
    await shows('策略总数');
    await grab('api-encryption');
    await page.run(
      `const target = [...document.querySelectorAll('tbody [role="switch"], tbody input[type="checkbox"]')].find((s) => !s.disabled && !s.closest('[data-disabled]'));
       target.click();`,
    );
    await eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') !== null;'), 'the policy dialog');
    await grab('api-encryption-confirm');
    await closeDialog('取消');

    // Operations: a looked-up owner, the dead events and a retry.
    await page.open('#/system-management/operations', '[aria-label="业务编号"]');
    await page.fill('input[aria-label="业务编号"]', 'V100000');
    await page.press('button', { text: '查询' });
    await shows('资料快照', 'the looked-up owner');
    await grab('operations-user');
    await tab('异常事件');
    await shows('失败摘要', 'the dead events');
    await grab('operations-dead-events');
    await page.press('tbody button', { text: '重试' });
    await dialog('重试 Outbox 事件');
    await grab('operations-retry');
    await closeDialog('取消');

    // Notifications: the inbox and mark-all, then the announcements and their dialogs.
    await page.open('#/system-management/notifications', 'table[aria-label="我的通知"] tbody tr');
    await grab('notifications-inbox');
    await page.press('button', { text: '全部已读（', prefix: true });
    await dialog('全部标记为已读');
    await grab('notifications-mark-all');
    await closeDialog('取消');
    await tab('公告管理');
    await shows('条公告', 'the announcements');
    await grab('announcements');
    await page.press('button', { text: '创建公告' });
    await dialog('创建公告草稿');
    await grab('announcement-create');
    await closeDialog('取消');
    await pressInRow('结算批次核对提醒', '编辑公告');
    await dialog('编辑公告草稿');
    await grab('announcement-edit');
    await closeDialog('取消');
    await pressInRow('春节期间服务安排', '查看公告');
    await dialog('公告详情');
    await grab('announcement-view');
    await closeDialog('关闭');
    await pressInRow('结算批次核对提醒', '发布公告');
    await dialog('发布后公告内容不可再编辑');
    await grab('announcement-publish');
    await closeDialog('返回');
    await pressInRow('春节期间服务安排', '取消公告');
    await dialog('取消原因');
    await grab('announcement-cancel');
    await closeDialog('返回');
  }
} finally {
  await session.stop();
}
