// The jump list as a Windows operator meets it, in the real shell against the real server with a
// Windows user agent: the task that started the program opens after sign-in, a second launch's
// task reaches the running window, and a task the operator may not open lands on the home page.
// What the page hands the shell as tasks is read from the driven shell's jump-list log.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { demoSecrets, startAdminWindow } from "./lib/admin-window.mjs";
import { eventually } from "./lib/eventually.mjs";
import { buildDir, secondLaunchEnv } from "./lib/shell.mjs";
import { shellWindows } from "./lib/window-driver.mjs";

const password = "Jump-List-E2E-2026";
const windowsAgent =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 QUVO-E2E";
const pendingCommand = "get_pending_windows_jump_list_action";
const commonTasks = [
  "open-home",
  "search-orders",
  "open-communication",
  "open-notifications",
];

// A fresh log of the task lists the shell was given, one line per replacement.
function taskLog(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-tasks-`));
  const file = path.join(dir, "jump-list.log");
  return {
    file,
    lists: () =>
      fs.existsSync(file)
        ? fs
            .readFileSync(file, "utf8")
            .split("\n")
            .slice(0, -1)
            .map((line) => (line === "" ? [] : line.split(" ")))
        : [],
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

function secondLaunch(shell, action) {
  const child = spawn(
    path.join(buildDir(), "src", "quvo-admin"),
    [`--quvo-jump-list=${action}`],
    {
      env: secondLaunchEnv(shell),
      stdio: "ignore",
    },
  );
  return new Promise((resolve) =>
    child.once("exit", (code, signal) => resolve(code ?? signal)),
  );
}

describe("jump list with a Windows user agent", { timeout: 300000 }, () => {
  describe("as the super administrator", () => {
    let admin;
    const tasks = taskLog("jump-list-windows");
    before(async () => {
      admin = await startAdminWindow({
        password,
        name: "jump-list-windows",
        shellArgs: ["--quvo-jump-list=open-order-anomalies"],
        shellEnv: {
          QUVO_AUTOMATION_USER_AGENT: windowsAgent,
          QUVO_AUTOMATION_JUMP_LIST_LOG: tasks.file,
        },
      });
    });
    after(async () => {
      await admin?.stop();
      tasks.remove();
    });

    it("opens the start-up task once signed in and empties the slot", async () => {
      await admin.page.signIn("admin@quvo.local", password, {
        landing: "#/order-operations/orders/views/anomalies",
      });
      await eventually(
        async () =>
          (await admin.shell.invoke("main", pendingCommand)).value === null,
        "the acknowledged action",
      );
      // Every common task in order, then the first three workbench tasks.
      const given = await eventually(
        () => tasks.lists().at(-1)?.length > 0 && tasks.lists().at(-1),
        "the signed-in task list",
      );
      assert.deepEqual(given.slice(0, 4), commonTasks);
      assert.deepEqual(given.slice(4, 6), [
        "open-order-anomalies",
        "open-pending-dispatch",
      ]);
      assert.equal(given.length, 7, given.join(" "));
    });

    it('puts the focus into the order search for a second launch of "search-orders"', async () => {
      assert.equal(await secondLaunch(admin.shell, "search-orders"), 0);
      await eventually(
        () =>
          admin.page.run(
            `return location.hash === '#/order-operations/orders' &&
               document.activeElement?.getAttribute('placeholder') === '输入订单编号或标题';`,
          ),
        "the focused order search",
      );
      assert.deepEqual(await admin.shell.invoke("main", pendingCommand), {
        ok: true,
        value: null,
      });
    });

    it("takes every task away on sign-out", async () => {
      const replaced = tasks.lists().length;
      await shellWindows(admin.shell).signOut();
      await eventually(
        () => tasks.lists().length > replaced && tasks.lists().at(-1).length === 0,
        "the emptied task list",
      );
    });

    it("shows the sign-in window for a second launch while both windows are hidden", async () => {
      const act = (label, operation) =>
        admin.shell.invoke("login", `plugin:window|${operation}`, { label });
      const visible = async (label) => (await act(label, "is_visible")).value;
      await act("main", "hide");
      await act("login", "hide");
      assert.equal(await visible("login"), false);
      assert.equal(await secondLaunch(admin.shell, "open-home"), 0);
      await eventually(() => visible("login"), "the sign-in window shown");
      assert.equal(await visible("main"), false);
    });
  });

  describe("as the read-only auditor", () => {
    let admin;
    before(async () => {
      admin = await startAdminWindow({
        password,
        name: "jump-list-auditor",
        shellArgs: ["--quvo-jump-list=open-order-anomalies"],
        shellEnv: { QUVO_AUTOMATION_USER_AGENT: windowsAgent },
      });
    });
    after(async () => {
      await admin?.stop();
    });

    it("lands on the home page with the warning, and still acknowledges the task", async () => {
      const auditor = demoSecrets(admin.serverData, "demo-account-passwords")[
        "auditor@quvo.local"
      ];
      assert.ok(auditor, "the demo password of the auditor");
      await admin.page.signIn("auditor@quvo.local", auditor);
      assert.equal(
        await admin.page.toast("当前账号没有访问该工作台的权限，已返回首页"),
        "warning",
      );
      assert.equal(await admin.page.run("return location.hash"), "#/home");
      assert.deepEqual(await admin.shell.invoke("main", pendingCommand), {
        ok: true,
        value: null,
      });
    });
  });
});
