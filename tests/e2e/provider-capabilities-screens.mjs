#!/usr/bin/env node
// Screen grabs of a provider card's capability, commission and showcase dialogs in the real shell
// against the real admin API server (demo world), light and dark.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/provider-capabilities-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Capabilities-Screens-2026';
// A demo provider serving two games, with capabilities of both scopes and showcase items.
const number = 'D200000';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[provider-capabilities-screens]', ...parts);

const session = await startAdminWindow({
  password,
  name: 'provider-capabilities-screens',
});
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in and the images' loading.
  await delay(1000);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const shows = (css, what) =>
  eventually(() => page.run('return document.querySelector(arguments[0]) !== null;', css), what);
const close = async (label) => {
  await page.press('[role="dialog"] button', { text: label });
  await eventually(
    () => page.run('return document.querySelector(\'[role="dialog"]\') === null;'),
    'the dialog to close',
  );
};
const scrollDialog = (to) =>
  page.run(
    'const body = document.querySelector(\'[role="dialog"] [data-slot="dialog-body"]\'); if (body) body.scrollTop = arguments[0] === "end" ? body.scrollHeight : 0;',
    to,
  );

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 900 });
  for (const appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);
    await page.open('#/system-management/service-provider-accounts', '[data-provider-card]');
    await page.fill('#provider-keyword', number);
    await page.press('button', { text: '查询' });
    await eventually(
      () => page.run('return document.querySelectorAll("[data-provider-card]").length === 1;'),
      `the card of ${number}`,
    );

    await page.press(`[data-provider-card="${number}"] button`, {
      text: '服务',
    });
    await shows('[aria-label="服务与套餐能力"]', 'the capabilities');
    await grab(`provider-capabilities-${appearance}.png`);
    // Unsaved entries of both kinds, to show their fields.
    await page.press('[role="dialog"] button', { text: '添加能力' });
    await page.press('[role="dialog"] button', { text: '添加属性' });
    await scrollDialog('end');
    await grab(`provider-capabilities-entries-${appearance}.png`);
    await close('取消');

    await page.press(`[data-provider-card="${number}"] button`, {
      text: '佣金',
    });
    await shows('[aria-label="当前生效方案"]', 'the commission plan');
    await grab(`provider-commission-${appearance}.png`);
    await page.press('[role="dialog"] [role="combobox"][aria-label="选择目标方案"]');
    await grab(`provider-commission-plans-${appearance}.png`);
    // Another plan than the effective one, with a reason still too short.
    const other = await page.run(
      `const options = [...document.querySelectorAll('[role="option"]')];
       const next = options.find((o) => o.getAttribute('aria-selected') !== 'true');
       return next ? next.textContent : null;`,
    );
    if (other) {
      await page.press('[role="option"]', { text: other });
      await shows('#provider-commission-reason', 'the reason field');
      await page.fill('#provider-commission-reason', '调整');
      await grab(`provider-commission-change-${appearance}.png`);
    }
    await close('关闭');

    await page.press(`button[aria-label="展示运营 ${number}"]`);
    await page.press('[role="menuitem"]', { text: '展示素材管理' });
    await shows('form[aria-label="新建展示项"]', 'the showcase');
    await grab(`provider-showcase-${appearance}.png`);
    const editable = await page.run('return document.querySelector(\'[aria-label="编辑展示项"]\') !== null;');
    if (editable) {
      await page.press('[role="dialog"] button[aria-label="编辑展示项"]');
      await shows('form[aria-label="编辑展示项"]', 'the edited item');
      await page.fill('#showcase-sort', '2.5');
      await grab(`provider-showcase-edit-${appearance}.png`);
    }
    // The corner close button, the only way out this dialog has.
    await close('Close');
  }
} finally {
  await session.stop().catch(() => undefined);
}
