#!/usr/bin/env node
// Screen grabs of the order area in the real shell against the real admin API server (demo
// world), light and dark: all orders, the dispatch queue and the anomaly monitor; every
// dispatch dialog, opened from a row's "处理" menu on a demo order that offers it; and the
// order detail with its sections, the sensitive-value dialog before and after the reveal, the
// settlement formula, and an image and a video in the preview.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/orders-screens.mjs [--out DIR]'
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { repoRoot } from "./lib/shell.mjs";
import { eventually } from "./lib/eventually.mjs";
import { startAdminWindow } from "./lib/admin-window.mjs";

const password = "Orders-Screens-2026";
const outArg = process.argv.indexOf("--out");
const outDir =
  outArg > 0
    ? path.resolve(process.argv[outArg + 1])
    : path.join(repoRoot, "build/screenshots");
const log = (...parts) => console.log("[orders-screens]", ...parts);

const pages = [
  ["orders-all", "#/order-operations/orders"],
  ["orders-pending", "#/order-operations/orders/views/pending"],
  ["orders-anomalies", "#/order-operations/orders/views/anomalies"],
];

// Demo orders that offer the dialogs, read from the server's data folder.
const orderSql = {
  dispatchable:
    "SELECT order_no FROM orders WHERE status = 'PENDING_ASSIGNMENT' AND designated_provider_id IS NOT NULL ORDER BY created_at LIMIT 1",
  team: `SELECT o.order_no FROM orders o WHERE o.status = 'IN_PROGRESS'
           AND EXISTS (SELECT 1 FROM order_participants p WHERE p.order_id = o.id AND p.status = 'ACTIVE' AND p.is_lead = 0)
           AND NOT EXISTS (SELECT 1 FROM service_provider_invitations i WHERE i.order_id = o.id AND i.status = 'PENDING')
           ORDER BY o.id LIMIT 1`,
  invited:
    "SELECT o.order_no FROM orders o JOIN service_provider_invitations i ON i.order_id = o.id AND i.status = 'PENDING' ORDER BY o.id LIMIT 1",
};
// Each dialog: its menu item, the order it opens on, the text that shows it has loaded, and
// whether a provider is chosen first (the share editor then holds the newcomer).
const dialogs = [
  ["assign", "派单", "dispatchable", "目标打手", false],
  ["reassign", "打手改派", "team", "生效后的完整合作分成", true],
  ["add-provider", "新增协作打手", "team", "生效后的完整合作分成", true],
  ["shares", "调整合作分成", "team", "确认本次分配方案", false],
  ["remove-provider", "移除协作打手", "team", "待移除协作打手", false],
  ["correct-progress", "纠正订单进度", "team", "变更后进度", false],
  ["progress-evidence", "代报进度凭证", "team", "选择代报进度凭证", false],
  ["report-progress", "代报订单进度", "team", "尚未上传进度凭证", false],
  ["cancel-invitation", "取消未确认改派", "invited", "目标打手", false],
];

const session = await startAdminWindow({ password, name: "orders-screens" });
const { page, shell } = session;
const database = path.join(session.serverData, "quvo-admin.sqlite3");
const numbers = Object.fromEntries(
  Object.entries(orderSql).map(([name, sql]) => [
    name,
    execFileSync("sqlite3", ["-readonly", database, sql], {
      encoding: "utf8",
    }).trim(),
  ]),
);
const grab = async (name, appearance) => {
  // Past the dialogs' fade-in, the queries and the fonts.
  await delay(1200);
  const file = path.join(outDir, `${name}-${appearance}.png`);
  await page.screenshot(file);
  log(file);
};
const dialogShows = (text) =>
  eventually(
    () =>
      page.run(
        `return [...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent.includes(arguments[0]));`,
        text,
      ),
    `the dialog showing ${text}`,
  );
const closeDialogs = async () => {
  await page.run(
    `for (const dialog of document.querySelectorAll('[role="dialog"]'))
       [...dialog.querySelectorAll('button')].find((b) => ['取消', '暂不取消', '关闭'].includes(b.textContent.trim()))?.click();
     return true;`,
  );
  await eventually(
    () =>
      page.run("return document.querySelector('[role=\"dialog\"]') === null;"),
    "the dialogs to close",
  );
};
const findOrder = async (number) => {
  await page.open(
    "#/order-operations/orders",
    'input[placeholder="输入订单编号或标题"]',
  );
  await page.fill('input[placeholder="输入订单编号或标题"]', number);
  await page.press("button", { text: "查询" });
  await eventually(
    () =>
      page.run(
        `const rows = document.querySelectorAll('table[aria-label="订单列表"] tbody tr');
         return rows.length === 1 && rows[0].textContent.includes(arguments[0]);`,
        number,
      ),
    `${number} alone in the list`,
  );
};
const scrollTo = (text) =>
  page.run(
    `const heading = [...document.querySelectorAll('[data-page="order-detail"] [data-slot="card-title"]')]
       .find((node) => node.textContent.trim().startsWith(arguments[0]));
     heading?.scrollIntoView({ block: 'start' });
     return !!heading;`,
    text,
  );

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn("admin@quvo.local", password);
  await shell.switchTo("main");
  await shell.command("POST", "/window/rect", { width: 1400, height: 860 });
  for (const appearance of ["light", "dark"]) {
    await page.useAppearance(appearance);
    for (const [name, hash] of pages) {
      await page.open(
        hash,
        'table[aria-label="订单列表"] [data-slot="order-status-badge"]',
      );
      await grab(name, appearance);
    }

    for (const [action, item, order, ready, choose] of dialogs) {
      const number = numbers[order];
      await findOrder(number);
      // The menu may still be open from the dialog before (focus comes back to its button).
      await eventually(
        () =>
          page.run(
            `if (!document.querySelector('[role="menu"]')) document.querySelector(arguments[0])?.click();
             const entry = [...document.querySelectorAll('[role="menuitem"]')].find((node) => node.textContent.trim() === arguments[1]);
             entry?.click();
             return !!entry;`,
            `button[aria-label="处理订单 ${number}"]`,
            item,
          ),
        `${item} in the menu of ${number}`,
      );
      await dialogShows(ready);
      if (choose) {
        await eventually(
          () =>
            page.run(
              'return document.querySelector("#dispatch-target")?.textContent.includes("正在读取") === false;',
            ),
          "the provider list",
        );
        await page.press("#dispatch-target");
        await page.press('[role="option"]:not([aria-disabled])');
      }
      await grab(`orders-dialog-${action}`, appearance);
      await closeDialogs();
    }

    // The first demo order carries pictures, progress, notes with a clip, and a sealed value.
    await findOrder("QV10000000");
    await page.press('button[aria-label="查看订单 QV10000000 详情"]');
    await eventually(
      () =>
        page.run(
          `return document.querySelector('[data-slot="image-thumbnail-row"] img')?.complete === true;`,
        ),
      "the detail with its thumbnails",
    );
    await grab("order-detail-page", appearance);
    for (const [name, heading] of [
      ["order-detail-history", "派单与改派历史"],
      ["order-detail-settlement", "分成结算预览"],
      ["order-detail-timeline", "状态流转时间线"],
    ]) {
      await scrollTo(heading);
      await grab(name, appearance);
    }
    await page.press('[data-service-value="contactPhone"] button', {
      text: "查看敏感信息",
    });
    await page.fill("#reveal-purpose", "核对老板联系方式");
    await grab("order-detail-reveal", appearance);
    await page.press('[role="dialog"] button', { text: "确认查看" });
    await eventually(
      () =>
        page.run(
          `return document.querySelector('[data-revealed-value]') !== null;`,
        ),
      "the value",
    );
    await grab("order-detail-revealed", appearance);
    await page.press('[role="dialog"] button', { text: "关闭并清除" });
    await page.press('button[aria-label="查看真实结算公式"]');
    await dialogShows("核心计算公式");
    await grab("order-detail-formula", appearance);
    await closeDialogs();
    await page.press('[data-slot="image-thumbnail-row"] button', {
      text: "查看",
    });
    await eventually(
      () =>
        page.run(
          `return document.querySelector('[data-slot="file-preview"] img')?.complete === true;`,
        ),
      "the picture in the preview",
    );
    await page.run(
      `document.querySelector('[data-slot="file-preview"]').scrollIntoView({ block: 'center' }); return true;`,
    );
    await grab("order-detail-image-preview", appearance);
    await page.press(
      'button[aria-label^="查看业务备注附件 "]:not([aria-label$="原图"])',
    );
    await eventually(
      () =>
        page.run(
          `const video = document.querySelector('[data-slot="file-preview"] video');
           if (!video || video.readyState < 2) return false;
           video.muted = true;
           video.currentTime = 2;
           video.scrollIntoView({ block: 'center' });
           return true;`,
        ),
      "the clip in the preview",
    );
    await grab("order-detail-video-preview", appearance);
  }
} finally {
  await session.stop();
}
