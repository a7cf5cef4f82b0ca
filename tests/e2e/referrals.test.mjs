// Referrals in the real shell against the real admin API server: correct a relation that has
// no commission yet, then export the first-order commissions of one owner and open the workbook.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startAdminWindow } from "./lib/admin-window.mjs";
import { eventually } from "./lib/eventually.mjs";

const password = "Referrals-E2E-2026";
const relationsPage = "#/finance-operations/referrals/relations";
const commissionsPage = "#/finance-operations/referrals/commissions";
const relations = 'table[aria-label="推荐关系列表"]';
const commissions = 'table[aria-label="首单佣金列表"]';

// The texts of a workbook's cells, whether kept inline or in the shared strings.
function workbookTexts(file) {
  const parts = execFileSync("unzip", ["-Z1", file], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean);
  return parts
    .filter(
      (part) =>
        part.startsWith("xl/worksheets/") || part === "xl/sharedStrings.xml",
    )
    .map((part) =>
      execFileSync("unzip", ["-p", file, part], { encoding: "utf8" }),
    )
    .join("\n");
}

describe("referrals", { timeout: 400000 }, () => {
  const downloads = fs.mkdtempSync(
    path.join(os.tmpdir(), "referrals-e2e-downloads-"),
  );
  let session;
  let page;

  before(async () => {
    session = await startAdminWindow({
      password,
      name: "referrals-e2e",
      shellEnv: { XDG_DOWNLOAD_DIR: downloads },
    });
    page = session.page;
    await page.signIn("admin@quvo.local", password);
  });
  after(async () => {
    await session?.stop();
    fs.rmSync(downloads, { recursive: true, force: true });
  });

  // Each row's owner number and its status cell's text.
  const relationRows = () =>
    page.run(
      `return [...document.querySelectorAll('${relations} tbody tr')].map((row) => {
         const cells = row.querySelectorAll('td');
         return { owner: cells[0]?.textContent.trim(), status: cells[4]?.textContent ?? '', correctable: !!row.querySelector('button[aria-label="纠错关系"]:not([disabled]):not([data-disabled])') };
       });`,
    );

  it("corrects a relation: the old one is kept as corrected beside a new active one", async () => {
    await page.open(relationsPage, `${relations} tbody tr`);
    const owner = await eventually(async () => {
      const rows = await relationRows();
      return rows.find((row) => row.correctable)?.owner ?? null;
    }, "a relation that can be corrected");
    await page.fill("#referral-relations-owner", owner);
    await page.press("button", { text: "查询" });
    // The owner's relations: the active one, and any corrected before.
    const before = await eventually(async () => {
      const rows = await relationRows();
      return rows.length > 0 &&
        rows.every((row) => row.owner === owner) &&
        rows.some((row) => row.correctable)
        ? rows.length
        : null;
    }, `the relations of ${owner}`);
    await page.press(
      `${relations} tbody tr button[aria-label="纠错关系"]:not([disabled])`,
    );
    await eventually(
      () =>
        page.run(
          'return document.querySelector(\'[role="dialog"]\')?.textContent.includes("纠错推荐关系") ?? false;',
        ),
      "the correction dialog",
    );
    await page.press(
      '[role="dialog"] [role="combobox"][aria-label="新的已启用推荐主体"]',
    );
    const chosen = await eventually(
      () =>
        page.run(
          `const option = [...document.querySelectorAll('[role="option"]')].find((node) => node.getAttribute('aria-disabled') !== 'true');
           if (!option) return null;
           const name = option.textContent;
           option.click();
           return name;`,
        ),
      "an enabled programme to choose",
    );
    await page.fill(
      "#referral-correct-reason",
      "老板提供了新的推荐人，按沟通记录更正",
    );
    await page.press('[role="dialog"] button', { text: "确认纠错" });
    assert.equal(
      await page.toast("原关系已标记为纠错，并创建新的有效关系"),
      "success",
    );
    const rows = await eventually(async () => {
      const found = await relationRows();
      return found.length === before + 1 ? found : null;
    }, "the corrected and the new relation");
    const statuses = rows.map((row) => row.status);
    assert.ok(
      statuses.some((text) => text.includes("已更正")),
      statuses.join(" | "),
    );
    assert.ok(
      statuses.some((text) => text.includes("生效中")),
      statuses.join(" | "),
    );
    // Exactly one active relation is left; newest first, it names the chosen subject.
    assert.equal(rows.filter((row) => row.correctable).length, 1);
    assert.ok(rows[0].status.includes("生效中"), rows[0].status);
    const newSubject = await page.run(
      `return document.querySelector('${relations} tbody tr td:nth-child(2)').textContent.trim();`,
    );
    assert.ok(chosen.startsWith(newSubject), `${newSubject} against ${chosen}`);
  });

  it("exports one owner's first-order commissions into a workbook that names him", async () => {
    // An owner whose first order earned its commission.
    await page.open(relationsPage, `${relations} tbody tr`);
    await page.press("button", { text: "重置" });
    const owner = await eventually(async () => {
      const rows = await relationRows();
      return (
        rows.find((row) => row.status.includes("佣金已生成"))?.owner ?? null
      );
    }, "an owner with a commission");
    await page.open(commissionsPage, `${commissions} tbody tr`);
    await page.fill("#referral-commissions-owner", owner);
    await page.press("button", { text: "查询" });
    await eventually(
      () =>
        page.run(
          `return document.querySelectorAll('${commissions} tbody tr').length === 1;`,
        ),
      "the one commission of the owner",
    );
    const commissionNo = await page.run(
      `return document.querySelector('${commissions} tbody tr td').textContent.trim();`,
    );
    await page.press("button", { text: "导出" });
    assert.equal(await page.toast("推荐佣金已导出"), "success");
    const saved = await eventually(() => {
      const files = fs
        .readdirSync(downloads)
        .filter((name) => /^推荐佣金-\d{4}-\d{2}-\d{2}\.xlsx$/.test(name));
      return files.length === 1 &&
        fs.statSync(path.join(downloads, files[0])).size > 0
        ? files[0]
        : null;
    }, "the exported workbook");
    const texts = workbookTexts(path.join(downloads, saved));
    assert.ok(texts.includes("佣金编号"), "the header row");
    assert.ok(texts.includes(commissionNo), `the commission ${commissionNo}`);
    assert.ok(texts.includes(owner), `the owner ${owner}`);
    // Only that owner's commission: no other commission number is in the workbook.
    assert.equal(texts.match(/RC\d{7}/g)?.length, 1, "one commission row");
  });
});
