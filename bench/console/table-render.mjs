// How long the kit's data table takes to show 1,000 rows scrolled through to the last, and the
// longest gap between two frames after its first row is on screen (a stall the operator sees),
// in the shell's engine (the default; the budget is under 50 ms) or in Chromium.
// Usage: node bench/console/table-render.mjs [runs] [--engine webkit|chromium]
//   webkit needs a display and the bare page, built with
//   cmake --preset linux-release && cmake --build --preset linux-release -j 3 --target bare-webkit-page
//   and run under xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/console/table-render.mjs 5
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  buildConsole,
  consoleDir,
  openChromium,
  resultsDir,
  serveDirectory,
  webkitResult,
} from "./common.mjs";

const runs = Number(process.argv.find((arg) => /^\d+$/.test(arg)) ?? 5);
const engineArg = process.argv.indexOf("--engine");
const engine = engineArg > 0 ? process.argv[engineArg + 1] : "webkit";
const rows = Number(process.env.ROWS ?? 1000);
const outDir = await buildConsole(
  path.join(consoleDir, "src/dev/gallery.html"),
);

const server = await serveDirectory(outDir);
const { port } = server;

// Page-side, from document start. The first body rows are in the document at one frame and on
// screen once that frame is painted: from the next frame on, the table is scrolled one view per
// frame to its end (a windowed table mounts rows as they come into view), and every gap between
// two frames is kept until the last row is mounted. The frame that first paints the rows (with
// the rest of the page) is reported apart, as firstPaintMs: it is the wait for the first row.
const observer = `(() => {
  const wanted = Number(new URLSearchParams(location.search).get("rows"));
  let mounted = null;
  let drawn = null;
  let last = 0;
  const gaps = [];
  const bodyRows = () =>
    document.querySelectorAll("[data-slot=table-body] tr[data-slot=table-row]");
  const lastRowMounted = (rows) => {
    const tail = rows[rows.length - 1];
    const index = tail && Number(tail.getAttribute("aria-rowindex"));
    return index ? index >= wanted + 1 : rows.length >= wanted;
  };
  const tick = (now) => {
    const rows = bodyRows();
    if (mounted === null) {
      if (rows.length > 0) mounted = now;
    } else if (drawn === null) {
      drawn = last = now;
    } else {
      const first = rows[0];
      gaps.push({ ms: now - last, atRow: first ? Number(first.getAttribute("aria-rowindex")) || 0 : 0 });
      last = now;
    }
    if (drawn !== null && lastRowMounted(rows)) {
      const sorted = [...gaps].sort((a, b) => b.ms - a.ms);
      const result = {
        firstRowMs: drawn,
        firstPaintMs: drawn - mounted,
        allRowsMs: now,
        frames: gaps.length,
        longestGapMs: sorted[0]?.ms ?? 0,
        medianGapMs: sorted[Math.floor(sorted.length / 2)]?.ms ?? 0,
        worst: sorted.slice(0, 3).map((gap) => ({ ms: Math.round(gap.ms), atRow: gap.atRow })),
      };
      window.__tableResult = result;
      window.webkit?.messageHandlers?.benchResult?.postMessage(JSON.stringify(result));
      return;
    }
    // The table's own box when its rows overflow it, else the page it grows into.
    const container = document.querySelector("[data-slot=table-container]");
    const scroller =
      container && container.scrollHeight > container.clientHeight + 1
        ? container
        : document.scrollingElement;
    if (drawn !== null && scroller)
      scroller.scrollTop += scroller === container ? container.clientHeight : innerHeight;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
})();`;
// The table in a box of its own (384 px high), and the table that grows with its rows in a page
// that scrolls, as on a list page; the runs alternate between them.
const layouts = ["box", "page"];
const pageUrl = (layout) =>
  `http://127.0.0.1:${port}/src/dev/gallery.html?rows=${rows}${layout === "page" ? "&table=page" : ""}`;
const samples = Object.fromEntries(layouts.map((layout) => [layout, []]));

async function inChromium() {
  const { page, close } = await openChromium();
  try {
    await page.addInitScript(observer);
    for (let i = 0; i < runs; i += 1)
      for (const layout of layouts) {
        await page.goto(pageUrl(layout));
        await page.waitForFunction(
          () => window.__tableResult !== undefined,
          null,
          { timeout: 60000 },
        );
        samples[layout].push(await page.evaluate(() => window.__tableResult));
      }
  } finally {
    await close();
  }
}

async function inWebKit() {
  const scriptFile = path.join(outDir, "table-observer.js");
  writeFileSync(scriptFile, observer);
  for (let i = 0; i < runs; i += 1)
    for (const layout of layouts)
      samples[layout].push(
        await webkitResult(pageUrl(layout), scriptFile, 60000),
      );
}

try {
  await (engine === "webkit" ? inWebKit() : inChromium());
} finally {
  server.close();
  rmSync(outDir, { recursive: true, force: true });
}

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (ms) => Math.round(ms);
const result = { engine, rows, runs, layouts: {} };
for (const layout of layouts) {
  const runsOf = samples[layout];
  const gaps = runsOf.map((s) => s.longestGapMs);
  result.layouts[layout] = {
    medianFirstRowMs: round(median(runsOf.map((s) => s.firstRowMs))),
    medianAllRowsMs: round(median(runsOf.map((s) => s.allRowsMs))),
    medianLongestGapMs: round(median(gaps)),
    maxLongestGapMs: round(Math.max(...gaps)),
    samples: runsOf,
  };
  const r = result.layouts[layout];
  // The operator feels the worst stall, so the worst run is held to the 50 ms budget too.
  console.log(
    `${engine}, table in ${layout === "box" ? "its own box" : "the page"}: ${rows} rows; first row on screen after ${r.medianFirstRowMs} ms, the last mounted after ${r.medianAllRowsMs} ms (median of ${runs})`,
  );
  console.log(
    `  longest gap between frames after the first row: median ${r.medianLongestGapMs} ms, worst run ${r.maxLongestGapMs} ms (budget 50 ms: ${r.maxLongestGapMs < 50 ? "met" : "NOT met"})`,
  );
  for (const [i, s] of runsOf.entries())
    console.log(
      `  run ${i + 1}: longest ${round(s.longestGapMs)} ms, median frame ${round(s.medianGapMs)} ms over ${s.frames} frames; worst at rows ${s.worst.map((w) => `${w.atRow} (${w.ms} ms)`).join(", ")}; first paint ${round(s.firstPaintMs)} ms`,
    );
}
mkdirSync(resultsDir, { recursive: true });
writeFileSync(
  path.join(resultsDir, `console-table-render-${engine}.json`),
  `${JSON.stringify(result, null, 2)}\n`,
);
