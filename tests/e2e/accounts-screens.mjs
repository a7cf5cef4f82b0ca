#!/usr/bin/env node
// Screen grabs of "管理员账号", "角色权限" and "老板账号" with every dialog, the row menu and
// the owner sheet, in the real shell against the real admin API server (demo world), light
// and dark.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/accounts-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Accounts-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[accounts-screens]', ...parts);

const session = await startAdminWindow({ password, name: 'accounts-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in and the avatars' loading.
  await delay(1000);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const shown = (css) => eventually(() => page.run('return document.querySelector(arguments[0]) !== null;', css), css);
const dialogCount = () => page.run('return document.querySelectorAll(\'[role="dialog"], [role="alertdialog"]\').length;');
// Presses `text` in the topmost dialog (a dialog over the sheet comes after it) and waits for
// that dialog to go.
const pressInTopDialog = async (text) => {
  const before = await dialogCount();
  await eventually(
    () =>
      page.run(
        `const all = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')];
         const button = [...(all.at(-1)?.querySelectorAll('button') ?? [])].find((node) => node.textContent.trim() === arguments[0]);
         if (!button || button.disabled) return false;
         button.click();
         return true;`,
        text,
      ),
    `${text} in the top dialog`,
  );
  await eventually(async () => (await dialogCount()) < before, 'the dialog to close');
};
const closeDialog = () => pressInTopDialog('关闭');
const escapeUntil = async (css) => {
  await page.run(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
  await eventually(() => page.run('return document.querySelector(arguments[0]) === null;', css), `${css} to close`);
};
const closeMenu = () => escapeUntil('[role="menu"]');
const closeSheet = async () => {
  await page.press('[data-slot="sheet-content"] button', { text: 'Close' });
  await eventually(
    () => page.run('return document.querySelector(\'section[aria-label="基本资料"]\') === null;'),
    'the sheet to close',
  );
};
const accountMenu = async (email, item) => {
  await page.press(`button[aria-label="管理账号 ${email}"]`);
  if (item) await page.press('[role="menuitem"]', { text: item });
};
const selectRole = (name) => page.press('[aria-label="岗位列表"] button', { text: name, prefix: true });
const ownerSheet = async (ownerNo) => {
  await page.fill('#owner-keyword', ownerNo);
  await page.press('button', { text: '查询' });
  await eventually(
    () =>
      page.run(
        `const rows = [...document.querySelectorAll('table[aria-label="老板账号列表"] tbody tr')];
         return rows.length === 1 && rows[0].textContent.includes(arguments[0]);`,
        ownerNo,
      ),
    `the row of ${ownerNo}`,
  );
  await page.press('table[aria-label="老板账号列表"] button', { text: '查看' });
  await shown('section[aria-label="基本资料"]');
};
const ownerCommand = (action) => page.press('[role="toolbar"] button', { text: action });

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 900 });
  for (const appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);

    // 管理员账号
    await page.open('#/system-management/admin-accounts', 'table[aria-label="管理员账号列表"] tbody tr');
    await shown('button[aria-label="管理账号 ops@quvo.local"]');
    await grab(`accounts-admin-page-${appearance}.png`);
    await accountMenu('ops@quvo.local');
    await grab(`accounts-admin-menu-pending-${appearance}.png`);
    await closeMenu();
    await accountMenu('service@quvo.local');
    await grab(`accounts-admin-menu-active-${appearance}.png`);
    await closeMenu();
    await accountMenu('admin@quvo.local');
    await grab(`accounts-admin-menu-own-${appearance}.png`);
    await closeMenu();

    await page.press('button', { text: '创建邀请' });
    await shown('input[aria-label="选择岗位 派单调度"]');
    await page.fill('#admin-firstname', '新同事');
    await page.fill('#admin-email', 'new-colleague@quvo.local');
    await page.fill('#admin-reason', '新同事入职开通后台');
    await page.run('document.querySelector(\'input[aria-label="选择岗位 派单调度"]\').click();');
    await grab(`accounts-admin-create-${appearance}.png`);
    await closeDialog();

    for (const [email, item, name] of [
      ['service@quvo.local', '编辑资料', 'edit'],
      ['service@quvo.local', '分配岗位', 'roles'],
      ['ops@quvo.local', '重新签发邀请', 'reissue'],
      ['ops@quvo.local', '撤销邀请', 'revoke'],
      ['service@quvo.local', '停用账号', 'disable'],
      ['disabled@quvo.local', '启用账号', 'enable'],
    ]) {
      await accountMenu(email, item);
      await shown('#admin-reason');
      await grab(`accounts-admin-${name}-${appearance}.png`);
      await closeDialog();
    }
    await accountMenu('service@quvo.local', '重置密码');
    await page.fill('#admin-password', 'Service-Passw0rd');
    await page.fill('#admin-password-confirm', 'Service-Passw0rd');
    await page.fill('#admin-reason', '短');
    await grab(`accounts-admin-password-${appearance}.png`);
    await closeDialog();

    // A reissue goes through, so the token dialog shows a real token.
    await accountMenu('expired-invite@quvo.local', '重新签发邀请');
    await page.fill('#admin-reason', '受邀人未及时注册，重新签发');
    await page.press('[role="dialog"] button', { text: '确认' });
    await shown('#invitation-token');
    await grab(`accounts-admin-token-${appearance}.png`);
    await closeDialog();

    // 角色权限
    await page.open('#/system-management/role-permissions', '[aria-label="岗位列表"] button');
    await selectRole('超级管理员');
    await grab(`accounts-roles-super-admin-${appearance}.png`);
    await selectRole('派单调度');
    await eventually(async () => (await page.text('body'))?.includes('编辑岗位'), 'the custom role');
    await grab(`accounts-roles-page-${appearance}.png`);

    await page.press('button', { text: '新建自定义岗位' });
    await shown('#role-name');
    await page.fill('#role-name', '售后协同专员');
    await page.run('document.querySelector(\'[aria-label="套用系统岗位模板"] input[type="checkbox"]\').click();');
    await grab(`accounts-role-create-${appearance}.png`);
    await closeDialog();

    await page.press('button', { text: '编辑岗位' });
    await shown('#role-name');
    await grab(`accounts-role-edit-${appearance}.png`);
    await closeDialog();

    await selectRole('派单调度');
    await grab(`accounts-role-delete-disabled-${appearance}.png`);
    await selectRole('活动运营');
    await page.press('button', { text: '删除' });
    await shown('#role-delete-reason');
    await page.fill('#role-delete-reason', '活动');
    await grab(`accounts-role-delete-${appearance}.png`);
    await closeDialog();

    // 老板账号
    await page.open('#/system-management/owner-accounts', 'table[aria-label="老板账号列表"] button');
    await grab(`accounts-owners-page-${appearance}.png`);
    await ownerSheet('V100000');
    await shown('section[aria-label="订单状态"] button');
    await grab(`accounts-owner-sheet-${appearance}.png`);
    await page.run(
      `document.querySelector('section[aria-label="账户余额"]')?.scrollIntoView({ block: 'end' });`,
    );
    await grab(`accounts-owner-sheet-wallet-${appearance}.png`);

    await ownerCommand('修改资料');
    await shown('#owner-nickname');
    await page.fill('#owner-profile-reason', '老板申请更换昵称');
    await grab(`accounts-owner-profile-${appearance}.png`);
    await closeDialog();
    await ownerCommand('撤销会话');
    await shown('#owner-command-reason');
    await grab(`accounts-owner-sessions-${appearance}.png`);
    await closeDialog();
    await ownerCommand('禁用账号');
    await shown('#owner-command-reason');
    await page.fill('#owner-command-reason', '风控核查临时禁用');
    await grab(`accounts-owner-block-${appearance}.png`);
    await closeDialog();
    await ownerCommand('修改 V 号');
    await page.fill('#owner-new-number', 'V88888');
    await page.fill('#owner-new-number-repeat', 'V88888');
    await grab(`accounts-owner-business-no-${appearance}.png`);
    await closeDialog();
    await closeSheet();

    await ownerSheet('V100001');
    await grab(`accounts-owner-sheet-blocked-${appearance}.png`);
    await ownerCommand('恢复账号');
    await shown('#owner-command-reason');
    await grab(`accounts-owner-unblock-${appearance}.png`);
    await closeDialog();
    await closeSheet();

    // A password owner's reset goes through, so the one-time password shows.
    await ownerSheet('V100003');
    await grab(`accounts-owner-sheet-forced-${appearance}.png`);
    await ownerCommand('重置密码');
    await page.fill('#owner-command-reason', '老板忘记密码申请重置');
    await page.fill('#owner-command-password', password);
    await grab(`accounts-owner-reset-${appearance}.png`);
    await page.press('[role="dialog"] button', { text: '确认执行' });
    await shown('[data-temporary-password]');
    await grab(`accounts-owner-temporary-password-${appearance}.png`);
    await pressInTopDialog('我已安全记录并交付');
    await closeSheet();
  }
} finally {
  await session.stop().catch(() => undefined);
}
