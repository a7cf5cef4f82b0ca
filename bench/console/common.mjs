// Shared by the console benchmarks: the console's own packages and a production build of it.
import { spawn } from "node:child_process";
import {
  createReadStream,
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
} from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { cpuPaintingEnv } from "../lib/renderer.mjs";

export const consoleDir = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../../console",
);
export const resultsDir = path.resolve(consoleDir, "../bench/results");
const requireFromConsole = createRequire(path.join(consoleDir, "package.json"));

export async function importFromConsole(name) {
  return import(pathToFileURL(requireFromConsole.resolve(name)).href);
}

/**
 * Builds the console (optionally with another entry) into a fresh temporary folder. An entry
 * outside the console takes its packages from the console (`dedupe`); with `manifest` the
 * build says which files an entry became (.vite/manifest.json).
 */
export async function buildConsole(input, { dedupe = [], manifest = false } = {}) {
  const { build } = await importFromConsole("vite");
  const outDir = mkdtempSync(path.join(tmpdir(), "quvo-console-bench-"));
  await build({
    root: consoleDir,
    logLevel: "warn",
    resolve: { dedupe },
    build: {
      outDir,
      emptyOutDir: true,
      manifest,
      chunkSizeWarningLimit: 4096,
      ...(input ? { rollupOptions: { input } } : {}),
    },
  });
  return outDir;
}

const contentTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
};

/**
 * Serves a built console folder on a loopback port, `pages` adding generated HTML by path;
 * resolves to { port, close }.
 */
export async function serveDirectory(dir, pages = {}) {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (pages[url.pathname] !== undefined) {
      res.writeHead(200, { "content-type": "text/html" }).end(pages[url.pathname]);
      return;
    }
    const file = path.join(
      dir,
      path.normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, ""),
    );
    if (
      !file.startsWith(dir) ||
      !existsSync(file) ||
      !statSync(file).isFile()
    ) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "content-type":
        contentTypes[path.extname(file)] ?? "application/octet-stream",
    });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { port: server.address().port, close: () => server.close() };
}

/** Debian's Chromium, headless, with a fresh profile; resolves to { page, close }. */
export async function openChromium() {
  const playwright = await importFromConsole("playwright-core");
  const chromium = playwright.chromium ?? playwright.default.chromium;
  const profile = mkdtempSync(
    path.join(tmpdir(), "quvo-console-bench-profile-"),
  );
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
    viewport: { width: 1440, height: 900 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    page,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * CPU time (ms) the main thread of the engine's web process under `parentPid` has used so far,
 * from /proc: unlike the page's own clock it does not count the time the machine's other load
 * keeps the thread waiting. Null when the process is not there (yet).
 */
export function webProcessMainThreadCpuMs(parentPid) {
  const ticks = 100; // USER_HZ, as Linux reports it in /proc whatever the kernel's HZ
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/task/${entry}/stat`, "utf8");
    } catch {
      continue;
    }
    // "pid (comm) state ppid ..."; comm may hold spaces, so the fields are read after its ")".
    const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (!comm.startsWith("WebKitWebProces") || Number(fields[1]) !== parentPid) continue;
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticks;
  }
  return null;
}

/**
 * Loads `url` in the shell's engine through the bare page of bench/shell (release preset), with
 * `scriptFile` (or none) run at document start, and resolves to the first "benchResult" it posts.
 * `onMark(mark, pid)` is called for each "quvoTrace" mark the page posts, with the bare page's
 * process id (see webProcessMainThreadCpuMs).
 */
export async function webkitResult(url, scriptFile, timeoutMs = 120000, { onMark } = {}) {
  const binary = path.resolve(
    consoleDir,
    "../build/linux-release/bench/shell/bare-webkit-page",
  );
  if (!existsSync(binary)) throw new Error(`${binary} is not built`);
  const dir = mkdtempSync(path.join(tmpdir(), "quvo-console-bench-webkit-"));
  const child = spawn(
    binary,
    ["url", dir, url, ...(scriptFile ? [scriptFile] : [])],
    {
      // The engine's renderer as the shell would choose it on this machine.
      env: { ...process.env, ...cpuPaintingEnv() },
      stdio: ["ignore", "pipe", onMark ? "pipe" : "ignore"],
    },
  );
  if (onMark) {
    let err = "";
    child.stderr.on("data", (chunk) => {
      err += chunk;
      const lines = err.split("\n");
      err = lines.pop();
      for (const line of lines) {
        const mark = /^quvo: window \S+ mark (.*)$/.exec(line);
        if (mark) onMark(mark[1], child.pid);
      }
    });
  }
  try {
    return await new Promise((resolve, reject) => {
      let out = "";
      const timer = setTimeout(
        () => reject(new Error(`webkit: no result in ${timeoutMs / 1000} s`)),
        timeoutMs,
      );
      child.stdout.on("data", (chunk) => {
        out += chunk;
        const line = /^bench-result (.*)$/m.exec(out);
        if (line) {
          clearTimeout(timer);
          resolve(JSON.parse(line[1]));
        }
      });
    });
  } finally {
    // Its web process may still write to the data folder until the page itself has gone.
    const exited = new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) resolve();
      else child.once("exit", resolve);
    });
    child.kill("SIGKILL");
    await exited;
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
}

/**
 * Loads `pageUrl` `runs` times in headless Chromium, with `initScript` run at document start,
 * and collects what the page leaves in `window[resultKey]`.
 */
export async function pageResultsInChromium(
  pageUrl,
  { runs, initScript, resultKey, timeoutMs = 60000 },
) {
  const { page, close } = await openChromium();
  const samples = [];
  try {
    if (initScript) await page.addInitScript(initScript);
    for (let i = 0; i < runs; i += 1) {
      await page.goto(pageUrl);
      await page.waitForFunction((key) => window[key] !== undefined, resultKey, {
        timeout: timeoutMs,
      });
      samples.push(await page.evaluate((key) => window[key], resultKey));
    }
  } finally {
    await close();
  }
  return samples;
}
