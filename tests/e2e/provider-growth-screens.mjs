#!/usr/bin/env node
// Screen grabs of a provider's performance and growth dialogs in the real shell against the real
// admin API server (demo world), light and dark: "绩效明细", "成长记录" with entries (an
// adjustment is made first), "调整成长值" with a refused value and "成长值重算" with its preview.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/provider-growth-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Provider-Growth-Screens-2026';
const number = 'D200106';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[provider-growth-screens]', ...parts);

const session = await startAdminWindow({ password, name: 'provider-growth-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in.
  await delay(1000);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const dialogShows = (text) =>
  eventually(
    () =>
      page.run(
        `return (document.querySelector('[role="dialog"]')?.textContent ?? '').includes(arguments[0]);`,
        text,
      ),
    `the dialog to show ${text}`,
  );
const close = async (button) => {
  await page.press('[role="dialog"] button', { text: button });
  await eventually(
    () => page.run('return document.querySelector(\'[role="dialog"]\') === null;'),
    'the dialog to close',
  );
};
const open = async (item) => {
  await page.press(`button[aria-label="绩效成长 ${number}"]`);
  await page.press('[role="menuitem"]', { text: item });
};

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

    await open('调整成长值');
    await page.fill('#provider-growth-points', '1.5');
    await page.fill('#provider-growth-reason', '短');
    await grab(`provider-growth-adjust-${appearance}.png`);
    await page.fill('#provider-growth-points', appearance === 'light' ? '120' : '-30');
    await page.fill('#provider-growth-reason', '截图前补充一条人工调整');
    await page.press('[role="dialog"] button', { text: '确认调整' });
    await page.toast('成长值已调整');
    await eventually(
      () => page.run('return document.querySelector(\'[role="dialog"]\') === null;'),
      'the dialog to close',
    );

    await open('成长记录');
    await eventually(
      () => page.run('return document.querySelector(\'[role="dialog"] [data-growth-event]\') !== null;'),
      'the ledger entries',
    );
    await grab(`provider-growth-history-${appearance}.png`);
    await close('关闭');

    await open('成长值重算');
    await dialogShows('重算差异预览');
    await grab(`provider-growth-rebuild-${appearance}.png`);
    await close('取消');

    await open('绩效明细');
    await dialogShows('范围内完成订单');
    await grab(`provider-performance-${appearance}.png`);
    await close('关闭');
  }
} finally {
  await session.stop().catch(() => undefined);
}
