// Accounts in the real shell against the real server: a super administrator invites an
// administrator with a role, the invitee registers with the once-shown token in the sign-in
// window and sees only that role's menu; once the super administrator disables him, the
// session kept from his registration is refused at once. An owner is blocked, unblocked and
// given a temporary password through the sheet. Screenshots of the pages, the sheet and
// the dialogs are taken on the way, light and dark.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { buildDir, repoRoot, startShell } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { windowDriver } from './lib/window-driver.mjs';

const apiOrigin = 'http://127.0.0.1:10337';
const password = 'Accounts-E2E-2026';
const inviteePassword = 'Invitee-Passw0rd';
const screenshotDir = process.env.QUVO_E2E_SCREENSHOTS ?? path.join(repoRoot, 'build/screenshots');

const button = (text) => `//button[normalize-space(.)='${text}']`;
const dialogButton = (text) => `//*[@role='dialog']//button[normalize-space(.)='${text}']`;

describe('accounts, end to end', { timeout: 420000 }, () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quvo-e2e-accounts-'));
  let server;
  let shell;
  let login;
  let main;
  let token;

  const screenshot = async (name) => {
    const rect = await shell.windowRect('main');
    const file = path.join(screenshotDir, name);
    const grab = spawn('import', ['-window', 'root', '-crop', `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, '+repage', file]);
    const [status] = await once(grab, 'exit');
    assert.equal(status, 0, `screen grab of ${name}`);
  };
  const open = async (hash, ready) => {
    await main.run(`location.hash = arguments[0];`, hash);
    await main.waitFor(ready, hash, 30000);
  };
  const signIn = async (account, secret) => {
    await login.type("//input[@aria-label='账号']", account);
    await login.type("//input[@aria-label='登录密码']", secret);
    await login.click("//button[@type='submit' and normalize-space(.)='登录']");
    await eventually(async () => (await main.visible()) && !(await login.visible()), 'the hand-over', 60000);
  };
  const signOut = async () => {
    await main.click("//button[starts-with(@aria-label, '打开账号菜单')]");
    await main.click("//*[@role='menuitem' and contains(., '退出登录')]");
    await main.click("//*[@role='alertdialog']//button[contains(., '退出登录')]");
    await eventually(async () => (await login.visible()) && !(await main.visible()), 'the way back');
  };
  // A plain read with an access token, as any client holding it could make.
  const asInvitee = (accessToken) =>
    fetch(`${apiOrigin}/admin/users/me`, { headers: { Authorization: `Bearer ${accessToken}` } });
  const menuText = () => main.run(`return document.querySelector('[aria-label="管理菜单"]')?.textContent ?? '';`);

  before(async () => {
    fs.mkdirSync(screenshotDir, { recursive: true });
    if ((await fetch(`${apiOrigin}/_health`).then((r) => r.ok, () => false)) === true)
      throw new Error(`${apiOrigin} is already in use`);
    server = spawn(
      path.join(buildDir(), 'server', 'quvo-admin-server'),
      ['--listen', '127.0.0.1:10337', '--tls-listen', 'off', '--data', path.join(root, 'server'), '--seed', 'demo', '--admin-password', password],
      { stdio: ['ignore', 'ignore', 'inherit'] },
    );
    await eventually(() => fetch(`${apiOrigin}/_health`).then((r) => r.ok), 'the admin API server');
    shell = await startShell({ env: { XDG_DATA_HOME: path.join(root, 'profile'), UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? '' } });
    login = windowDriver(shell, 'login');
    main = windowDriver(shell, 'main');
  });
  after(async () => {
    await shell?.close();
    server?.kill('SIGTERM');
    if (server) await new Promise((resolve) => server.once('exit', resolve));
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('invites an administrator with a role and shows the token once', async () => {
    await signIn('admin@quvo.local', password);
    assert.match(await menuText(), /管理员账号/);
    await open('#/system-management/admin-accounts', "//table[@aria-label='管理员账号列表']//td[contains(., 'ops@quvo.local')]");
    await screenshot('accounts-admin-list-light.png');
    await main.click(button('创建邀请'));
    await main.type("//input[@id='admin-firstname']", '新同事');
    await main.type("//input[@id='admin-email']", 'invitee@quvo.local');
    await main.type("//textarea[@id='admin-reason']", '新同事入职开通后台');
    await main.waitFor("//input[@aria-label='选择岗位 派单调度']");
    await main.run(`document.querySelector('input[aria-label="选择岗位 派单调度"]').click();`);
    await screenshot('accounts-admin-invite-dialog-light.png');
    await main.click(dialogButton('确认'));
    await main.waitFor("//input[@id='invitation-token']", 'the token dialog');
    token = await main.value("//input[@id='invitation-token']");
    assert.ok(token.length > 20, 'a token is shown');
    await screenshot('accounts-admin-token-dialog-light.png');
    await main.click(dialogButton('关闭'));
    await eventually(
      async () => (await main.run(`return document.querySelector('#invitation-token') === null;`)) === true,
      'the token to be forgotten with its dialog',
    );
  });

  it('blocks, unblocks and resets an owner through the sheet', async () => {
    await open('#/system-management/owner-accounts', "//table[@aria-label='老板账号列表']//button[normalize-space(.)='查看']");
    await screenshot('accounts-owner-list-light.png');
    await main.type("//input[@aria-label='老板关键词']", 'V100003');
    await main.click(button('查询'));
    await eventually(
      async () => (await main.run(`return document.querySelectorAll('table[aria-label="老板账号列表"] tbody tr').length;`)) === 1,
      'the one owner',
    );
    await main.click(button('查看'));
    await main.waitFor("//section[@aria-label='基本资料']", 'the sheet');
    await main.waitFor("//section[@aria-label='订单状态']//*[contains(., '全部订单')]", 'the statistics');
    await screenshot('accounts-owner-sheet-light.png');

    const command = async (action, reason, adminPassword) => {
      await main.click(`//*[@role='toolbar']//button[normalize-space(.)='${action}']`);
      await main.type("//textarea[@id='owner-command-reason']", reason);
      if (adminPassword) await main.type("//input[@id='owner-command-password']", adminPassword);
      await main.click(dialogButton('确认执行'));
    };
    await command('禁用账号', '风控核查临时禁用');
    await main.waitFor("//section[@aria-label='基本资料']//*[normalize-space(.)='已禁用']", 'the blocked badge');
    await command('恢复账号', '核查完成恢复登录');
    await main.waitFor("//section[@aria-label='基本资料']//*[normalize-space(.)='正常']", 'the active badge');
    await command('重置密码', '老板忘记密码申请重置', password);
    await main.waitFor("//*[@data-temporary-password]", 'the temporary password');
    const temporary = await main.run(`return document.querySelector('[data-temporary-password]').textContent;`);
    assert.ok(temporary.length >= 8);
    await screenshot('accounts-owner-temporary-password-light.png');
    await main.click(button('我已安全记录并交付'));
    await eventually(
      async () => (await main.run(`return document.querySelector('[data-temporary-password]') === null;`)) === true,
      'the password dropped with its dialog',
    );
    await main.waitFor("//section[@aria-label='基本资料']//*[normalize-space(.)='待强制改密']", 'the forced change');
    await main.run(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
  });

  it('lets the invitee register with the token and see only his role’s menu, then disables him', async () => {
    await open('#/system-management/role-permissions', "//*[@aria-label='岗位列表']//button[contains(., '派单调度')]");
    await screenshot('accounts-role-permissions-light.png');
    await signOut();
    await login.click(button('邀请注册'));
    await login.type("//input[@aria-label='邀请令牌']", token);
    await login.click(button('验证邀请'));
    await login.type("//input[@aria-label='设置登录密码']", inviteePassword);
    await login.type("//input[@aria-label='确认登录密码']", inviteePassword);
    // The admin window is handed the registration's session; keep its access token.
    await main.run(`
      const listeners = window.__QUVO_INTERNALS__.listeners;
      const get = listeners.get.bind(listeners);
      listeners.get = (id) => {
        const handler = get(id);
        return handler && ((event) => {
          if (event.event === 'quvo:admin-session-established') window.__keptToken = event.payload?.session?.token ?? null;
          handler(event);
        });
      };`);
    await login.click(button('完成注册并登录'));
    await eventually(async () => (await main.visible()) && !(await login.visible()), 'the invitee in the admin window', 60000);
    await eventually(async () => (await menuText()).includes('首页'), 'his menu');
    const menu = await menuText();
    assert.doesNotMatch(menu, /管理员账号|老板账号|角色权限/, 'a dispatcher sees no account pages');
    const kept = await main.run('return window.__keptToken ?? null;');
    assert.equal(typeof kept, 'string', 'the registration handed over a session');
    assert.equal((await asInvitee(kept)).status, 200, 'his session works before he is disabled');

    // He leaves the app without signing out, so his session stays open on the server; the
    // super administrator signs in on a fresh profile.
    await shell.close();
    shell = await startShell({ env: { XDG_DATA_HOME: path.join(root, 'profile-admin'), UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? '' } });
    login = windowDriver(shell, 'login');
    main = windowDriver(shell, 'main');
    assert.equal((await asInvitee(kept)).status, 200, 'closing the app did not end his session');
    await signIn('admin@quvo.local', password);
    await open('#/system-management/admin-accounts', "//td[contains(., 'invitee@quvo.local')]");
    await main.click("//button[@aria-label='管理账号 invitee@quvo.local']");
    await main.click("//*[@role='menuitem' and contains(., '停用账号')]");
    await main.type("//textarea[@id='admin-reason']", '测试结束停用账号');
    await main.click(dialogButton('确认'));
    await main.waitFor("//tr[contains(., 'invitee@quvo.local')]//*[normalize-space(.)='已停用']", 'the disabled account');
    const refused = await asInvitee(kept);
    assert.equal(refused.status, 401, 'the kept session is refused as soon as he is disabled');
  });

  it('takes the dark screenshots', async () => {
    await main.run(
      `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: 'dark', color: 'emerald', radius: 'medium' })); setTimeout(() => location.reload(), 50);`,
    );
    await delay(800);
    await open('#/system-management/admin-accounts', "//td[contains(., 'ops@quvo.local')]");
    await screenshot('accounts-admin-list-dark.png');
    await main.click(button('创建邀请'));
    await main.waitFor("//input[@id='admin-firstname']");
    await delay(300);
    await screenshot('accounts-admin-invite-dialog-dark.png');
    await main.click(dialogButton('关闭'));
    await open('#/system-management/role-permissions', "//*[@aria-label='岗位列表']//button[contains(., '派单调度')]");
    await screenshot('accounts-role-permissions-dark.png');
    await open('#/system-management/owner-accounts', "//button[normalize-space(.)='查看']");
    await screenshot('accounts-owner-list-dark.png');
    await main.click(button('查看'));
    await main.waitFor("//section[@aria-label='订单状态']//*[contains(., '全部订单')]", 'the statistics');
    await delay(300);
    await screenshot('accounts-owner-sheet-dark.png');
  });
});
