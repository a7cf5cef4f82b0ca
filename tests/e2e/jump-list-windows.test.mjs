// The jump list as a Windows operator meets it, in the real shell against the real server with a
// Windows user agent: the task that started the program opens after sign-in, a second launch's
// task reaches the running window, and a task the operator may not open lands on the home page.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startAdminWindow } from "./lib/admin-window.mjs";
import { eventually } from "./lib/eventually.mjs";
import { buildDir, secondLaunchEnv } from "./lib/shell.mjs";

const password = "Jump-List-E2E-2026";
const windowsAgent =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 QUVO-E2E";
const pendingCommand = "get_pending_windows_jump_list_action";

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
    before(async () => {
      admin = await startAdminWindow({
        password,
        name: "jump-list-windows",
        shellArgs: ["--quvo-jump-list=open-order-anomalies"],
        shellEnv: { QUVO_AUTOMATION_USER_AGENT: windowsAgent },
      });
    });
    after(async () => {
      await admin?.stop();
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
      const passwords = fs.readFileSync(
        path.join(admin.serverData, "demo-account-passwords"),
        "utf8",
      );
      const auditor = passwords
        .split("\n")
        .find((line) => line.startsWith("auditor@quvo.local "))
        ?.split(" ")[1];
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
