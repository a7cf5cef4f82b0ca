// How long the kit's data table takes to show 1,000 rows in Chromium, and the longest main-
// thread task meanwhile (a visible stall is a long task of 100 ms or more).
// Usage: node bench/console/table-render.mjs [runs]
import {
  createReadStream,
  existsSync,
  mkdirSync,
  mkdtempSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  buildConsole,
  consoleDir,
  importFromConsole,
  resultsDir,
} from "./common.mjs";

const runs = Number(process.argv[2] ?? 5);
const rows = Number(process.env.ROWS ?? 1000);
const outDir = await buildConsole(
  path.join(consoleDir, "src/dev/gallery.html"),
);

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
};
const server = createServer((req, res) => {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  const file = path.join(
    outDir,
    path.normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, ""),
  );
  if (
    !file.startsWith(outDir) ||
    !existsSync(file) ||
    !statSync(file).isFile()
  ) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, {
    "content-type": types[path.extname(file)] ?? "application/octet-stream",
  });
  createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const { port } = server.address();

const playwright = await importFromConsole("playwright-core");
const chromium = playwright.chromium ?? playwright.default.chromium;
const profile = mkdtempSync(path.join(tmpdir(), "quvo-table-bench-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  ignoreDefaultArgs: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
    "--remote-debugging-pipe",
    "about:blank",
  ],
  viewport: { width: 1440, height: 1000 },
});

const samples = [];
try {
  const page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries())
        window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  for (let i = 0; i < runs; i += 1) {
    await page.goto(
      `http://127.0.0.1:${port}/src/dev/gallery.html?rows=${rows}`,
    );
    await page.waitForFunction(
      (n) =>
        document.querySelectorAll("[data-slot=table-body] tr").length === n,
      rows,
    );
    const sample = await page.evaluate(() => ({
      rowsShownMs: performance.now(),
      longestTaskMs: window.__longest,
    }));
    samples.push(sample);
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(outDir, { recursive: true, force: true });
}

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const result = {
  rows,
  runs,
  medianRowsShownMs: Math.round(median(samples.map((s) => s.rowsShownMs))),
  medianLongestTaskMs: Math.round(median(samples.map((s) => s.longestTaskMs))),
  samples,
};
console.log(
  `${rows} rows shown after ${result.medianRowsShownMs} ms (median of ${runs}); longest main-thread task ${result.medianLongestTaskMs} ms`,
);
mkdirSync(resultsDir, { recursive: true });
writeFileSync(
  path.join(resultsDir, "console-table-render.json"),
  `${JSON.stringify(result, null, 2)}\n`,
);
