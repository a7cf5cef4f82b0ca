// How long the kit's data table takes to show 1,000 rows scrolled through to the last, and the
// longest gap between two frames after its first row appeared (a stall the operator sees), in
// Chromium or in the shell's engine.
// Usage: node bench/console/table-render.mjs [runs] [--engine chromium|webkit]
//   webkit needs a display and the bare page (bench/shell): run it under
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/console/table-render.mjs 5 --engine webkit
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  buildConsole,
  consoleDir,
  pageResultsInChromium,
  pageResultsInWebKit,
  resultsDir,
  serveFolder,
} from "./common.mjs";

const runs = Number(process.argv.find((arg) => /^\d+$/.test(arg)) ?? 5);
const engineArg = process.argv.indexOf("--engine");
const engine = engineArg > 0 ? process.argv[engineArg + 1] : "chromium";
const rows = Number(process.env.ROWS ?? 1000);
const outDir = await buildConsole(
  path.join(consoleDir, "src/dev/gallery.html"),
);

const server = await serveFolder(outDir);
const { port } = server;

// Page-side, from document start: once the first body row is there, the table is scrolled one
// view per frame to its end (a windowed table mounts rows as they come into view), and the
// longest gap between frames from the first row until the last row is mounted is kept.
const observer = `(() => {
  const wanted = Number(new URLSearchParams(location.search).get("rows"));
  let first = null;
  let last = 0;
  let longest = 0;
  const lastRowMounted = () => {
    const body = document.querySelector("[data-slot=table-body]");
    if (!body) return false;
    const rows = body.querySelectorAll("tr[data-slot=table-row]");
    const tail = rows[rows.length - 1];
    const index = tail && Number(tail.getAttribute("aria-rowindex"));
    return index ? index >= wanted + 1 : rows.length >= wanted;
  };
  const tick = (now) => {
    const shown = document.querySelectorAll("[data-slot=table-body] tr").length;
    if (first === null && shown > 0) first = last = now;
    else if (first !== null) {
      longest = Math.max(longest, now - last);
      last = now;
    }
    if (first !== null && lastRowMounted()) {
      const result = { rowsShownMs: performance.now(), longestGapMs: longest };
      window.__tableResult = result;
      window.webkit?.messageHandlers?.benchResult?.postMessage(JSON.stringify(result));
      return;
    }
    const container = document.querySelector("[data-slot=table-container]");
    if (first !== null && container) container.scrollTop += container.clientHeight;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
})();`;
const pageUrl = `http://127.0.0.1:${port}/src/dev/gallery.html?rows=${rows}`;

let samples;
try {
  samples =
    engine === "webkit"
      ? await pageResultsInWebKit(pageUrl, { runs, initScript: observer })
      : await pageResultsInChromium(pageUrl, { runs, initScript: observer, resultKey: "__tableResult" });
} finally {
  server.close();
  rmSync(outDir, { recursive: true, force: true });
}

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const result = {
  engine,
  rows,
  runs,
  medianRowsShownMs: Math.round(median(samples.map((s) => s.rowsShownMs))),
  medianLongestGapMs: Math.round(median(samples.map((s) => s.longestGapMs))),
  samples,
};
console.log(
  `${engine}: ${rows} rows shown after ${result.medianRowsShownMs} ms (median of ${runs}); longest gap between frames after the first row ${result.medianLongestGapMs} ms`,
);
mkdirSync(resultsDir, { recursive: true });
writeFileSync(
  path.join(resultsDir, `console-table-render-${engine}.json`),
  `${JSON.stringify(result, null, 2)}\n`,
);
