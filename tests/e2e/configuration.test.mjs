// The configuration centre in the real shell against the real admin API server: a payments
// manager saves a threshold in yuan with a reason, a save by someone else first makes his next
// save reload on the conflict, and the version shows in the change history and the list of
// accessible domains.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { buildDir, startShell } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';

const apiPort = Number(process.env.QUVO_E2E_API_PORT ?? 10337);
const manager = 'payconfig@quvo.local';
const editor = '#/system-management/configuration-domains/management?activeDomain=PAYMENT_SETTLEMENT';

describe('configuration centre', { timeout: 240000 }, () => {
  let server;
  let serverData;
  let shell;
  const inMain = async (script, ...args) => {
    await shell.switchTo('main');
    return shell.execute(script, args);
  };
  const text = () => inMain('return document.body.textContent;');
  const dataVersion = async () =>
    Number(
      await inMain(
        `const badge = [...document.querySelectorAll('form header [data-slot="badge"]')].find((b) => b.textContent.startsWith('数据 v'));
         return badge ? badge.textContent.slice(4) : NaN;`,
      ),
    );
  // Types through the page, as a person would: the value setter React listens to, then input.
  const typeInto = (css, value) =>
    inMain(
      `const el = document.querySelector(arguments[0]);
       if (!el) throw new Error('no field ' + arguments[0]);
       const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event('input', { bubbles: true }));`,
      css,
      value,
    );
  const press = (css, label) =>
    inMain(
      `const b = [...document.querySelectorAll(arguments[0])].find((n) => n.textContent.trim().startsWith(arguments[1]));
       if (!b) throw new Error('nothing to press: ' + arguments[1]);
       b.click();`,
      css,
      label,
    );
  const openSection = (title) => press('button[aria-expanded]', title);

  before(async () => {
    const serverBinary = process.env.QUVO_ADMIN_SERVER ?? path.join(buildDir(), 'server', 'quvo-admin-server');
    assert.ok(fs.existsSync(serverBinary), `${serverBinary} is not built`);
    serverData = fs.mkdtempSync(path.join(os.tmpdir(), 'configuration-e2e-server-'));
    server = spawn(
      serverBinary,
      ['--listen', `127.0.0.1:${apiPort}`, '--tls-listen', 'off', '--data', serverData, '--seed', 'demo',
        '--admin-password', 'Configuration-E2E-2026'],
      { stdio: ['ignore', 'ignore', 'inherit'] },
    );
    await eventually(async () => (await fetch(`http://127.0.0.1:${apiPort}/_health`)).ok, 'the admin API server');
    shell = await startShell({ env: { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? '' } });
    await shell.windows();
  });

  after(async () => {
    await shell?.close();
    server?.kill('SIGTERM');
    if (serverData) fs.rmSync(serverData, { recursive: true, force: true });
  });

  it('saves a threshold in yuan with a reason and reloads on a conflict', async () => {
    const passwords = fs.readFileSync(path.join(serverData, 'demo-account-passwords'), 'utf8');
    const password = passwords.split('\n').find((line) => line.startsWith(`${manager} `))?.split(' ')[1];
    assert.ok(password, 'the demo password of the payments manager');
    await shell.switchTo('login');
    await eventually(() => shell.execute('return document.querySelector(\'input[aria-label="账号"]\') !== null'), 'the sign-in form');
    for (const [css, value] of [['input[aria-label="账号"]', manager], ['input[placeholder="请输入密码"]', password]]) {
      const found = await shell.command('POST', '/element', { using: 'css selector', value: css });
      const id = Object.values(found)[0];
      await shell.command('POST', `/element/${id}/clear`, {});
      await shell.command('POST', `/element/${id}/value`, { text: value });
    }
    await shell.execute(`document.querySelector('form[aria-label="登录"] button[type="submit"]').click();`);
    await eventually(async () => (await inMain('return location.hash')) === '#/home', 'the admin window', 60000);

    await inMain(`location.hash = arguments[0];`, editor);
    await eventually(async () => (await text()).includes('支付与结算') && (await text()).includes('数据 v'), 'the editor');
    const before = await dataVersion();
    await openSection('高额复核与退款');
    await typeInto('input[aria-label="双人复核金额阈值"]', '2345.67');
    await eventually(async () => (await text()).includes('当前将保存为 234,567 人民币分'), 'the exact cents');
    await typeInto('textarea[id^="reason-"]', '提高双人复核门槛');
    await press('form button[type="submit"]', '保存');
    await eventually(async () => (await dataVersion()) === before + 1, 'the next version');
    assert.ok((await text()).includes('支付与结算配置已更新'));

    // Another administrator saves first.
    const db = path.join(serverData, 'quvo-admin.sqlite3');
    const bumped = spawnSync('python3', ['-c',
      `import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute("UPDATE configuration_domains SET version = version + 1 WHERE domain_code = 'PAYMENT_SETTLEMENT'"); c.commit()`,
      db]);
    assert.equal(bumped.status, 0, String(bumped.stderr));
    await typeInto('input[aria-label="双人复核金额阈值"]', '3000');
    await typeInto('textarea[id^="reason-"]', '再次调整');
    await press('form button[type="submit"]', '保存');
    await eventually(async () => (await dataVersion()) === before + 2, 'the reloaded domain');
    assert.equal(await inMain(`return document.querySelector('[data-slot="footer-status"]')`), null);

    await inMain(`location.hash = '#/system-management/configuration-domains/history';`);
    await eventually(async () => (await text()).includes(`v${before + 1}`), 'the saved version in the history');
    await inMain(`location.hash = '#/system-management/configuration-domains/access';`);
    await eventually(
      async () => (await text()).includes(`数据 v${before + 2}`) && (await text()).includes('1 / 11'),
      'the accessible domain with its version',
    );
    await delay(100);
  });
});
