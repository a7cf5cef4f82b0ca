#!/usr/bin/env node
// The admin window's shell and home page in headless Chromium against the real admin API
// server: the console runs from a preview build, its API calls go through a same-origin
// proxy, and the window bridge is answered by this script. Checks the shell's behaviour and
// writes screenshots at both window sizes in the light and dark themes.
//
//   node tests/e2e/appshell-screens.mjs [--out DIR]
import { mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import assert from 'node:assert/strict';
import { buildPreview, openPreviewPage, startApiServer, startPreviewServer } from './lib/preview.mjs';

const repo = path.resolve(import.meta.dirname, '../..');
const consoleDir = path.join(repo, 'console');
const requireFromConsole = createRequire(path.join(consoleDir, 'package.json'));
const outArg = process.argv.indexOf('--out');
const screenshotDir =
  outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repo, 'build/screenshots');
const previewDir = path.join(repo, 'build/appshell-preview');
const password = 'Preview-Admin-2026';

const cleanups = [];
const log = (...parts) => console.log('[appshell-screens]', ...parts);

/** Delivers a native window event to the page's listeners for it. */
async function sendWindowEvent(page, bridge, event, payload = null) {
  const ids = bridge.listeners
    .filter((listener) => listener.event === event)
    .map((listener) => listener.eventId);
  await page.evaluate(
    ({ ids, event, payload }) => {
      for (const id of ids) window.__QUVO_INTERNALS__.listeners.get(id)?.({ event, id, payload });
    },
    { ids, event, payload },
  );
}

async function openAdminWindow(chromium, preview, { width, height, appearance }) {
  const { context, page } = await openPreviewPage(chromium, { width, height, appearance }, cleanups);
  page.on('pageerror', (error) => log('page error:', error.message));
  preview.bridge.listeners.length = 0;
  await page.goto(`${preview.origin}/?password=${encodeURIComponent(password)}#/home`);
  try {
    await page.getByRole('navigation', { name: '管理菜单' }).waitFor();
    await page.getByText('Strapi 进程 在线').waitFor({ timeout: 15000 });
    await page.locator('[data-todo-key]').first().waitFor();
  } catch (error) {
    await page.screenshot({
      path: path.join(screenshotDir, 'failed-start.png'),
    });
    throw error;
  }
  // Fonts and the theme transition settle before the picture is taken.
  await page.evaluate(() => document.fonts.ready);
  return { context, page };
}

async function checkShell(page, bridge) {
  const root = page.locator('html');
  assert.equal(await root.getAttribute('data-window-surface'), 'admin');
  assert.equal(await root.getAttribute('data-window-maximized'), 'false');
  const breadcrumb = page.getByRole('navigation', { name: '面包屑' });
  assert.equal((await breadcrumb.textContent()).trim(), '首页');
  assert.ok((await page.locator('[data-todo-key]').count()) > 0, 'to-do cards from the server');

  await page.getByRole('button', { name: '最大化主窗口' }).click();
  await page.getByRole('button', { name: '还原主窗口' }).waitFor();
  assert.equal(await root.getAttribute('data-window-maximized'), 'true');
  await page.getByRole('button', { name: '还原主窗口' }).click();
  await page.getByRole('button', { name: '最大化主窗口' }).waitFor();

  await page.getByRole('button', { name: '最小化主窗口' }).click();
  await page.waitForFunction(() => true);
  assert.ok(
    bridge.calls.some((call) => call.command === 'plugin:window|minimize'),
    'minimise reached the shell',
  );

  // A close from the window manager asks instead of closing.
  await sendWindowEvent(page, bridge, 'quvo://close-requested');
  const dialog = page.getByRole('alertdialog', { name: '关闭主窗口？' });
  await dialog.waitFor();
  assert.ok(
    !bridge.calls.some((call) => call.command === 'plugin:window|close'),
    'the window was not closed',
  );
  await dialog.getByRole('button', { name: '取消' }).click();
  await dialog.waitFor({ state: 'detached' });
}

async function main() {
  const { chromium } = requireFromConsole('playwright-core');
  await mkdir(screenshotDir, { recursive: true });
  log('building the preview');
  await buildPreview(path.join(repo, 'tests/e2e/appshell-preview'), previewDir);
  const apiOrigin = await startApiServer(password, cleanups);
  const preview = await startPreviewServer(apiOrigin, previewDir, cleanups);
  const written = [];

  for (const [width, height] of [
    [1400, 860],
    [960, 640],
  ]) {
    for (const appearance of ['light', 'dark']) {
      const { context, page } = await openAdminWindow(chromium, preview, {
        width,
        height,
        appearance,
      });
      if (width === 1400 && appearance === 'light') await checkShell(page, preview.bridge);
      const file = path.join(screenshotDir, `admin-home-${width}x${height}-${appearance}.png`);
      await page.screenshot({ path: file });
      written.push(file);
      if (width === 1400) {
        await page.getByRole('button', { name: /^打开账号菜单/ }).click();
        await page.getByRole('menuitem', { name: '主题配置' }).click();
        await page.getByRole('dialog', { name: '主题配置' }).waitFor();
        const themeFile = path.join(screenshotDir, `admin-theme-dialog-${width}x${height}-${appearance}.png`);
        await page.screenshot({ path: themeFile });
        written.push(themeFile);
        await page.getByRole('button', { name: '完成' }).click();
        await page.getByRole('dialog', { name: '主题配置' }).waitFor({ state: 'detached' });

        await page.getByRole('button', { name: '关闭主窗口' }).click();
        await page.getByRole('alertdialog', { name: '关闭主窗口？' }).waitFor();
        const dialogFile = path.join(
          screenshotDir,
          `admin-close-dialog-${width}x${height}-${appearance}.png`,
        );
        await page.screenshot({ path: dialogFile });
        written.push(dialogFile);
      }
      await context.close();
    }
  }
  for (const file of written) console.log(file);
}

try {
  await main();
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup().catch(() => undefined);
}
