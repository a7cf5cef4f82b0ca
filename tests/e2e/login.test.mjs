// The main road in the real shell against the real server: sign in with remember on, the admin
// window shows the home dashboard, sign out, restart, and the remembered account signs in.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { buildDir, startShell } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { windowDriver } from './lib/window-driver.mjs';

// The console is built for this origin, and the shell's HTTP allow-list names it.
const apiOrigin = 'http://127.0.0.1:10337';
const account = 'admin@quvo.local';
const password = `E2e-${randomBytes(6).toString('hex')}-Pw1`;

async function startServer(dataDir) {
  if ((await fetch(`${apiOrigin}/_health`).then((r) => r.ok, () => false)) === true) {
    throw new Error(`${apiOrigin} is already in use; the sign-in test needs it for its own server`);
  }
  const server = spawn(
    path.join(buildDir(), 'server', 'quvo-admin-server'),
    ['--listen', '127.0.0.1:10337', '--tls-listen', 'off', '--data', dataDir, '--seed', 'demo', '--admin-password', password],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  await eventually(() => fetch(`${apiOrigin}/_health`).then((r) => r.ok), 'the admin API server');
  return server;
}

const accountField = "//input[@aria-label='账号']";
const passwordField = "//input[@aria-label='登录密码']";
const rememberBox = "//input[@type='checkbox' and ancestor::label[contains(., '记住密码')]]";
const rememberLabel = "//label[contains(., '记住密码')]";
const submit = "//button[@type='submit' and normalize-space(.)='登录']";
const homeDashboard = "//section[@aria-label='首页内容区域']";

describe('sign-in window, end to end', { timeout: 300000 }, () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quvo-e2e-login-'));
  // One profile for both runs, so the account names kept in local storage survive the restart.
  const profile = { XDG_DATA_HOME: path.join(root, 'profile') };
  let server;
  let shell;

  before(async () => {
    server = await startServer(path.join(root, 'server'));
  });
  after(async () => {
    await shell?.close();
    server?.kill('SIGTERM');
    if (server) await new Promise((resolve) => server.once('exit', resolve));
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('signs in with remember on, signs out, and signs in again from the remembered account', async () => {
    shell = await startShell({ env: profile });
    let login = windowDriver(shell, 'login');
    let main = windowDriver(shell, 'main');

    await login.type(accountField, account);
    await login.type(passwordField, password);
    if (!(await login.checked(rememberBox))) await login.click(rememberLabel);
    assert.equal(await login.checked(rememberBox), true);
    await login.click(submit);

    await main.waitFor(homeDashboard, 'the home dashboard', 60000);
    await eventually(async () => (await main.visible()) && !(await login.visible()), 'the window switch');
    // The shell now holds the password in the credential store, under this origin and account.
    const stored = await shell.invoke('login', 'read_remembered_login', { apiBaseUrl: apiOrigin, account });
    assert.deepEqual(stored, { ok: true, value: { account, password } });

    await main.click("//button[starts-with(@aria-label, '打开账号菜单')]");
    await main.click("//*[@role='menuitem' and contains(., '退出登录')]");
    await main.click("//*[@role='alertdialog']//button[contains(., '退出登录')]");
    await eventually(async () => (await login.visible()) && !(await main.visible()), 'the way back');
    await login.waitFor(submit);

    await shell.close();
    shell = await startShell({ env: profile });
    login = windowDriver(shell, 'login');
    main = windowDriver(shell, 'main');
    await eventually(async () => (await login.value(passwordField)) === password, 'the remembered password');
    assert.equal(await login.value(accountField), account);
    assert.equal(await login.checked(rememberBox), true);
    // The exit confirmation loads on the first close request; "取消" keeps the window.
    await login.run("document.querySelector('[aria-label=\"关闭登录窗口\"]').click(); return true;");
    await login.waitFor("//*[@role='alertdialog' and contains(., '退出应用？')]", 'the exit confirmation');
    await login.click("//*[@role='alertdialog']//button[normalize-space(.)='取消']");
    await eventually(
      async () => !(await login.run("return !!document.querySelector('[role=\"alertdialog\"]');")),
      'the confirmation closed',
    );
    await login.click(submit);
    await main.waitFor(homeDashboard, 'the home dashboard after the restart', 60000);
    await eventually(async () => (await main.visible()) && !(await login.visible()), 'the window switch');

    // The keyring belongs to the desktop session, not to this test's profile: leave nothing in it.
    const cleared = await shell.invoke('login', 'clear_remembered_login', { apiBaseUrl: apiOrigin, account });
    assert.deepEqual(cleared, { ok: true, value: null });
  });
});
