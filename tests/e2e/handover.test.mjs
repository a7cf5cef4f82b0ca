// The two-window session hand-over in the real shell against the real admin API server: the
// operator signs in in `login`, the session moves to `main`, and a reload of `main` keeps it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { after, before, describe, it } from "node:test";
import { buildDir, startShell } from "./lib/shell.mjs";
import { eventually } from "./lib/eventually.mjs";
import {
  adminOnlyFiles,
  chunkGraph,
  consoleDist,
  entryChunk,
  fetchedPathsInPage,
  fontSlicesInPage,
} from "./lib/console-chunks.mjs";

// The console is built for this origin (its default API origin).
const apiHost = "127.0.0.1";
const apiPort = 10337;
const apiOrigin = `http://${apiHost}:${apiPort}`;
const elementKey = "element-6066-11e4-a52e-4f735466cecf";

function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once("error", () => resolve(false));
    probe.listen(port, apiHost, () => probe.close(() => resolve(true)));
  });
}

async function startServer(password) {
  const binary = path.join(buildDir(), "server", "quvo-admin-server");
  if (!fs.existsSync(binary)) throw new Error(`${binary} is not built`);
  if (!(await portIsFree(apiPort)))
    throw new Error(
      `${apiOrigin} is taken; the console can reach no other origin`,
    );
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "quvo-handover-"));
  const child = spawn(
    binary,
    ["--listen", `${apiHost}:${apiPort}`, "--data", dataDir, "--seed", "demo"],
    {
      env: {
        ...process.env,
        QUVO_DEMO_ADMIN_PASSWORD: password,
        ASAN_OPTIONS: "detect_leaks=0",
      },
      stdio: ["ignore", "ignore", "inherit"],
    },
  );
  // Seeding the demo takes tens of seconds on a loaded machine. A server that never answers
  // is stopped, or it would keep the test file from ending.
  try {
    await eventually(
      async () => (await fetch(`${apiOrigin}/_health`)).ok,
      "the admin API server",
      120000,
    );
  } catch (error) {
    child.kill("SIGKILL");
    throw error;
  }
  return {
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

describe("session hand-over between the windows", { timeout: 180000 }, () => {
  const password = `e2e-${randomUUID()}`;
  let server;
  let shell;

  async function visible(label) {
    const reply = await shell.invoke(label, "plugin:window|is_visible");
    assert.equal(reply.ok, true, `is_visible(${label}) failed: ${reply.error}`);
    return reply.value;
  }

  async function element(css) {
    const found = await eventually(
      () =>
        shell.command("POST", "/element", {
          using: "css selector",
          value: css,
        }),
      `the element ${css}`,
    );
    return found[elementKey];
  }

  // The admin window shows its pages only while it holds a session.
  async function mainShowsPages() {
    await shell.switchTo("main");
    return shell.execute(
      'return document.querySelector(\'[data-slot="window-loading-frame"], .window-loading-frame\') === null && document.getElementById("root").childElementCount > 0',
    );
  }

  before(async () => {
    server = await startServer(password);
    shell = await startShell();
  });

  after(async () => {
    try {
      await shell?.close();
    } catch {
      // The shell may still be writing its data folder while it ends; remove it once it is quiet.
      await delay(1000);
      fs.rmSync(shell.dataDir, {
        recursive: true,
        force: true,
        maxRetries: 10,
        retryDelay: 200,
      });
    }
    await server?.stop();
  });

  async function fetchedPaths(label) {
    const reply = await shell.inPage(label, fetchedPathsInPage);
    assert.equal(reply.ok, true, `resource list of ${label}: ${reply.error}`);
    return reply.value;
  }

  async function fontSlices(label) {
    const reply = await shell.inPage(label, fontSlicesInPage);
    assert.equal(reply.ok, true, `font slices of ${label}: ${reply.error}`);
    return reply.value;
  }

  it("loads only its own entry in each window, and no font slice in main before a session", async () => {
    await shell.switchTo("login");
    await element('form[aria-label="登录"] button[type="submit"]');
    const graph = chunkGraph();
    const adminOnly = adminOnlyFiles(graph);
    assert.ok(adminOnly.length > 0, "the build has admin-only chunks to keep out");
    // Long enough for main's page preload to have run, had it been allowed to fetch fonts.
    await eventually(
      async () => (await fetchedPaths("main")).includes(entryChunk(graph, "admin-entry")),
      "the admin entry in main",
    );
    await delay(1500);

    const signIn = await fetchedPaths("login");
    assert.ok(signIn.includes(entryChunk(graph, "sign-in-entry")));
    assert.ok((await fontSlices("login")) > 0, "the sign-in window shows its text in the console's face");
    assert.deepEqual(signIn.filter((file) => adminOnly.includes(file)), []);

    const admin = await fetchedPaths("main");
    assert.ok(!admin.includes(entryChunk(graph, "sign-in-entry")));
    assert.equal(await fontSlices("main"), 0);
    // A slice inlined into a style sheet would come with the sheet, needed or not.
    const assets = path.join(consoleDist, "assets");
    for (const sheet of fs.readdirSync(assets).filter((name) => name.endsWith(".css"))) {
      assert.doesNotMatch(fs.readFileSync(path.join(assets, sheet), "utf8"), /url\(\s*['"]?data:font/, sheet);
    }
  });

  it("blurs nothing in the sign-in window, which its bubbles rise through", async () => {
    await shell.switchTo("login");
    await element('form[aria-label="登录"] button[type="submit"]');
    // Software painting redraws what lies under each step of a bubble: a blur there is redone
    // ten times a second, as the kit's resting shadow once was.
    const blurred = await shell.execute(`
      const visibleBlur = (value) => value !== "none" && value.split(/,(?![^(]*\\))/).some((shadow) => {
        const color = /^(rgba?\\([^)]*\\)|\\S+)/.exec(shadow.trim())[0];
        const lengths = shadow.trim().slice(color.length).trim().split(/\\s+/).map(parseFloat);
        return !/,\\s*0\\)$/.test(color) && lengths[2] > 0;
      });
      return [...document.querySelectorAll('[data-slot="login-window"], [data-slot="login-window"] *')]
        .filter((e) => {
          const style = getComputedStyle(e);
          return visibleBlur(style.boxShadow) || visibleBlur(style.textShadow) ||
            style.filter !== "none" || (style.backdropFilter ?? "none") !== "none";
        })
        .map((e) => e.tagName + "." + String(e.className) + ": " + getComputedStyle(e).boxShadow);`);
    assert.deepEqual(blurred, []);
  });

  it("names no family after the console's face in the sign-in window", async () => {
    await shell.switchTo("login");
    await element('form[aria-label="登录"] button[type="submit"]');
    // WebKitGTK walks fontconfig's aliases of every generic family in a stack each time a font
    // slice arrives; its own default face is sans-serif already.
    const stacks = await shell.execute(`
      return [...new Set([...document.querySelectorAll("*")]
        .map((e) => getComputedStyle(e).fontFamily.replaceAll('"', "").replaceAll("'", ""))
        .filter((family) => family.includes("QUVO PingFang SC")))];`);
    assert.deepEqual(stacks, ["QUVO PingFang SC"]);
  });

  it("shows a character beyond its opening text in the console's face", async () => {
    await shell.switchTo("login");
    await element('form[aria-label="登录"] button[type="submit"]');
    // The page opens with only its opening text's slices declared; the rest follow once it is
    // on screen. 鲸 lies in none of the opening slices.
    const typed = async (character) => {
      const field = document.querySelector('form[aria-label="登录"] input[aria-label="账号"]');
      const enter = (value) => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, value);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      };
      enter(character);
      const point = character.codePointAt(0);
      const holds = (face) =>
        face.unicodeRange.split(",").some((part) => {
          const [first, last = first] = part.trim().slice(2).split("-");
          return point >= parseInt(first, 16) && point <= parseInt(last, 16);
        });
      try {
        for (let tries = 0; tries < 100; ++tries) {
          const faces = [...document.fonts].filter((face) => face.family.includes("QUVO PingFang SC") && holds(face));
          if (faces.some((face) => face.status === "loaded")) return faces.map((face) => face.status);
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        return [...document.fonts].filter(holds).map((face) => face.status);
      } finally {
        enter("");
      }
    };
    const reply = await shell.inPage("login", typed, "鲸");
    assert.equal(reply.ok, true, reply.error);
    assert.ok(reply.value.includes("loaded"), `the faces holding 鲸: ${JSON.stringify(reply.value)}`);
  });

  it("signs in in login, shows main with the session and hides login", async () => {
    await shell.windows();
    assert.equal(await visible("main"), false);
    assert.equal(await visible("login"), true);

    await shell.switchTo("login");
    const account = await element(
      'form[aria-label="登录"] input[autocomplete="username"]',
    );
    await shell.command("POST", `/element/${account}/clear`, {});
    await shell.command("POST", `/element/${account}/value`, {
      text: "admin@quvo.local",
    });
    const secret = await element(
      'form[aria-label="登录"] input[autocomplete="current-password"]',
    );
    await shell.command("POST", `/element/${secret}/value`, { text: password });
    const submit = await element(
      'form[aria-label="登录"] button[type="submit"]',
    );
    await shell.command("POST", `/element/${submit}/click`, {});

    await eventually(
      async () => (await visible("main")) && !(await visible("login")),
      "main shown and login hidden",
    );
    await eventually(mainShowsPages, "the admin pages in main");
    await eventually(
      async () => (await fontSlices("main")) > 0,
      "the font slices in main once it has the session",
    );
  });

  it("keeps the operator signed in when main is reloaded with a valid refresh cookie", async () => {
    await shell.switchTo("main");
    await shell.execute(
      "window.__quvoBeforeReload = true; window.location.reload(); return true;",
    );
    // The handle may be replaced by the reload; read the windows again.
    shell.handlesByLabel.clear();
    await eventually(
      async () => (await shell.windows()).has("main"),
      "main after the reload",
    );
    await eventually(async () => {
      await shell.switchTo("main");
      return shell.execute(
        "return window.__quvoBeforeReload !== true && Boolean(window.__QUVO_INTERNALS__)",
      );
    }, "the reloaded page in main");
    await eventually(mainShowsPages, "the admin pages after the reload");
    assert.equal(await visible("main"), true);
    assert.equal(await visible("login"), false);
  });

  it("sends a reloaded main back to login with the warning when the session cannot be restored", async () => {
    // Without the server the refresh cookie cannot be exchanged.
    await server.stop();
    server = undefined;
    await shell.switchTo("main");
    await shell.execute("window.location.reload(); return true;");
    shell.handlesByLabel.clear();
    await eventually(
      async () => (await visible("login")) && !(await visible("main")),
      "login shown and main hidden",
    );
    await shell.switchTo("login");
    await eventually(
      () =>
        shell.execute(
          "return document.body.textContent.includes('主窗口已重新载入，请重新登录')",
        ),
      "the reload warning in login",
    );
  });
});
