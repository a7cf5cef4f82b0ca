#!/usr/bin/env node
// The order detail page in headless Chromium against the real admin API server, in the light
// and dark themes: the page, the sensitive-value dialog before and after the reveal, the
// settlement formula and an image preview.
//
//   node tests/e2e/order-detail-screens.mjs [--out DIR]
import { mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { buildPreview, openPreviewPage, startApiServer, startPreviewServer } from './lib/preview.mjs';

const repo = path.resolve(import.meta.dirname, '../..');
const requireFromConsole = createRequire(path.join(repo, 'console/package.json'));
const outArg = process.argv.indexOf('--out');
const screenshotDir =
  outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repo, 'build/screenshots');
const previewDir = path.join(repo, 'build/order-detail-preview');
const password = 'Preview-Admin-2026';
const cleanups = [];
const log = (...parts) => console.log('[order-detail-screens]', ...parts);

async function settle(page) {
  await page.waitForTimeout(800);
  await page.evaluate(() => document.fonts.ready);
}

async function main() {
  const { chromium } = requireFromConsole('playwright-core');
  await mkdir(screenshotDir, { recursive: true });
  log('building the preview');
  await buildPreview(path.join(repo, 'tests/e2e/order-detail-preview'), previewDir);
  const apiOrigin = await startApiServer(password, cleanups);
  const preview = await startPreviewServer(apiOrigin, previewDir, cleanups);
  for (const appearance of ['light', 'dark']) {
    const { context, page } = await openPreviewPage(
      chromium,
      { width: 1400, height: 2400, appearance },
      cleanups,
    );
    page.on('pageerror', (error) => log('page error:', error.message));
    const shot = async (name) => {
      await settle(page);
      const file = path.join(screenshotDir, `order-detail-${name}-${appearance}.png`);
      await page.screenshot({ path: file });
      console.log(file);
    };
    try {
      await page.goto(`${preview.origin}/?password=${encodeURIComponent(password)}`);
      await page.getByText('下单资料').first().waitFor({ timeout: 20000 });
      await page.locator('[data-slot="image-thumbnail-row"] img').first().waitFor({ timeout: 20000 });
      await shot('page');

      await page
        .locator('[data-service-value="contactPhone"]')
        .getByRole('button', { name: '查看敏感信息' })
        .click();
      await page.getByRole('dialog').getByText('查看用途（必填）').waitFor();
      await page.locator('#reveal-purpose').fill('核对老板联系方式');
      await shot('reveal');
      await page.getByRole('dialog').getByRole('button', { name: '确认查看' }).click();
      await page.locator('[data-revealed-value]').waitFor();
      await shot('revealed');
      await page.getByRole('dialog').getByRole('button', { name: '关闭并清除' }).click();

      await page.getByRole('button', { name: '查看真实结算公式' }).click();
      await page.getByRole('dialog').getByText('核心计算公式').waitFor();
      await shot('formula');
      await page.getByRole('dialog').getByRole('button', { name: '关闭' }).first().click();

      await page
        .locator('[data-slot="image-thumbnail-row"]')
        .first()
        .getByRole('button', { name: '查看', exact: true })
        .click();
      await page.locator('[data-slot="file-preview"] img').waitFor();
      await page.locator('[data-slot="file-preview"]').scrollIntoViewIfNeeded();
      await shot('preview');
    } finally {
      await context.close();
    }
  }
}

try {
  await main();
} finally {
  for (const cleanup of cleanups.reverse()) await cleanup().catch(() => undefined);
}
