// The admin window's own frame in the real shell against the real admin API server: signing in
// hands over to the shell with sidebar, breadcrumb and the live home page; the window controls
// and the close behaviour act on the real window.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';
import { buildDir, repoRoot, startShell } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';

// The console embedded in the shell talks to its build-time admin API origin.
const apiPort = Number(process.env.QUVO_E2E_API_PORT ?? 10337);
const password = 'Appshell-E2E-2026';
const closeBehaviorKey = 'quvo-admin-main-window-close-behavior';
const screenshotDir = process.env.QUVO_E2E_SCREENSHOTS ?? path.join(repoRoot, 'build/screenshots');

async function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

describe('admin window shell', { timeout: 240000 }, () => {
  let server;
  let serverData;
  let shell;

  let currentLabel = 'login';
  const inMain = async (script, ...args) => {
    await shell.switchTo('main');
    currentLabel = 'main';
    return shell.execute(script, args);
  };
  // A found element is an object with one member, the element reference.
  const find = async (css) =>
    Object.values(await shell.command('POST', '/element', { using: 'css selector', value: css }))[0];
  // Pressed from inside the page: the driver's element lookup misses some of the shell's
  // buttons (found by the page itself), and a press is what the buttons listen for.
  const click = async (css, text = null) => {
    await shell.switchTo(currentLabel);
    await shell.execute(
      `const all = [...document.querySelectorAll(arguments[0])];
       const target = arguments[1] === null ? all[0] : all.find((node) => node.textContent === arguments[1]);
       if (!target) throw new Error('nothing to press: ' + arguments[0]);
       target.click();`,
      [css, text],
    );
  };
  const type = async (css, text) => {
    const id = await find(css);
    await shell.command('POST', `/element/${id}/clear`, {});
    await shell.command('POST', `/element/${id}/value`, { text });
  };
  const visible = async (label) => (await shell.invoke('login', 'plugin:window|is_visible', { label })).value;
  const closeDialogOpen = () =>
    inMain(
      `return [...document.querySelectorAll('[role="alertdialog"]')].some((d) => d.textContent.includes('关闭主窗口？'));`,
    );
  // The driver's own snapshot does not answer for this shell, so the window's rectangle of the
  // virtual screen is grabbed instead (ImageMagick's import, as the platform notes suggest).
  const screenshot = async (name) => {
    const rect = await shell.windowRect('main');
    const file = path.join(screenshotDir, name);
    const grab = spawn('import', [
      '-window',
      'root',
      '-crop',
      `${rect.width}x${rect.height}+${rect.x}+${rect.y}`,
      '+repage',
      file,
    ]);
    const [status] = await once(grab, 'exit');
    assert.equal(status, 0, `screen grab of ${name}`);
    return file;
  };

  before(async () => {
    const serverBinary =
      process.env.QUVO_ADMIN_SERVER ?? path.join(buildDir(), 'server', 'quvo-admin-server');
    assert.ok(fs.existsSync(serverBinary), `${serverBinary} is not built`);
    assert.ok(
      await portIsFree(apiPort),
      `port ${apiPort} is taken; the embedded console expects its server there`,
    );
    serverData = fs.mkdtempSync(path.join(os.tmpdir(), 'appshell-e2e-server-'));
    server = spawn(
      serverBinary,
      [
        '--listen',
        `127.0.0.1:${apiPort}`,
        '--tls-listen',
        'off',
        '--data',
        serverData,
        '--seed',
        'demo',
        '--admin-password',
        password,
      ],
      { stdio: ['ignore', 'inherit', 'inherit'] },
    );
    await eventually(async () => (await fetch(`http://127.0.0.1:${apiPort}/_health`)).ok, 'the admin API server');
    fs.mkdirSync(screenshotDir, { recursive: true });
    shell = await startShell({ env: { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? '' } });
    await shell.windows();
  });

  after(async () => {
    await shell?.close();
    server?.kill('SIGTERM');
    if (serverData) fs.rmSync(serverData, { recursive: true, force: true });
  });

  it('keeps the hidden admin window when it is asked to close before any session', async () => {
    await eventually(
      () => inMain('return document.querySelector(".window-loading-frame") !== null'),
      'the session gate',
    );
    await inMain(`localStorage.setItem('${closeBehaviorKey}', 'minimize');`);
    const asked = await shell.invoke('main', 'plugin:window|close');
    assert.equal(asked.ok, true);
    await delay(500);
    const labels = (await shell.invoke('login', 'plugin:window|get_all_windows')).value;
    assert.ok(labels.includes('main'), `main survived the close request (windows: ${labels})`);
    await inMain(`localStorage.removeItem('${closeBehaviorKey}');`);
  });

  it('signs in and shows the shell with sidebar, breadcrumb and the live home page', async () => {
    await shell.switchTo('login');
    currentLabel = 'login';
    await eventually(
      () => shell.execute('return document.querySelector(\'input[aria-label="账号"]\') !== null'),
      'the sign-in form',
    );
    await type('input[aria-label="账号"]', 'admin@quvo.local');
    await type('input[placeholder="请输入密码"]', password);
    await click('form[aria-label="登录"] button[type="submit"]');
    await eventually(
      async () => (await visible('main')) && !(await visible('login')),
      'the hand-over to the admin window',
      60000,
    );

    await eventually(
      () => inMain('return document.querySelector("[data-todo-key]") !== null'),
      'the to-do cards',
      30000,
    );
    const page = await inMain(`return {
      surface: document.documentElement.dataset.windowSurface,
      menu: document.querySelector('[aria-label="管理菜单"]')?.textContent ?? null,
      breadcrumb: document.querySelector('[aria-label="面包屑"]')?.textContent ?? null,
      cards: document.querySelectorAll('[data-todo-key]').length,
      hash: location.hash,
    };`);
    assert.equal(page.surface, 'admin');
    assert.equal(page.hash, '#/home');
    assert.match(page.menu, /首页/);
    assert.equal(page.breadcrumb, '首页');
    assert.ok(page.cards > 0, 'the server returned to-do counts');
    await eventually(
      () => inMain('return document.body.textContent.includes("Strapi 进程 在线")'),
      'the health line',
    );
  });

  it('asks before closing, remembers minimise, and minimises instead of closing', async () => {
    await shell.invoke('main', 'plugin:window|close');
    await eventually(closeDialogOpen, 'the close dialog for a window-manager close');
    await click('[role="alertdialog"] [data-slot="checkbox"] input');
    await eventually(
      () => inMain('return document.body.textContent.includes("最小化到后台")'),
      'the minimise choice',
    );
    const minimise = await inMain(
      `return [...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === '最小化到后台') !== undefined;`,
    );
    assert.ok(minimise);
    await inMain(
      `[...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === '最小化到后台').click();`,
    );
    await eventually(async () => !(await closeDialogOpen()), 'the dialog to close');
    assert.equal(await inMain(`return localStorage.getItem('${closeBehaviorKey}');`), 'minimize');
    const labels = (await shell.invoke('login', 'plugin:window|get_all_windows')).value;
    assert.ok(labels.includes('main'));
    await shell.invoke('main', 'plugin:window|unminimize').catch(() => undefined);
    await shell.invoke('main', 'plugin:window|show');
  });

  it('maximises and restores through the header buttons, the frame following the window', async () => {
    let seen;
    const frameMatchesWindow = async () => {
      const native = (await shell.invoke('main', 'plugin:window|is_maximized')).value;
      const frame = await inMain('return document.documentElement.dataset.windowMaximized');
      seen = { native, frame };
      return frame === String(native) ? { maximised: native } : null;
    };
    await click('button[aria-label="最大化主窗口"]');
    await delay(1500);
    // Under Xvfb without a window manager the request may change nothing; either way the
    // frame must show what the window reports, and the button must offer the other step.
    const { maximised } = await eventually(frameMatchesWindow, 'the frame to follow the window').catch((error) => {
      throw new Error(`${error.message} (${JSON.stringify(seen)})`);
    });
    assert.equal(typeof maximised, 'boolean');
    // Whichever step the header offers now (without a window manager the state may not stick).
    await click('button[aria-label="还原主窗口"], button[aria-label="最大化主窗口"]');
    await delay(1500);
    await eventually(frameMatchesWindow, 'the frame to follow the window again').catch((error) => {
      throw new Error(`${error.message} (${JSON.stringify(seen)})`);
    });
    assert.equal(
      await inMain('return document.body.textContent.includes("无法切换窗口显示模式")'),
      false,
      'no failure toast',
    );
  });

  it('takes the screenshots at both sizes in light and dark', async () => {
    const written = [];
    for (const appearance of ['light', 'dark']) {
      await inMain(
        `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: '${appearance}', color: 'emerald', radius: 'medium' }));`,
      );
      // The stored theme applies when the window loads; the reload restores the session from the cookie.
      // Reloaded after the script has returned, so the driver gets its answer first.
      await inMain('setTimeout(() => location.reload(), 50);');
      await delay(500);
      await eventually(
        () => inMain('return document.querySelector("[data-todo-key]") !== null'),
        `the home page (${appearance})`,
        30000,
      );
      for (const [width, height] of [
        [1400, 860],
        [960, 640],
      ]) {
        await shell.switchTo('main');
        await shell.command('POST', '/window/rect', { width, height });
        await eventually(async () => {
          const rect = await shell.windowRect('main');
          return rect.width === width && rect.height === height;
        }, `the ${width} × ${height} window`);
        await delay(400);
        written.push(await screenshot(`shell-admin-home-${width}x${height}-${appearance}.png`));
      }
    }
    for (const file of written) console.log(file);
  });

  it('exits through exit_app when exit is chosen', async () => {
    await click('button[aria-label="关闭主窗口"]');
    await eventually(closeDialogOpen, 'the close dialog');
    // The remembered minimise is offered first; unticking it offers the exit.
    await click('[role="alertdialog"] [data-slot="checkbox"] input');
    await eventually(() => inMain('return document.body.textContent.includes("退出应用")'), 'the exit choice');
    // The shell ends while this press is still being answered.
    await click('[role="alertdialog"] button', '退出应用').catch(() => undefined);
    assert.equal(await shell.exitStatus(), 0);
  });
});
