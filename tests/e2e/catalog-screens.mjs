#!/usr/bin/env node
// Screen grabs of the catalogue pages and their dialogs in the real shell against the real
// admin API server (demo world), light and dark: games, the workbench, service types.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/catalog-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Catalog-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[catalog-screens]', ...parts);

const session = await startAdminWindow({ password, name: 'catalog-screens' });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in.
  await delay(1000);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const closeDialog = async () => {
  await page.press('[role="dialog"] button', { text: '取消' });
  await eventually(
    () => page.run('return document.querySelector(\'[role="dialog"]\') === null;'),
    'the dialog to close',
  );
};

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 860 });
  for (const appearance of ['light', 'dark']) {
    await page.run(
      `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: arguments[0], color: 'emerald', radius: 'medium' }));
       location.hash = '#/home';
       setTimeout(() => location.reload(), 50);`,
      appearance,
    );
    await delay(800);
    await eventually(
      () => page.run('return document.querySelector("[data-todo-key]") !== null;'),
      'the home page',
      60000,
    );

    await page.open('#/product-management', '[data-game-card="game-001"]');
    await grab(`catalog-games-${appearance}.png`);
    await page.press('button', { text: '新增游戏商品' });
    await grab(`catalog-game-create-${appearance}.png`);
    await closeDialog();
    await page.press('[data-game-card="game-001"] button[aria-label$="操作菜单"]');
    await page.press('[role="menuitem"]', { text: '编辑资料' });
    await grab(`catalog-game-edit-${appearance}.png`);
    await closeDialog();
    await page.press('[data-game-card="game-001"] [data-slot="switch"] input');
    await grab(`catalog-game-status-${appearance}.png`);
    await closeDialog();
    await page.press('[data-game-card="game-001"] button[aria-label$="操作菜单"]');
    await page.press('[role="menuitem"]', { text: '删除游戏' });
    await grab(`catalog-game-delete-${appearance}.png`);
    await closeDialog();
    await page.press(
      '[data-game-card="game-001"] [data-summary="地图与属性"] button[aria-label^="查看全部"]',
    );
    await grab(`catalog-game-more-${appearance}.png`);
    await page.press(
      '[data-game-card="game-001"] [data-summary="地图与属性"] button[aria-label^="查看全部"]',
    );

    await page.press('[data-game-card="game-001"] button', {
      text: '属性结构',
    });
    await eventually(
      () => page.run('return document.querySelector("[data-node-code]") !== null;'),
      'the tree',
    );
    await grab(`catalog-workbench-${appearance}.png`);
    await page.press('[data-node-code="n1_1"] span', {
      prefix: true,
      text: '玩法',
    });
    await grab(`catalog-workbench-edit-${appearance}.png`);
    await page.press('button', { text: '为此属性添加子节点' });
    await grab(`catalog-workbench-create-${appearance}.png`);
    await page.press('[data-node-code="n1_1"] span', {
      prefix: true,
      text: '玩法',
    });
    await page.press('button', { text: '删除此属性' });
    await grab(`catalog-workbench-delete-${appearance}.png`);
    await closeDialog();

    await page.open('#/product-management/service-types', '[data-service-type]');
    await grab(`catalog-service-types-${appearance}.png`);
    await page.press('button', { text: '新增服务类型' });
    await grab(`catalog-service-type-create-${appearance}.png`);
    await closeDialog();
    await page.press('[data-service-type="dingji-sai"] button', {
      text: '编辑',
    });
    await page.press('[role="dialog"] [role="tab"]', {
      text: '挂载属性节点',
      prefix: true,
    });
    await grab(`catalog-service-type-edit-${appearance}.png`);
    await closeDialog();
    await page.press('[data-service-type="dingji-sai"] button', {
      text: '停用',
    });
    await grab(`catalog-service-type-status-${appearance}.png`);
    await closeDialog();
    await page.press('[data-service-type="dingji-sai"] button[aria-label^="删除服务类型"]');
    await grab(`catalog-service-type-delete-${appearance}.png`);
    await closeDialog();
  }
} finally {
  await session.stop().catch(() => undefined);
}
