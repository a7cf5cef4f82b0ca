#!/usr/bin/env node
// The admin window's shell and home page in headless Chromium against the real admin API
// server: the console runs from a preview build, its API calls go through a same-origin
// proxy, and the window bridge is answered by this script. Checks the shell's behaviour and
// writes screenshots at both window sizes in the light and dark themes.
//
//   node tests/e2e/appshell-screens.mjs [--out DIR]
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { once } from "node:events";
import { mkdtemp, mkdir, readFile, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import assert from "node:assert/strict";

const repo = path.resolve(import.meta.dirname, "../..");
const consoleDir = path.join(repo, "console");
const requireFromConsole = createRequire(path.join(consoleDir, "package.json"));
const outArg = process.argv.indexOf("--out");
const screenshotDir =
  outArg > 0
    ? path.resolve(process.argv[outArg + 1])
    : path.join(repo, "build/screenshots");
const serverBinary =
  process.env.QUVO_ADMIN_SERVER ??
  path.join(repo, "build/linux/server/quvo-admin-server");
const previewDir = path.join(repo, "build/appshell-preview");
const password = "Preview-Admin-2026";

const cleanups = [];
const log = (...parts) => console.log("[appshell-screens]", ...parts);

async function freePort() {
  const probe = net.createServer();
  probe.listen(0, "127.0.0.1");
  await once(probe, "listening");
  const { port } = probe.address();
  probe.close();
  return port;
}

async function buildPreview() {
  const { build } = await import(requireFromConsole.resolve("vite"));
  const { default: react } = await import(
    requireFromConsole.resolve("@vitejs/plugin-react")
  );
  const { default: tailwindcss } = await import(
    requireFromConsole.resolve("@tailwindcss/vite")
  );
  // The entry lives here but its packages are the console's: resolve them from there.
  await build({
    configFile: false,
    logLevel: "warn",
    root: path.join(repo, "tests/e2e/appshell-preview"),
    plugins: [
      {
        name: "console-packages",
        enforce: "pre",
        // Resolved as if a console module imported them, so both share one copy.
        resolveId(source, importer, options) {
          if (
            !importer?.startsWith(path.join(repo, "tests/")) ||
            source.startsWith(".") ||
            source.startsWith("@/")
          ) {
            return null;
          }
          return this.resolve(source, path.join(consoleDir, "src/main.tsx"), {
            ...options,
            skipSelf: true,
          });
        },
      },
      react(),
      tailwindcss(),
    ],
    resolve: { alias: { "@": path.join(consoleDir, "src") } },
    build: { outDir: previewDir, emptyOutDir: true, target: "es2022" },
  });
}

async function startApiServer() {
  const data = await mkdtemp(path.join(os.tmpdir(), "appshell-api-"));
  const port = await freePort();
  const child = spawn(
    serverBinary,
    [
      "--listen",
      `127.0.0.1:${port}`,
      "--data",
      data,
      "--seed",
      "demo",
      "--admin-password",
      password,
    ],
    { stdio: ["ignore", "inherit", "inherit"] },
  );
  cleanups.push(async () => {
    child.kill("SIGTERM");
    await once(child, "exit").catch(() => undefined);
    await rm(data, { recursive: true, force: true });
  });
  const origin = `http://127.0.0.1:${port}`;
  for (let attempt = 0; attempt < 200; attempt += 1) {
    try {
      const reply = await fetch(`${origin}/_health`);
      if (reply.ok) return origin;
    } catch {
      /* not listening yet */
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("admin API server did not come up");
}

const contentTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
};

/** Static preview, the API proxy and the window bridge's stand-in, on one origin. */
async function startPreviewServer(apiOrigin) {
  const bridge = { calls: [], maximized: false, listeners: [] };
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, "http://preview");
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const body = Buffer.concat(chunks);

    if (url.pathname.startsWith("/__api/")) {
      const headers = { ...request.headers };
      delete headers.host;
      delete headers.origin;
      const upstream = await fetch(
        `${apiOrigin}${url.pathname.slice("/__api".length)}${url.search}`,
        {
          method: request.method,
          headers,
          body: ["GET", "HEAD"].includes(request.method) ? undefined : body,
        },
      );
      const replyHeaders = {};
      upstream.headers.forEach((value, name) => {
        if (name !== "content-encoding" && name !== "content-length")
          replyHeaders[name] = value;
      });
      const cookies = upstream.headers.getSetCookie?.() ?? [];
      if (cookies.length) replyHeaders["set-cookie"] = cookies;
      response.writeHead(upstream.status, replyHeaders);
      response.end(Buffer.from(await upstream.arrayBuffer()));
      return;
    }

    if (url.pathname.startsWith("/__invoke/")) {
      const command = decodeURIComponent(
        url.pathname.slice("/__invoke/".length),
      );
      const args = body.length ? JSON.parse(body.toString("utf8")) : {};
      bridge.calls.push({ command, args });
      let reply = null;
      if (command === "plugin:event|listen") bridge.listeners.push(args);
      if (command === "plugin:window|is_maximized") reply = bridge.maximized;
      if (command === "plugin:window|toggle_maximize")
        bridge.maximized = !bridge.maximized;
      if (command === "plugin:window|get_all_windows")
        reply = ["login", "main"];
      response.writeHead(200, {
        "content-type": "application/json",
        "x-quvo-reply": "json",
      });
      response.end(JSON.stringify(reply));
      return;
    }

    const file = path.join(
      previewDir,
      url.pathname === "/" ? "index.html" : url.pathname,
    );
    if (!file.startsWith(previewDir)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const content = await readFile(file);
      response.writeHead(200, {
        "content-type":
          contentTypes[path.extname(file)] ?? "application/octet-stream",
      });
      response.end(content);
    } catch {
      response.writeHead(404).end();
    }
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  cleanups.push(() => new Promise((resolve) => server.close(resolve)));
  return { origin: `http://127.0.0.1:${server.address().port}`, bridge };
}

/** Delivers a native window event to the page's listeners for it. */
async function sendWindowEvent(page, bridge, event, payload = null) {
  const ids = bridge.listeners
    .filter((listener) => listener.event === event)
    .map((listener) => listener.eventId);
  await page.evaluate(
    ({ ids, event, payload }) => {
      for (const id of ids)
        window.__QUVO_INTERNALS__.listeners.get(id)?.({ event, id, payload });
    },
    { ids, event, payload },
  );
}

async function openAdminWindow(
  chromium,
  preview,
  { width, height, appearance },
) {
  const profile = await mkdtemp(path.join(os.tmpdir(), "appshell-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width, height },
    deviceScaleFactor: 1,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  cleanups.push(async () => {
    await context.close().catch(() => undefined);
    await rm(profile, { recursive: true, force: true });
  });
  await context.addInitScript(
    ({ appearance }) => {
      window.__QUVO_INTERNALS__ = {
        label: "main",
        invokeKey: "preview",
        invokeUrl: "/__invoke/",
        listeners: new Map(),
      };
      localStorage.setItem(
        "quvo-admin-theme",
        JSON.stringify({ appearance, color: "emerald", radius: "medium" }),
      );
    },
    { appearance },
  );
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (error) => log("page error:", error.message));
  preview.bridge.listeners.length = 0;
  await page.goto(
    `${preview.origin}/?password=${encodeURIComponent(password)}#/home`,
  );
  try {
    await page.getByRole("navigation", { name: "管理菜单" }).waitFor();
    await page.getByText("Strapi 进程 在线").waitFor({ timeout: 15000 });
    await page.locator("[data-todo-key]").first().waitFor();
  } catch (error) {
    await page.screenshot({
      path: path.join(screenshotDir, "failed-start.png"),
    });
    throw error;
  }
  // Fonts and the theme transition settle before the picture is taken.
  await page.evaluate(() => document.fonts.ready);
  return { context, page };
}

async function checkShell(page, bridge) {
  const root = page.locator("html");
  assert.equal(await root.getAttribute("data-window-surface"), "admin");
  assert.equal(await root.getAttribute("data-window-maximized"), "false");
  const breadcrumb = page.getByRole("navigation", { name: "面包屑" });
  assert.equal((await breadcrumb.textContent()).trim(), "首页");
  assert.ok(
    (await page.locator("[data-todo-key]").count()) > 0,
    "to-do cards from the server",
  );

  await page.getByRole("button", { name: "最大化主窗口" }).click();
  await page.getByRole("button", { name: "还原主窗口" }).waitFor();
  assert.equal(await root.getAttribute("data-window-maximized"), "true");
  await page.getByRole("button", { name: "还原主窗口" }).click();
  await page.getByRole("button", { name: "最大化主窗口" }).waitFor();

  await page.getByRole("button", { name: "最小化主窗口" }).click();
  await page.waitForFunction(() => true);
  assert.ok(
    bridge.calls.some((call) => call.command === "plugin:window|minimize"),
    "minimise reached the shell",
  );

  // A close from the window manager asks instead of closing.
  await sendWindowEvent(page, bridge, "quvo://close-requested");
  const dialog = page.getByRole("alertdialog", { name: "关闭主窗口？" });
  await dialog.waitFor();
  assert.ok(
    !bridge.calls.some((call) => call.command === "plugin:window|close"),
    "the window was not closed",
  );
  await dialog.getByRole("button", { name: "取消" }).click();
  await dialog.waitFor({ state: "detached" });
}

async function main() {
  const { chromium } = requireFromConsole("playwright-core");
  await mkdir(screenshotDir, { recursive: true });
  log("building the preview");
  await buildPreview();
  const apiOrigin = await startApiServer();
  const preview = await startPreviewServer(apiOrigin);
  const written = [];

  for (const [width, height] of [
    [1400, 860],
    [960, 640],
  ]) {
    for (const appearance of ["light", "dark"]) {
      const { context, page } = await openAdminWindow(chromium, preview, {
        width,
        height,
        appearance,
      });
      if (width === 1400 && appearance === "light")
        await checkShell(page, preview.bridge);
      const file = path.join(
        screenshotDir,
        `admin-home-${width}x${height}-${appearance}.png`,
      );
      await page.screenshot({ path: file });
      written.push(file);
      if (width === 1400) {
        await page.getByRole("button", { name: /^打开账号菜单/ }).click();
        await page.getByRole("menuitem", { name: "主题配置" }).click();
        await page.getByRole("dialog", { name: "主题配置" }).waitFor();
        const themeFile = path.join(
          screenshotDir,
          `admin-theme-dialog-${width}x${height}-${appearance}.png`,
        );
        await page.screenshot({ path: themeFile });
        written.push(themeFile);
        await page.getByRole("button", { name: "完成" }).click();
        await page
          .getByRole("dialog", { name: "主题配置" })
          .waitFor({ state: "detached" });

        await page.getByRole("button", { name: "关闭主窗口" }).click();
        await page.getByRole("alertdialog", { name: "关闭主窗口？" }).waitFor();
        const dialogFile = path.join(
          screenshotDir,
          `admin-close-dialog-${width}x${height}-${appearance}.png`,
        );
        await page.screenshot({ path: dialogFile });
        written.push(dialogFile);
      }
      await context.close();
    }
  }
  for (const file of written) console.log(file);
}

try {
  await main();
} finally {
  for (const cleanup of cleanups.reverse())
    await cleanup().catch(() => undefined);
}
