// The system area in the real shell against the real admin API server: an open dictionary
// item is created and enabled, its audit entry shows the masked difference and exports, an
// error message is overridden and reset, and an announcement is drafted, published and found in
// the operator's inbox. Each
// page and its main dialog are grabbed in the light and dark themes.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { after, before, describe, it } from "node:test";
import { buildDir, repoRoot, startShell } from "./lib/shell.mjs";
import { eventually } from "./lib/eventually.mjs";

const apiPort = Number(process.env.QUVO_E2E_API_PORT ?? 10337);
const password = "System-E2E-2026";
const screenshotDir =
  process.env.QUVO_E2E_SCREENSHOTS ?? path.join(repoRoot, "build/screenshots");

async function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once("error", () => resolve(false));
    probe.listen(port, "127.0.0.1", () => probe.close(() => resolve(true)));
  });
}

describe("system pages", { timeout: 300000 }, () => {
  let server;
  let serverData;
  let shell;

  const inMain = async (script, ...args) => {
    await shell.switchTo("main");
    return shell.execute(script, args);
  };
  const find = async (css) =>
    Object.values(
      await shell.command("POST", "/element", {
        using: "css selector",
        value: css,
      }),
    )[0];
  // Presses the first element matching `css` whose text is `text` (or the first one).
  const press = (css, text = null) =>
    inMain(
      `const all = [...document.querySelectorAll(arguments[0])];
       const target = arguments[1] === null ? all[0] : all.find((n) => n.textContent.trim() === arguments[1]);
       if (!target) throw new Error('nothing to press: ' + arguments[0] + ' ' + arguments[1]);
       target.click();`,
      css,
      text,
    );
  // Sets a controlled field the way typing does, so React sees every change.
  const type = (css, text) =>
    inMain(
      `const el = document.querySelector(arguments[0]);
       if (!el) throw new Error('no field ' + arguments[0]);
       const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event('input', { bubbles: true }));`,
      css,
      text,
    );
  const pageHas = (text) =>
    inMain("return document.body.textContent.includes(arguments[0]);", text);
  const waitFor = (text, what = text, ms = 20000) =>
    eventually(() => pageHas(text), what, ms).catch(async (error) => {
      const seen = await inMain("return document.body.innerText;");
      throw new Error(`${error.message}; the page shows: ${String(seen).slice(0, 600)}`);
    });
  const go = async (hash, text) => {
    await inMain(`location.hash = arguments[0];`, hash);
    await waitFor(text, hash);
  };
  // The demo world's open dictionary of game regions, found by its code.
  const openGameServerRegions = async () => {
    await go("#/system-management/dictionaries", "字典列表");
    await type('input[aria-label="关键字"]', "GAME_SERVER");
    await press("button", "查询");
    await eventually(
      () =>
        inMain(
          'return document.querySelector("[data-dictionary-code=GAME_SERVER_REGION]") !== null',
        ),
      "the open dictionary",
    );
    await press("[data-dictionary-code=GAME_SERVER_REGION]");
  };
  const screenshot = async (name) => {
    const rect = await shell.windowRect("main");
    const file = path.join(screenshotDir, name);
    const grab = spawn("import", [
      "-window",
      "root",
      "-crop",
      `${rect.width}x${rect.height}+${rect.x}+${rect.y}`,
      "+repage",
      file,
    ]);
    const [status] = await once(grab, "exit");
    assert.equal(status, 0, `screen grab of ${name}`);
    return file;
  };

  before(async () => {
    const serverBinary =
      process.env.QUVO_ADMIN_SERVER ??
      path.join(buildDir(), "server", "quvo-admin-server");
    assert.ok(fs.existsSync(serverBinary), `${serverBinary} is not built`);
    assert.ok(await portIsFree(apiPort), `port ${apiPort} is taken`);
    serverData = fs.mkdtempSync(path.join(os.tmpdir(), "system-e2e-server-"));
    server = spawn(
      serverBinary,
      [
        "--listen",
        `127.0.0.1:${apiPort}`,
        "--tls-listen",
        "off",
        "--data",
        serverData,
        "--seed",
        "demo",
        "--admin-password",
        password,
      ],
      { stdio: ["ignore", "inherit", "inherit"] },
    );
    // Seeding the demo world takes a while on a busy machine.
    await eventually(
      async () => (await fetch(`http://127.0.0.1:${apiPort}/_health`)).ok,
      "the admin API server",
      120000,
    );
    fs.mkdirSync(screenshotDir, { recursive: true });
    shell = await startShell({
      env: { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? "" },
    });
    await shell.windows();
    await shell.switchTo("login");
    await eventually(
      () =>
        shell.execute(
          "return document.querySelector('input[aria-label=\"账号\"]') !== null",
        ),
      "the sign-in form",
    );
    const account = Object.values(
      await shell.command("POST", "/element", {
        using: "css selector",
        value: 'input[aria-label="账号"]',
      }),
    )[0];
    await shell.command("POST", `/element/${account}/value`, {
      text: "admin@quvo.local",
    });
    const secret = Object.values(
      await shell.command("POST", "/element", {
        using: "css selector",
        value: 'input[placeholder="请输入密码"]',
      }),
    )[0];
    await shell.command("POST", `/element/${secret}/value`, { text: password });
    await shell.execute(
      'document.querySelector(\'form[aria-label="登录"] button[type="submit"]\').click();',
    );
    await eventually(
      async () =>
        (
          await shell.invoke("login", "plugin:window|is_visible", {
            label: "main",
          })
        ).value,
      "the admin window",
      60000,
    );
    await eventually(
      () => inMain('return document.querySelector("[data-todo-key]") !== null'),
      "the home page",
      30000,
    );
  });

  after(async () => {
    await shell?.close();
    server?.kill("SIGTERM");
    if (serverData) fs.rmSync(serverData, { recursive: true, force: true });
  });

  it("creates and enables an item of an open dictionary, and code-locked ones stay read-only", async () => {
    await openGameServerRegions();
    await waitFor("华东大区", "its items");
    await press("button", "新增字典项");
    await waitFor("新字典项以草稿状态创建");
    await type("#item-value", "WEST_CHINA");
    await type("#item-label", "西部大区");
    await type("#item-color", "#7c3aed");
    await type("#item-reason", "新开西部大区服务");
    await press("[role=dialog] button", "保存");
    await waitFor("字典项已创建并进入草稿状态");
    await waitFor("西部大区");
    await inMain(
      `const row = [...document.querySelectorAll('tr')].find((r) => r.textContent.includes('WEST_CHINA'));
       [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === '启用').click();`,
    );
    await waitFor("将可在业务前端选择");
    await type("#status-reason", "西部大区开放下单");
    await press("[role=dialog] button", "启用");
    await waitFor("字典项状态已更新");
    await eventually(
      () =>
        inMain(
          `const row = [...document.querySelectorAll('tr')].find((r) => r.textContent.includes('WEST_CHINA'));
           return row && row.textContent.includes('已启用') && row.textContent.includes('#7C3AED');`,
        ),
      "the enabled item",
    );
    // A code-locked dictionary offers no edit buttons even to the super administrator.
    await type('input[aria-label="关键字"]', "ORDER_STATUS");
    await press("button", "查询");
    await eventually(
      () =>
        inMain(
          'return document.querySelector("[data-dictionary-code=ORDER_STATUS]") !== null',
        ),
      "ORDER_STATUS",
    );
    await press("[data-dictionary-code=ORDER_STATUS]");
    await waitFor("代码锁定字典：");
    assert.equal(await pageHas("编辑定义"), false);
  });

  it("shows the audit difference of that change and exports the list", async () => {
    await go("#/system-management/audit-logs", "操作审计");
    await type('input[aria-label="业务编号"]', "GAME_SERVER_REGION");
    await press("button", "查询");
    await waitFor("西部大区开放下单", "the status change entry");
    await inMain(
      `const row = [...document.querySelectorAll('tr')].find((r) => r.textContent.includes('西部大区开放下单'));
       [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === '查看差异').click();`,
    );
    await waitFor("字段差异");
    const diff = await inMain(
      `return [...document.querySelectorAll('[data-diff-path]')].map((r) => r.textContent);`,
    );
    assert.ok(
      diff.some(
        (row) =>
          row.includes("status") &&
          row.includes("DRAFT") &&
          row.includes("ENABLED"),
      ),
      JSON.stringify(diff),
    );
    await inMain(
      `document.querySelector('[role=dialog] [data-slot=dialog-close]')?.click();`,
    );
    await delay(300);
    await press("button", "导出 Excel");
    await waitFor("操作审计 Excel 已导出");
  });

  it("overrides an error message, reads it in the error reply, and restores the default", async () => {
    const openMessage = async () => {
      await go("#/system-management/error-messages", "错误提示中心");
      // The categories arrive after the page's title; the first one is chosen until then.
      await eventually(
        () =>
          inMain(
            `const b = [...document.querySelectorAll('aside button')].find((n) => n.textContent.includes('业务规则'));
             if (!b) return false;
             b.click();
             return b.getAttribute('aria-current') === 'true';`,
          ),
        "the business rule category",
      );
      await type('input[aria-label="关键字"]', "DICTIONARY_ITEM_ALREADY_EXISTS");
      await press("button", "查询");
      await waitFor("dictionary.item.already.exists");
    };
    await openMessage();
    await press("tbody button", "编辑");
    await eventually(
      () =>
        inMain(
          'return document.querySelector("#override-text")?.value?.length > 0',
        ),
      "the loaded text",
    );
    await type("#override-text", "这个字典值已经有人用了，请换一个");
    await type("#override-reason", "统一面向运营的提示");
    await press("[role=dialog] button", "保存");
    await waitFor("错误提示文案已更新");
    await waitFor("这个字典值已经有人用了，请换一个");
    // The override is what a refused write now answers: the item created above, again.
    await openGameServerRegions();
    await waitFor("WEST_CHINA", "the item made before");
    await press("button", "新增字典项");
    await waitFor("新字典项以草稿状态创建");
    await type("#item-value", "WEST_CHINA");
    await type("#item-label", "西部大区");
    await type("#item-reason", "再建一次同一个值");
    await press("[role=dialog] button", "保存");
    await waitFor("这个字典值已经有人用了，请换一个", "the override in the refusal");
    await press("[role=dialog] button", "取消");
    await delay(300);
    await openMessage();
    await waitFor("恢复默认");
    await press("tbody button", "恢复默认");
    await type("#reset-reason", "恢复代码默认文案");
    await press("[role=dialog] button", "确认恢复");
    await waitFor("已恢复代码默认文案");
  });

  it("drafts and publishes an announcement", async () => {
    await go("#/system-management/notifications", "通知中心");
    await inMain(
      `[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('公告管理')).click();`,
    );
    await waitFor("创建公告");
    await press("button", "创建公告");
    await waitFor("创建公告草稿");
    await type("#announcement-title", "西部大区开服公告");
    await type("#announcement-summary", "西部大区今日开放下单，欢迎体验。");
    await press("[role=dialog] button", "保存草稿");
    await waitFor("公告草稿已创建");
    await eventually(
      () =>
        inMain(
          `const row = [...document.querySelectorAll('tr')].find((r) => r.textContent.includes('西部大区开服公告'));
           if (!row) return false;
           [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === '发布公告').click();
           return true;`,
        ),
      "the draft row",
    );
    await waitFor("发布后公告内容不可再编辑");
    await press("[role=dialog] button", "确认发布");
    await waitFor("公告已发布");
    await eventually(
      () =>
        inMain(
          `const row = [...document.querySelectorAll('tr')].find((r) => r.textContent.includes('西部大区开服公告'));
           return row && row.textContent.includes('已发布');`,
        ),
      "the published row",
    );
    // The published announcement is in the operator's own inbox.
    await inMain(
      `[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('我的通知')).click();`,
    );
    await eventually(
      () =>
        inMain(
          `const table = document.querySelector('table[aria-label="我的通知"]');
           const row = table && [...table.querySelectorAll('tr')].find((r) => r.textContent.includes('西部大区开服公告'));
           return !!row && row.textContent.includes('未读') && row.textContent.includes('公告');`,
        ),
      "the announcement in the inbox",
    );
  });

  it("takes the screenshots of every page and a dialog, light and dark", async () => {
    const pages = [
      ["dictionaries", "#/system-management/dictionaries", "字典列表", null],
      [
        "error-messages",
        "#/system-management/error-messages",
        "错误提示中心",
        null,
      ],
      ["audit-logs", "#/system-management/audit-logs", "操作审计", "查看差异"],
      [
        "api-encryption",
        "#/system-management/security-configuration/api-encryption",
        "策略总数",
        null,
      ],
      ["operations", "#/system-management/operations", "运维中心", null],
      ["notifications", "#/system-management/notifications", "通知中心", null],
    ];
    const written = [];
    for (const appearance of ["light", "dark"]) {
      await inMain(
        `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: '${appearance}', color: 'emerald', radius: 'medium' }));`,
      );
      await inMain("setTimeout(() => location.reload(), 50);");
      await delay(500);
      await eventually(
        () =>
          inMain('return document.querySelector(\'[aria-label="管理菜单"]\') !== null'),
        `the shell (${appearance})`,
        30000,
      );
      for (const [name, hash, text, dialogButton] of pages) {
        await go(hash, text);
        await delay(1200);
        written.push(await screenshot(`system-${name}-${appearance}.png`));
        if (name === "notifications") {
          await inMain(
            `[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.includes('公告管理')).click();`,
          );
          await waitFor("条公告", "the announcement view");
          await delay(600);
          written.push(await screenshot(`system-notifications-announcements-${appearance}.png`));
        }
        if (dialogButton) {
          await press("button", dialogButton);
          await delay(600);
          written.push(
            await screenshot(`system-${name}-dialog-${appearance}.png`),
          );
          await inMain(
            `document.querySelector('[role=dialog] [data-slot=dialog-close]')?.click();`,
          );
          await delay(300);
        }
      }
    }
    for (const file of written) console.log(file);
  });
});
