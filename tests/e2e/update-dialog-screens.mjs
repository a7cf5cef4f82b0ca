#!/usr/bin/env node
// The update control and its dialog in headless Chromium over a scripted updater: the offer,
// a download with and without a known size, the install and a failure, light and dark.
//
//   node tests/e2e/update-dialog-screens.mjs [--out DIR]
import { mkdir } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import {
  buildPreview,
  openPreviewPage,
  startPreviewServer,
} from "./lib/preview.mjs";

const repo = path.resolve(import.meta.dirname, "../..");
const requireFromConsole = createRequire(
  path.join(repo, "console/package.json"),
);
const outArg = process.argv.indexOf("--out");
const screenshotDir =
  outArg > 0
    ? path.resolve(process.argv[outArg + 1])
    : path.join(repo, "build/screenshots");
const previewDir = path.join(repo, "build/update-preview");
const cleanups = [];

// Each state and what shows it has been reached.
const states = [
  ["available", "下载并安装"],
  ["downloading", "40%"],
  ["downloading-unknown", "20.0 MB"],
  ["installing", "正在安装并准备重启"],
  ["error", "重试下载"],
];

async function main() {
  const { chromium } = requireFromConsole("playwright-core");
  await mkdir(screenshotDir, { recursive: true });
  await buildPreview(path.join(repo, "tests/e2e/update-preview"), previewDir);
  // No API: the control talks only to its scripted updater.
  const preview = await startPreviewServer(
    "http://127.0.0.1:9",
    previewDir,
    cleanups,
  );
  for (const appearance of ["light", "dark"]) {
    for (const [state, ready] of states) {
      const { context, page } = await openPreviewPage(
        chromium,
        { width: 900, height: 640, appearance },
        cleanups,
      );
      const file = path.join(
        screenshotDir,
        `update-dialog-${state}-${appearance}.png`,
      );
      try {
        await page.goto(`${preview.origin}/?state=${state}`);
        await page
          .getByRole("button", { name: "更新应用" })
          .click({ timeout: 20000 });
        if (state !== "available")
          await page.getByRole("button", { name: "下载并安装" }).click();
        await page
          .getByRole("alertdialog")
          .getByText(ready, { exact: false })
          .first()
          .waitFor({ timeout: 20000 });
        await page.evaluate(() => document.fonts.ready);
        await page.waitForTimeout(400);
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
  for (const cleanup of cleanups.reverse())
    await cleanup().catch(() => undefined);
}
