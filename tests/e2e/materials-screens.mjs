#!/usr/bin/env node
// Screen grabs of the material library in the real shell against the real admin API server
// (demo world), light and dark: the grid and the list, the detail panel, a preview, and the
// upload (busy too), edit and folder dialogs.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/materials-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { eventually } from './lib/eventually.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Materials-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[materials-screens]', ...parts);

const session = await startAdminWindow({ password, name: 'materials-screens' });
const { page, shell } = session;
// `settle` lets transitions end; a passing state (the busy upload) is grabbed at once.
const grab = async (name, { settle = true } = {}) => {
  if (settle) await delay(1000);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const noDialog = () =>
  eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');
const closeDialog = async () => {
  await page.press('[role="dialog"] button', { text: '取消' });
  await noDialog();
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
    await eventually(() => page.run('return document.querySelector("[data-todo-key]") !== null;'), 'the home page', 60000);

    await page.open('#/product-management/material-library', 'article[aria-label="冬季赛主视觉 KV"]');
    await grab(`materials-grid-${appearance}.png`);
    await page.press('article[aria-label="冬季赛主视觉 KV"] p', { text: '冬季赛主视觉 KV' });
    await eventually(() => page.run('return document.body.textContent.includes("技术元数据");'), 'the detail panel');
    await grab(`materials-detail-${appearance}.png`);
    await page.press('button', { text: '公开预览' });
    await eventually(
      () => page.run('const img = document.querySelector(\'[role="dialog"] img\'); return img !== null && img.naturalWidth > 0;'),
      'the preview',
    );
    await grab(`materials-preview-${appearance}.png`);
    await page.run('document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
    await eventually(() => page.run('return document.querySelector("[role=dialog] img") === null;'), 'the preview to close');
    await page.press('button[aria-label="关闭详情面板"]');
    await noDialog();

    await page.press('button[aria-label="冬季赛宣传短片 更多操作"]');
    await page.press('[role="menuitem"]', { text: '安全预览' });
    await eventually(
      () => page.run('const v = document.querySelector(\'[role="dialog"] video\'); return v !== null && v.readyState >= 2;'),
      'the video preview',
    );
    await grab(`materials-preview-video-${appearance}.png`);
    await page.run('document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
    await eventually(() => page.run('return document.querySelector("[role=dialog] video") === null;'), 'the preview to close');

    await page.press('button[aria-label="列表视图"]');
    await eventually(() => page.run('return document.querySelector("table tbody tr") !== null;'), 'the list');
    await grab(`materials-list-${appearance}.png`);
    await page.press('button[aria-label="网格视图"]');

    await page.press('button[aria-label="冬季赛主视觉 KV 更多操作"]');
    await grab(`materials-menu-${appearance}.png`);
    await page.press('[role="menuitem"]', { text: '编辑元数据' });
    await grab(`materials-edit-${appearance}.png`);
    await closeDialog();

    await page.press('button', { text: '上传素材' });
    await grab(`materials-upload-${appearance}.png`);
    // A file the store will hold until validation: the dialog shows its busy state meanwhile.
    await page.run(
      `const transfer = new DataTransfer();
       transfer.items.add(new File([new Uint8Array(4 * 1024 * 1024)], 'big.txt', { type: 'text/plain' }));
       const input = document.querySelector('[data-testid="material-file-input"]');
       input.files = transfer.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    await page.press('[role="dialog"] button', { text: '上传并校验' });
    await eventually(
      () => page.run('return document.body.textContent.includes("正在直传并校验格式");'),
      'the busy upload',
    );
    await grab(`materials-upload-busy-${appearance}.png`, { settle: false });
    await page.toast('文本素材必须是不含 NUL 字符的 UTF-8 文本');
    await closeDialog();

    await page.press('aside button', { text: '赛季活动' });
    await page.press('button[aria-label="新建文件夹"]');
    await grab(`materials-folder-create-${appearance}.png`);
    await closeDialog();
    await page.press('button[aria-label="编辑当前文件夹"]');
    await grab(`materials-folder-edit-${appearance}.png`);
    await closeDialog();
    await page.press('button[aria-label="删除当前空文件夹"]');
    await grab(`materials-folder-delete-${appearance}.png`);
    await closeDialog();
    await page.press('aside button', { text: '全部素材' });
  }
} finally {
  await session.stop().catch(() => undefined);
}
