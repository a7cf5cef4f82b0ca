#!/usr/bin/env node
// The dispatch dialogs in headless Chromium against the real admin API server: each dialog
// opened on a demo order that offers it, in the light and dark themes.
//
//   node tests/e2e/orders-dialog-screens.mjs [--out DIR]
import { mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { buildPreview, openPreviewPage, startApiServer, startPreviewServer } from './lib/preview.mjs';

const repo = path.resolve(import.meta.dirname, '../..');
const requireFromConsole = createRequire(path.join(repo, 'console/package.json'));
const outArg = process.argv.indexOf('--out');
const screenshotDir =
  outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repo, 'build/screenshots');
const previewDir = path.join(repo, 'build/orders-preview');
const password = 'Preview-Admin-2026';
const cleanups = [];
const log = (...parts) => console.log('[orders-dialog-screens]', ...parts);

// Each dialog and the text that shows it has loaded what it needs.
const dialogs = [
  ['assign', '目标打手'],
  ['reassign', '生效后的完整合作分成'],
  ['add-provider', '生效后的完整合作分成'],
  ['shares', '确认本次分配方案'],
  ['remove-provider', '待移除协作打手'],
  ['correct-progress', '变更后进度'],
  ['progress-evidence', '选择代报进度凭证'],
  ['report-progress', '尚未上传进度凭证'],
  ['cancel-invitation', '目标打手'],
  ['owner-decision', '处理结论'],
];

async function main() {
  const { chromium } = requireFromConsole('playwright-core');
  await mkdir(screenshotDir, { recursive: true });
  log('building the preview');
  await buildPreview(path.join(repo, 'tests/e2e/orders-preview'), previewDir);
  const apiOrigin = await startApiServer(password, cleanups);
  const preview = await startPreviewServer(apiOrigin, previewDir, cleanups);
  for (const appearance of ['light', 'dark']) {
    for (const [action, ready] of dialogs) {
      const { context, page } = await openPreviewPage(chromium, { width: 1400, height: 860, appearance }, cleanups);
      page.on('pageerror', (error) => log('page error:', error.message));
      await page.goto(`${preview.origin}/?password=${encodeURIComponent(password)}&action=${action}`);
      const file = path.join(screenshotDir, `orders-dialog-${action}-${appearance}.png`);
      try {
        await page.getByRole('dialog').getByText(ready, { exact: false }).first().waitFor({ timeout: 20000 });
        // Queries settle and fonts load before the picture is taken.
        await page.waitForTimeout(800);
        await page.evaluate(() => document.fonts.ready);
      } finally {
        await page.screenshot({ path: file });
        await context.close();
      }
      console.log(file);
    }
  }
}

try {
  await main();
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup().catch(() => undefined);
}
