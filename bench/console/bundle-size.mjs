// Brotli sizes of the code each window loads before it runs: index.html's script and stylesheet,
// then the window's own entry with the chunks and stylesheets the bundler preloads with it. Fonts and images are left
// to the shell benchmark, which counts what each window really fetched before it was usable.
// Usage: node bench/console/bundle-size.mjs [built dist folder]
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { windowFiles } from "../../tests/e2e/lib/console-chunks.mjs";
import { buildConsole, consoleDir, resultsDir } from "./common.mjs";

const given = process.argv[2];
const distDir = given ? path.resolve(given) : await buildConsole();

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;


function measure(files) {
  const sizes = { js: 0, css: 0 };
  for (const file of files) {
    const kind = file.endsWith(".js") ? "js" : file.endsWith(".css") ? "css" : null;
    if (kind) sizes[kind] += brotli(readFileSync(path.join(distDir, file)));
  }
  return { files: [...files].sort(), brotliJs: sizes.js, brotliCss: sizes.css, brotliTotal: sizes.js + sizes.css };
}

const windows = {
  // The requests the sign-in form waits for leave from the page's own script, counted with it.
  "sign-in": windowFiles("sign-in-entry", distDir),
  admin: windowFiles("admin-entry", distDir),
};
const report = Object.fromEntries(Object.entries(windows).map(([name, files]) => [name, measure(files)]));

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
for (const [name, m] of Object.entries(report)) {
  console.log(
    `${name.padEnd(8)} brotli js ${kb(m.brotliJs).padStart(10)}  css ${kb(m.brotliCss).padStart(9)}  total ${kb(m.brotliTotal).padStart(10)}  (${m.files.length} files)`,
  );
}

// The development gallery imports every part of the kit: all of it with its libraries.
if (!given) {
  const galleryDir = await buildConsole(path.join(consoleDir, "src/dev/gallery.html"));
  const galleryAssets = path.join(galleryDir, "assets");
  let galleryJs = 0;
  for (const file of readdirSync(galleryAssets)) {
    if (file.endsWith(".js")) galleryJs += brotli(readFileSync(path.join(galleryAssets, file)));
  }
  report.wholeKit = { brotliJs: galleryJs };
  console.log(`kit      brotli js ${kb(galleryJs).padStart(10)}  (every component with React and its libraries)`);
  rmSync(galleryDir, { recursive: true, force: true });
}

mkdirSync(resultsDir, { recursive: true });
writeFileSync(path.join(resultsDir, "console-bundle-size.json"), `${JSON.stringify(report, null, 2)}\n`);
if (!given) rmSync(distDir, { recursive: true, force: true });
