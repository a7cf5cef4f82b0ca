// The realtime channel in the real shell against the real server: the header's status, the bell
// fed over the secure WebSocket (trusted through the pinned certificate), recovery after the
// server comes back, and the disabled mode.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { eventually } from './lib/eventually.mjs';
import { buildDir, repoRoot, startShell } from './lib/shell.mjs';
import { testControl } from './lib/test-control.mjs';

const apiPort = Number(process.env.QUVO_E2E_API_PORT ?? 10337);
const tlsPort = apiPort + 1;
const password = 'Realtime-E2E-2026';
const screenshotDir = process.env.QUVO_E2E_SCREENSHOTS ?? path.join(repoRoot, 'build/screenshots');
const status = (label) => `[aria-label="实时活动中心"] button[aria-label="${label}"]`;

// Signs the demo administrator in through the sign-in window and waits for the admin window.
async function signIn(shell) {
  await shell.windows();
  await shell.switchTo('login');
  await eventually(
    () => shell.execute('return document.querySelector(\'input[aria-label="账号"]\') !== null'),
    'the sign-in form',
  );
  const type = async (css, text) => {
    const id = Object.values(await shell.command('POST', '/element', { using: 'css selector', value: css }))[0];
    await shell.command('POST', `/element/${id}/clear`, {});
    await shell.command('POST', `/element/${id}/value`, { text });
  };
  await type('input[aria-label="账号"]', 'admin@quvo.local');
  await type('input[placeholder="请输入密码"]', password);
  await shell.execute('document.querySelector(\'form[aria-label="登录"] button[type="submit"]\').click();');
  await eventually(
    async () => (await shell.invoke('login', 'plugin:window|is_visible', { label: 'main' })).value,
    'the admin window',
    60000,
  );
}

describe('realtime channel in the admin window', { timeout: 300000 }, () => {
  const serverBinary = process.env.QUVO_ADMIN_SERVER ?? path.join(buildDir(), 'server', 'quvo-admin-server');
  const serverData = fs.mkdtempSync(path.join(os.tmpdir(), 'realtime-e2e-server-'));
  let server;
  let shell;

  const startServer = async () => {
    server = spawn(
      serverBinary,
      [
        '--listen',
        `127.0.0.1:${apiPort}`,
        '--tls-listen',
        `127.0.0.1:${tlsPort}`,
        '--data',
        serverData,
        '--seed',
        'demo',
        '--admin-password',
        password,
        '--test-control',
      ],
      { stdio: ['ignore', 'inherit', 'inherit'] },
    );
    // Seeding the demo world takes a while on a busy machine.
    await eventually(async () => (await fetch(`http://127.0.0.1:${apiPort}/_health`)).ok, 'the admin API server', 120000);
  };
  const stopServer = async () => {
    server.kill('SIGTERM');
    await once(server, 'exit');
  };
  const control = (command) => testControl(serverData, command);

  const inMain = async (script, ...args) => {
    await shell.switchTo('main');
    return shell.execute(script, args);
  };
  const present = (css) => inMain('return document.querySelector(arguments[0]) !== null', css);
  const press = (css) =>
    inMain(
      `const target = document.querySelector(arguments[0]);
       if (!target) throw new Error('nothing to press: ' + arguments[0]);
       target.click();`,
      css,
    );
  // The window's rectangle of the virtual screen, in the light and then the dark appearance.
  const screenshot = async (name) => {
    const rect = await shell.windowRect('main');
    for (const appearance of ['light', 'dark']) {
      await inMain(`document.documentElement.classList.toggle('dark', arguments[0] === 'dark');`, appearance);
      await new Promise((resolve) => setTimeout(resolve, 300));
      const grab = spawn('import', [
        '-window',
        'root',
        '-crop',
        `${rect.width}x${rect.height}+${rect.x}+${rect.y}`,
        '+repage',
        path.join(screenshotDir, `${name}-${appearance}.png`),
      ]);
      const [code] = await once(grab, 'exit');
      assert.equal(code, 0, `screen grab of ${name}`);
    }
    await inMain(`document.documentElement.classList.remove('dark');`);
  };

  before(async () => {
    assert.ok(fs.existsSync(serverBinary), `${serverBinary} is not built`);
    fs.mkdirSync(screenshotDir, { recursive: true });
    await startServer();
    shell = await startShell({
      env: {
        UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? '',
        QUVO_ADMIN_API_CERTIFICATE: path.join(serverData, 'tls-certificate.pem'),
        // A private network namespace has no default route, which GLib's monitor calls
        // offline; the base monitor always reports the network as there.
        GIO_USE_NETWORK_MONITOR: 'base',
      },
    });
    await signIn(shell);
  });

  after(async () => {
    await shell?.close();
    if (server && server.exitCode === null) await stopServer();
    fs.rmSync(serverData, { recursive: true, force: true });
  });

  it('connects over the pinned certificate and shows a new notification at once', async () => {
    try {
      await eventually(() => present(status('实时通道已连接')), 'the connected status', 60000);
    } catch (error) {
      const shown = await inMain(
        'return document.querySelector("[data-realtime-status]")?.dataset.realtimeStatus ?? "none";',
      );
      throw new Error(`${error.message} (the header shows ${shown})`);
    }
    await screenshot('realtime-header-connected');
    const sent = await control({
      command: 'notify',
      email: 'admin@quvo.local',
      category: 'ORDER',
      title: '实时到达的通知',
      summary: '从测试控制发出',
    });
    assert.equal(sent.ok, true);
    await press('button[aria-label^="通知"]');
    await eventually(
      () =>
        inMain(`const row = [...document.querySelectorAll('[aria-label="通知列表"] li')]
          .find((item) => item.textContent.includes('实时到达的通知'));
          return row ? row.textContent.includes('0秒前') || row.textContent.includes('1秒前') : false;`),
      'the notification in the bell',
      15000,
    );
    await screenshot('realtime-dropdown-filled');
    await inMain(`[...document.querySelectorAll('[aria-label="通知列表"] li button')]
      .find((item) => item.textContent.includes('实时到达的通知')).click();`);
    await eventually(
      () =>
        inMain(`const row = [...document.querySelectorAll('[aria-label="通知列表"] li')]
          .find((item) => item.textContent.includes('实时到达的通知'));
          return row?.querySelector('[aria-label="已读"]') != null;`),
      'the row marked read',
    );
    await inMain(`[...document.querySelectorAll('[aria-label="通知列表"] button')]
      .find((item) => item.textContent === '全部已读').click();`);
    await eventually(
      () => inMain(`return document.querySelector('[aria-label="通知列表"]').textContent.includes('（最近10条）');`),
      'no unread notifications left',
      15000,
    );
    await screenshot('realtime-dropdown-read');
    await press('button[aria-label^="通知"]');
  });

  it('turns amber while the server is away and green again by itself', async () => {
    // Every status the header shows from here on. Amber may last only a moment: the
    // reconciliation that follows re-reads the capabilities, and their failure turns it red.
    await inMain(`window.__statuses = [];
      const note = () => {
        const now = document.querySelector('[data-realtime-status]')?.dataset.realtimeStatus;
        if (now && window.__statuses.at(-1) !== now) window.__statuses.push(now);
      };
      new MutationObserver(note).observe(document.body, {
        subtree: true, childList: true, attributes: true, attributeFilter: ['data-realtime-status'],
      });`);
    await stopServer();
    await eventually(() => inMain('return window.__statuses.includes("DEGRADED");'), 'the degraded status', 30000);
    await startServer();
    await eventually(() => present(status('实时通道已连接')), 'the recovered status', 60000);
    const seen = await inMain('return window.__statuses;');
    assert.deepEqual(seen.slice(0, 1), ['DEGRADED'], `the statuses shown: ${seen.join(', ')}`);
    assert.equal(seen.at(-1), 'CONNECTED');
  });

  it('turns grey when the module is disabled and green when it is active again', async () => {
    assert.equal((await control({ command: 'mode', mode: 'DISABLED' })).ok, true);
    await eventually(() => present(status('通信模块已停用，启用后自动恢复')), 'the disabled status', 30000);
    await screenshot('realtime-header-disabled');
    assert.equal((await control({ command: 'mode', mode: 'ACTIVE' })).ok, true);
    await eventually(() => present(status('实时通道已连接')), 'the active status again', 60000);
  });
});

// The shell trusts only the certificate QUVO_ADMIN_API_CERTIFICATE names: another certificate
// for the same host, or none at all, leaves the secure socket refused and the status amber,
// while the plain HTTP calls go on.
describe('realtime certificate trust', { timeout: 300000 }, () => {
  const serverBinary = process.env.QUVO_ADMIN_SERVER ?? path.join(buildDir(), 'server', 'quvo-admin-server');
  const serverData = fs.mkdtempSync(path.join(os.tmpdir(), 'realtime-trust-server-'));
  const otherData = fs.mkdtempSync(path.join(os.tmpdir(), 'realtime-trust-other-'));
  let server;

  // A server of its own that made its own loopback certificate, then stopped: "another
  // certificate on the same host".
  const makeCertificate = async (data) => {
    const other = spawn(
      serverBinary,
      ['--listen', `127.0.0.1:${apiPort}`, '--tls-listen', `127.0.0.1:${tlsPort}`, '--data', data, '--seed', 'demo', '--admin-password', password],
      { stdio: ['ignore', 'inherit', 'inherit'] },
    );
    await eventually(async () => (await fetch(`http://127.0.0.1:${apiPort}/_health`)).ok, 'the other server', 120000);
    other.kill('SIGTERM');
    await once(other, 'exit');
    return path.join(data, 'tls-certificate.pem');
  };

  before(async () => {
    assert.ok(fs.existsSync(serverBinary), `${serverBinary} is not built`);
    const other = await makeCertificate(otherData);
    assert.ok(fs.existsSync(other), 'the other certificate');
    server = spawn(
      serverBinary,
      ['--listen', `127.0.0.1:${apiPort}`, '--tls-listen', `127.0.0.1:${tlsPort}`, '--data', serverData, '--seed', 'demo', '--admin-password', password],
      { stdio: ['ignore', 'inherit', 'inherit'] },
    );
    // Seeding the demo world takes a while on a busy machine.
    await eventually(async () => (await fetch(`http://127.0.0.1:${apiPort}/_health`)).ok, 'the admin API server', 120000);
    const own = fs.readFileSync(path.join(serverData, 'tls-certificate.pem'), 'utf8');
    assert.notEqual(fs.readFileSync(other, 'utf8'), own, 'the two servers made different certificates');
  });

  after(async () => {
    if (server && server.exitCode === null) {
      server.kill('SIGTERM');
      await once(server, 'exit');
    }
    fs.rmSync(serverData, { recursive: true, force: true });
    fs.rmSync(otherData, { recursive: true, force: true });
  });

  for (const [name, certificate] of [
    ['another certificate for the same host', () => path.join(otherData, 'tls-certificate.pem')],
    ['no certificate variable', () => null],
  ]) {
    it(`stays amber with ${name}`, async () => {
      const env = { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? '', GIO_USE_NETWORK_MONITOR: 'base' };
      const file = certificate();
      if (file) env.QUVO_ADMIN_API_CERTIFICATE = file;
      const shell = await startShell({ env });
      try {
        await signIn(shell);
        await shell.switchTo('main');
        // The socket was tried and refused: the client backs off in the amber state.
        await eventually(
          () =>
            shell.execute(
              'return document.querySelector(arguments[0]) !== null',
              [status('实时通道降级，HTTP 已接管；点击立即重试')],
            ),
          'the degraded status',
          60000,
        );
        const shown = await shell.execute('return document.querySelector("[data-realtime-status]")?.dataset.realtimeStatus;');
        assert.notEqual(shown, 'CONNECTED');
      } finally {
        await shell.close();
      }
    });
  }
});
