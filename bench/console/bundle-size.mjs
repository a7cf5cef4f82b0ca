// Brotli sizes of what the two windows load first: the shared entry (scripts, preloads and
// styles named by index.html) plus the lazily loaded login and admin chunks with their
// static imports. Usage: node bench/console/bundle-size.mjs [built dist folder]
import {
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";
import { buildConsole, consoleDir, resultsDir } from "./common.mjs";

const given = process.argv[2];
const distDir = given ? path.resolve(given) : await buildConsole();

const brotli = (bytes) =>
  brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
  }).length;

const assetsDir = path.join(distDir, "assets");
const files = readdirSync(assetsDir);
const html = readFileSync(path.join(distDir, "index.html"), "utf8");
const referenced = [...html.matchAll(/(?:src|href)="\/?(assets\/[^"]+)"/g)].map(
  (m) => path.basename(m[1]),
);

// Static imports inside a chunk ("./x.js" from minified import/export statements).
function staticImports(file) {
  const text = readFileSync(path.join(assetsDir, file), "utf8");
  const found = new Set();
  for (const m of text.matchAll(
    /(?:import|export)\s*(?:[\w$*{}\s,]*?from\s*)?["']\.\/([^"']+\.js)["']/g,
  ))
    found.add(m[1]);
  return [...found];
}

function closure(roots) {
  const seen = new Set();
  const stack = [...roots];
  while (stack.length) {
    const file = stack.pop();
    if (seen.has(file) || !files.includes(file)) continue;
    seen.add(file);
    if (file.endsWith(".js")) stack.push(...staticImports(file));
  }
  return seen;
}

function measure(set) {
  let js = 0;
  let css = 0;
  let raw = 0;
  for (const file of set) {
    const bytes = readFileSync(path.join(assetsDir, file));
    raw += bytes.length;
    if (file.endsWith(".js")) js += brotli(bytes);
    else if (file.endsWith(".css")) css += brotli(bytes);
  }
  return {
    files: [...set].sort(),
    rawBytes: raw,
    brotliJs: js,
    brotliCss: css,
    brotliTotal: js + css,
  };
}

const entry = closure(referenced);
const lazy = (pattern) =>
  files.filter(
    (file) => file.endsWith(".js") && pattern.test(file) && !entry.has(file),
  );
const loginChunks = lazy(/^(LoginWindowPage|LoginPage|login)[-.]/i);
const adminChunks = lazy(/^(AdminShell|AdminRoot|AdminApp|admin)[-.]/i);

const report = {
  entry: measure(entry),
  login: measure(new Set([...entry, ...closure(loginChunks)])),
  admin: measure(new Set([...entry, ...closure(adminChunks)])),
  lazyLoginChunks: loginChunks,
  lazyAdminChunks: adminChunks,
};

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
for (const [name, m] of Object.entries({
  entry: report.entry,
  login: report.login,
  admin: report.admin,
})) {
  console.log(
    `${name.padEnd(6)} brotli js ${kb(m.brotliJs).padStart(10)}  css ${kb(m.brotliCss).padStart(9)}  total ${kb(m.brotliTotal).padStart(10)}  (raw ${kb(m.rawBytes)}, ${m.files.length} files)`,
  );
}
if (loginChunks.length === 0)
  console.log(
    "login: no separate login chunk; the window loads the entry alone",
  );
if (adminChunks.length === 0)
  console.log(
    "admin: no separate admin chunk; the window loads the entry alone",
  );

// The whole kit, as the development gallery imports every part of it: an upper bound of
// what the kit can add once pages use all of it.
if (!given) {
  const galleryDir = await buildConsole(
    path.join(consoleDir, "src/dev/gallery.html"),
  );
  const galleryAssets = path.join(galleryDir, "assets");
  let galleryJs = 0;
  for (const file of readdirSync(galleryAssets)) {
    if (file.endsWith(".js"))
      galleryJs += brotli(readFileSync(path.join(galleryAssets, file)));
  }
  report.wholeKitUpperBound = { brotliJs: galleryJs - report.entry.brotliJs };
  console.log(
    `kit    brotli js ${kb(report.wholeKitUpperBound.brotliJs).padStart(10)}  (every component, over the entry; upper bound)`,
  );
  rmSync(galleryDir, { recursive: true, force: true });
}

mkdirSync(resultsDir, { recursive: true });
writeFileSync(
  path.join(resultsDir, "console-bundle-size.json"),
  `${JSON.stringify(report, null, 2)}\n`,
);
if (!given) rmSync(distDir, { recursive: true, force: true });
