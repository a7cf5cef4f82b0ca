#!/usr/bin/env node
// Screen grabs of the update control in the real shell against the real server, light and
// dark: the version badge of the sign-in page and the control in the admin window's header.
// The release host is a loopback address where nothing listens, so the control shows the
// version alone (the dialog's states come from tests/e2e/update-dialog-screens.mjs). Each
// window is grabbed whole, and the control's own corner again at twice the size.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/update-control-screens.mjs [--out DIR]'
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { grabWindow, startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';
import { repoRoot } from './lib/shell.mjs';

const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const password = 'Update-Screens-2026';
const margin = 12;

// The control's rectangle in the window (the frameless window's page starts at its corner),
// widened by a margin and kept inside the window.
const controlRect = `const box = document.querySelector(arguments[0]).getBoundingClientRect();
  const x = Math.max(0, Math.floor(box.left) - arguments[1]);
  const y = Math.max(0, Math.floor(box.top) - arguments[1]);
  return {
    x, y,
    width: Math.min(innerWidth - x, Math.ceil(box.width) + 2 * arguments[1]),
    height: Math.min(innerHeight - y, Math.ceil(box.height) + 2 * arguments[1]),
  };`;

async function crop(from, rect, file) {
  const child = spawn('convert', [
    from,
    '-crop',
    `${rect.width}x${rect.height}+${rect.x}+${rect.y}`,
    '+repage',
    '-scale',
    '200%',
    file,
  ]);
  const [status] = await once(child, 'exit');
  if (status !== 0) throw new Error(`cropping ${file} failed`);
}

async function grab(shell, label, selector, name) {
  await shell.switchTo(label);
  // Fonts and the theme's transition settle first.
  await shell.execute('return document.fonts.ready.then(() => true);');
  await delay(600);
  const whole = path.join(outDir, `${name}.png`);
  await grabWindow(shell, label, whole);
  const rect = await shell.execute(controlRect, [selector, margin]);
  const corner = path.join(outDir, `${name}-control.png`);
  await crop(whole, rect, corner);
  console.log(whole);
  console.log(corner);
}

const admin = await startAdminWindow({ password, name: 'update-control-screens' });
try {
  const { shell, page } = admin;
  const badge = '[data-slot="login-version"]';
  for (const appearance of ['light', 'dark']) {
    await shell.switchTo('login');
    await shell.execute(
      `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: arguments[0], color: 'emerald', radius: 'medium' }));
       setTimeout(() => location.reload(), 50);`,
      [appearance],
    );
    await delay(800);
    await eventually(
      async () => {
        await shell.switchTo('login');
        return shell.execute(
          `return document.documentElement.classList.contains('dark') === (arguments[0] === 'dark') &&
             document.querySelector(arguments[1])?.textContent === 'v0.2.4';`,
          [appearance, badge],
        );
      },
      `the ${appearance} sign-in page with its version`,
    );
    await grab(shell, 'login', badge, `update-control-login-${appearance}`);
  }

  await page.signIn('admin@quvo.local', password);
  const header = '[data-slot="app-update-control"]';
  for (const appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);
    await eventually(
      () => page.run('return document.querySelector(arguments[0])?.textContent === "v0.2.4";', header),
      'the header version',
    );
    await grab(shell, 'main', header, `update-control-header-${appearance}`);
  }
} finally {
  await admin.stop();
}
