// Captures the kit gallery in Debian's Chromium, light and dark, with a few widgets open.
// Usage: node src/dev/capture-gallery.mjs <gallery url> <output dir>
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [url = 'http://127.0.0.1:1437/src/dev/gallery.html', outDir = 'build/screenshots'] =
  process.argv.slice(2);
mkdirSync(outDir, { recursive: true });
const profile = mkdtempSync(path.join(tmpdir(), 'kit-gallery-'));

const browser = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  ignoreDefaultArgs: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--remote-debugging-pipe',
    'about:blank',
  ],
  viewport: { width: 1440, height: 1000 },
  deviceScaleFactor: 1,
});

const shots = [];
try {
  const page = browser.pages()[0] ?? (await browser.newPage());
  for (const theme of ['light', 'dark']) {
    await page.goto(`${url}?theme=${theme}`);
    await page.waitForSelector('[data-gallery-section=table]');
    await page.evaluate(() => document.fonts.ready);
    const save = async (name, options = {}) => {
      const file = path.join(outDir, `gallery-${name}-${theme}.png`);
      await page.screenshot({ path: file, ...options });
      shots.push(file);
    };
    await save('overview', { fullPage: true });

    await page.getByRole('combobox', { name: '游戏（多选）' }).click();
    await page.waitForTimeout(200);
    await save('tree-select');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: '处理时间' }).click();
    await page.waitForTimeout(200);
    await save('date-time-range');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: '截止时间' }).click();
    await page.waitForTimeout(200);
    await save('date-time');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: '更多操作' }).click();
    await page.waitForTimeout(200);
    await save('dropdown-menu');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: '打开对话框' }).click();
    await page.getByRole('combobox', { name: '对话框内的游戏' }).click();
    await page.waitForTimeout(250);
    await save('dialog-with-select');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: '删除' }).first().click();
    await page.waitForTimeout(200);
    await save('alert-dialog');
    await page.keyboard.press('Escape');

    await page.keyboard.press('Control+b');
    await page.waitForTimeout(300);
    // Tooltips follow the pointer only once the pointer has been used.
    await page.mouse.click(700, 20);
    await page.getByRole('button', { name: '工作台' }).hover();
    await page.waitForTimeout(200);
    await save('sidebar-collapsed');
    await page.keyboard.press('Control+b');
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(shots.join('\n'));
