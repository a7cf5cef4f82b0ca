// The order lists in the real shell against the real admin API server: sign in, filter all
// orders by status, dispatch the oldest waiting order from "待派单" so that it leaves the
// queue and its detail shows the provider and the new timeline node, and export the list into
// the download folder.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startAdminWindow } from "./lib/admin-window.mjs";
import { eventually } from "./lib/eventually.mjs";

const password = "Orders-E2E-2026";

describe("order lists", { timeout: 300000 }, () => {
  let session;
  let page;
  const downloads = fs.mkdtempSync(
    path.join(os.tmpdir(), "orders-e2e-downloads-"),
  );

  before(async () => {
    session = await startAdminWindow({
      password,
      name: "orders-e2e",
      shellEnv: { XDG_DOWNLOAD_DIR: downloads },
    });
    page = session.page;
    await page.signIn("admin@quvo.local", password);
  });
  after(async () => {
    await session?.stop();
    fs.rmSync(downloads, { recursive: true, force: true });
  });

  const rowStatuses = () =>
    page.run(
      `return [...document.querySelectorAll('table[aria-label="订单列表"] tbody tr')].map(
         (row) => row.querySelector('[data-slot="order-status-badge"]')?.textContent ?? '');`,
    );

  it("filters all orders by status from the address and from the form", async () => {
    await page.open(
      "#/order-operations/orders?status=COMPLETED",
      'table[aria-label="订单列表"] [data-slot="order-status-badge"]',
    );
    await eventually(async () => {
      const statuses = await rowStatuses();
      return statuses.length > 0 && statuses.every((text) => text === "已完成");
    }, "only completed orders");
    await page.press("button", { text: "重置" });
    await eventually(
      async () => new Set(await rowStatuses()).size > 1,
      "every status again",
    );
    await page.press('[role="combobox"][aria-label="订单状态"]');
    await page.press('[role="option"]', { text: "待派单" });
    await page.press("button", { text: "查询" });
    await eventually(async () => {
      const statuses = await rowStatuses();
      return statuses.length > 0 && statuses.every((text) => text === "待派单");
    }, "only orders waiting for dispatch");
  });

  it("dispatches the oldest waiting order, which then leaves the queue", async () => {
    await page.open(
      "#/order-operations/orders/views/pending",
      'table[aria-label="订单列表"] tbody tr button',
    );
    const first = await page.run(
      `const row = document.querySelector('table[aria-label="订单列表"] tbody tr');
       return row.querySelector('button[aria-label^="复制订单号"]').getAttribute('title').replace(/^复制订单号: /, '');`,
    );
    await page.press(
      'table[aria-label="订单列表"] tbody tr:first-child button',
      { text: "处理" },
    );
    await eventually(
      () =>
        page.run(
          'return document.querySelector(\'[role="dialog"]\')?.textContent.includes("目标打手") ?? false;',
        ),
      "the dispatch dialog",
    );
    // The candidates decide which providers may be chosen.
    await eventually(
      () =>
        page.run(
          'return document.querySelector("#dispatch-target")?.textContent.includes("正在读取") === false;',
        ),
      "the provider list",
    );
    await page.press("#dispatch-target");
    // The owner's own choice comes first where there is one (another provider needs the
    // owner's consent).
    const chosen = await eventually(
      () =>
        page.run(
          `const options = [...document.querySelectorAll('[role="option"]:not([aria-disabled])')];
           const pick = options.find((node) => node.textContent.includes('老板指定')) ?? options[0];
           const name = pick?.querySelector('.truncate')?.textContent.split(' · ')[0];
           pick?.click();
           return name ?? null;`,
        ),
      "a provider to choose",
    );
    await page.fill("#dispatch-reason", "端到端派单测试原因");
    await eventually(
      async () => (await page.text("[data-dispatch-blocking]")) === null,
      "the dialog to accept the choice",
    ).catch(async (error) => {
      throw new Error(
        `${error.message}: ${await page.text("[data-dispatch-blocking]")}`,
      );
    });
    await page.press('[role="dialog"] button', { text: "确认派单" });
    assert.equal(await page.toast("派单已提交"), "success");
    await eventually(
      () =>
        page.run(
          `return ![...document.querySelectorAll('table[aria-label="订单列表"] button[aria-label^="复制订单号"]')]
             .some((button) => button.getAttribute('title') === '复制订单号: ' + arguments[0]);`,
          first,
        ),
      `${first} to leave the queue`,
    );
    // Its detail names the provider, and the timeline holds the dispatch.
    await page.open(
      "#/order-operations/orders",
      'input[placeholder="输入订单编号或标题"]',
    );
    await page.fill('input[placeholder="输入订单编号或标题"]', first);
    await page.press("button", { text: "查询" });
    await page.press(`button[aria-label="查看订单 ${first} 详情"]`);
    const detail = await eventually(async () => {
      const text = await page.text('[data-page="order-detail"]');
      return text?.includes("状态流转时间线") && text.includes(first)
        ? text
        : null;
    }, "the detail of the dispatched order");
    assert.ok(detail.includes("承接打手"), "the assigned provider card");
    assert.ok(detail.includes(chosen), `the provider ${chosen}`);
    assert.ok(
      detail.includes("待派单 → 待打手接单"),
      "the timeline node of the dispatch",
    );
  });

  it("exports the list into the download folder", async () => {
    await page.open(
      "#/order-operations/orders",
      'table[aria-label="订单列表"] [data-slot="order-status-badge"]',
    );
    await page.press("button", { text: "导出 Excel" });
    assert.equal(await page.toast("订单 Excel 已导出"), "success");
    const saved = await eventually(() => {
      const files = fs
        .readdirSync(downloads)
        .filter((name) => /^订单管理-\d{4}-\d{2}-\d{2}\.xlsx$/.test(name));
      return files.length === 1 &&
        fs.statSync(path.join(downloads, files[0])).size > 0
        ? files[0]
        : null;
    }, "the exported file");
    // A zip container: the spreadsheet arrived whole.
    const bytes = fs.readFileSync(path.join(downloads, saved));
    assert.equal(bytes.subarray(0, 2).toString("latin1"), "PK");
    // A second export keeps the first file and takes the next free name.
    await page.press("button", { text: "导出 Excel" });
    await eventually(
      () =>
        fs.readdirSync(downloads).some((name) => / \(1\)\.xlsx$/.test(name)),
      "the second export beside the first",
    );
    assert.ok(fs.existsSync(path.join(downloads, saved)));
  });
});
