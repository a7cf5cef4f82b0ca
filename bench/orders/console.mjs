// The order area's console figures, each beside a floor measured in the same run and the same
// engine: the order table with 50 rows (mount to painted) against a plain table of the same
// cells, and the assign dialog over 5,000 providers (mount to usable, opening the target list,
// the delay of each keystroke of a search) against a plain input filtering a plain list of the
// same options. Runs alternate between a view, its floor and a reference. Not a test; prints
// figures.
// Usage: node bench/orders/console.mjs [runs] [--engine chromium|webkit]
//   webkit needs a display and the bare page (bench/shell, release preset):
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node bench/orders/console.mjs 5 --engine webkit
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  buildConsole,
  consoleDir,
  openChromium,
  resultsDir,
  serveDirectory,
  webkitResult,
} from "../console/common.mjs";

const runs = Number(process.argv.find((arg) => /^\d+$/.test(arg)) ?? 5);
const engineArg = process.argv.indexOf("--engine");
const engine = engineArg > 0 ? process.argv[engineArg + 1] : "chromium";
const outDir = await buildConsole(
  path.join(consoleDir, "src/dev/order-bench.html"),
);

const server = await serveDirectory(outDir);
const pageUrl = (query) =>
  `http://127.0.0.1:${server.port}/src/dev/order-bench.html?${query}`;

async function chromiumRunner() {
  const { page, close } = await openChromium();
  return {
    async run(query) {
      await page.goto(pageUrl(query));
      await page.waitForFunction(
        () => window.__benchResult !== undefined,
        null,
        {
          timeout: 120000,
        },
      );
      return page.evaluate(() => window.__benchResult);
    },
    close,
  };
}

const webkitRunner = () => ({
  run: (query) => webkitResult(pageUrl(query)),
  close: async () => {},
});

const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
// Each view beside its floor, and a reference that tells which part costs: the kit's table with
// the same texts in plain cells, and the same dialog over 50 providers.
const groups = [
  {
    name: "order table, 50 rows",
    views: {
      view: "view=order-table&rows=50",
      floor: "view=plain-table&rows=50",
      reference: "view=kit-table&rows=50",
    },
  },
  {
    name: "assign dialog, 5,000 options",
    views: {
      view: "view=assign&options=5000",
      floor: "view=plain-list&options=5000",
      reference: "view=assign&options=50",
    },
  },
];

const runner = engine === "webkit" ? webkitRunner() : await chromiumRunner();
const results = {};
try {
  for (const group of groups) {
    const sides = Object.keys(group.views);
    const samples = Object.fromEntries(sides.map((side) => [side, []]));
    // A warm-up of each, then the sides in turn.
    for (const side of sides) await runner.run(group.views[side]);
    for (let i = 0; i < runs; i += 1) {
      for (const side of sides) {
        const result = await runner.run(group.views[side]);
        if (result.error)
          throw new Error(`${group.name} (${side}): ${result.error}`);
        samples[side].push(result);
      }
    }
    results[group.name] = samples;
  }
} finally {
  await runner.close();
  server.close();
  rmSync(outDir, { recursive: true, force: true });
}

const format = (ms) => `${ms.toFixed(1)} ms`.padStart(10);
const line = (label, pick) => {
  const [view, floor, reference] = pick;
  console.log(
    `  ${label.padEnd(30)} ${format(view)}  floor ${format(floor)} ×${(view / floor).toFixed(2)}` +
      `  reference ${format(reference)} ×${(view / reference).toFixed(2)}`,
  );
};
const of = (group, pick) =>
  ["view", "floor", "reference"].map((side) => pick(results[group][side]));
const medianOf = (key) => (samples) => median(samples.map((s) => s[key]));
console.log(
  `${engine}, medians of ${runs} runs each (references: kit table with plain cells; the dialog over 50 providers)`,
);
line(
  "order table: mount → painted",
  of("order table, 50 rows", medianOf("shownMs")),
);
line(
  "assign: mount → usable",
  of("assign dialog, 5,000 options", medianOf("usableMs")),
);
line(
  "assign: open the target list",
  of("assign dialog, 5,000 options", medianOf("listOpenMs")),
);
const keys = (samples) => samples.flatMap((s) => s.keystrokeMs);
line(
  "assign: keystroke (median)",
  of("assign dialog, 5,000 options", (samples) => median(keys(samples))),
);
line(
  "assign: keystroke (slowest)",
  of("assign dialog, 5,000 options", (samples) => Math.max(...keys(samples))),
);
mkdirSync(resultsDir, { recursive: true });
writeFileSync(
  path.join(resultsDir, `orders-console-${engine}.json`),
  `${JSON.stringify({ engine, runs, results }, null, 2)}\n`,
);
