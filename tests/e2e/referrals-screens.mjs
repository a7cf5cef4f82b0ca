#!/usr/bin/env node
// Screen grabs of the referral pages and their dialogs in the real shell
// against the real admin API server (demo world), light and dark.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/referrals-screens.mjs [--out DIR]'
import fs from "node:fs";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { repoRoot } from "./lib/shell.mjs";
import { eventually } from "./lib/eventually.mjs";
import { startAdminWindow } from "./lib/admin-window.mjs";

const password = "Referrals-Screens-2026";
const outArg = process.argv.indexOf("--out");
const outDir =
  outArg > 0
    ? path.resolve(process.argv[outArg + 1])
    : path.join(repoRoot, "build/screenshots");
const log = (...parts) => console.log("[referrals-screens]", ...parts);

const session = await startAdminWindow({ password, name: "referrals-screens" });
const { page, shell } = session;
const grab = async (name) => {
  // Past the dialogs' fade-in and their reads.
  await delay(1200);
  const file = path.join(outDir, name);
  await page.screenshot(file);
  log(file);
};
const closeDialog = async () => {
  await page.run(
    `const dialog = document.querySelector('[role="dialog"]');
     const close = dialog && [...dialog.querySelectorAll('button')].find((b) => ['取消', '关闭'].includes(b.textContent.trim()));
     close?.click();`,
  );
  await eventually(
    () =>
      page.run("return document.querySelector('[role=\"dialog\"]') === null;"),
    "the dialog to close",
  );
};
// Presses the first enabled button named `label` in a row of the table `table`, in a row holding `text`.
const pressInRow = (table, label, text = "") =>
  eventually(
    () =>
      page.run(
        `const rows = [...document.querySelectorAll('table[aria-label="' + arguments[0] + '"] tr')];
         for (const row of rows) {
           if (!row.textContent.includes(arguments[2])) continue;
           const button = [...row.querySelectorAll('button')].find((b) => !b.disabled && (b.textContent.trim() === arguments[1] || (b.getAttribute('aria-label') ?? '').startsWith(arguments[1])));
           if (button) { button.click(); return true; }
         }
         return false;`,
        table,
        label,
        text,
      ),
    `${label} in ${table}`,
  );

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn("admin@quvo.local", password);
  await shell.switchTo("main");
  await shell.command("POST", "/window/rect", { width: 1400, height: 860 });
  for (const appearance of ["light", "dark"]) {
    await page.useAppearance(appearance);

    await page.open(
      "#/finance-operations/referrals/programs",
      'table[aria-label="推荐主体列表"] td',
    );
    await grab(`referrals-programs-${appearance}.png`);
    await page.press("button", { text: "新建推荐主体" });
    await page.fill("#referral-program-rate", "5");
    await grab(`referrals-program-create-${appearance}.png`);
    await closeDialog();
    await pressInRow("推荐主体列表", "编辑", "主播");
    await grab(`referrals-program-edit-${appearance}.png`);
    await closeDialog();
    await pressInRow("推荐主体列表", "停用");
    await page.fill("#referral-program-status-reason", "推广合作到期");
    await grab(`referrals-program-status-${appearance}.png`);
    await closeDialog();

    await page.open(
      "#/finance-operations/referrals/relations",
      'table[aria-label="推荐关系列表"] td',
    );
    await grab(`referrals-relations-${appearance}.png`);
    await pressInRow("推荐关系列表", "纠错关系");
    await page.press(
      '[role="dialog"] [role="combobox"][aria-label="新的已启用推荐主体"]',
    );
    await grab(`referrals-correct-open-${appearance}.png`);
    await page.run(
      'document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));',
    );
    await page.fill("#referral-correct-reason", "老板提供了新的推荐人");
    await grab(`referrals-correct-${appearance}.png`);
    await closeDialog();

    await page.open(
      "#/finance-operations/referrals/commissions",
      'table[aria-label="首单佣金列表"] td',
    );
    await grab(`referrals-commissions-${appearance}.png`);
  }
} finally {
  await session.stop().catch(() => undefined);
}
