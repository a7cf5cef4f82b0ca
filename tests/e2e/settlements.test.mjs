// The settlement centre in the real shell against the real server: administrator A enters a
// large labour adjustment, which waits in 财务二审; B approves it and the settlement shows the
// new amount. Then a batch is created, given a pending record and confirmed with a voucher,
// which opens in its check dialog. The pages and dialogs are grabbed on the way.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { repoRoot } from "./lib/shell.mjs";
import { eventually } from "./lib/eventually.mjs";
import { shellWindows } from "./lib/window-driver.mjs";
import { demoSecrets, grabWindow, startAdminWindow } from "./lib/admin-window.mjs";

const adminPassword = "Settlements-E2E-2026";
const screenshotDir =
  process.env.QUVO_E2E_SCREENSHOTS ?? path.join(repoRoot, "build/screenshots");
const reason = "端到端高额补发活动奖励";
const remark = "端到端线下批次";
// A delta this large reaches any second-approval threshold the demo sets.
const deltaYuan = "50000";
const deltaFen = 5000000n;
// A 1×1 PNG: the voucher is checked by its content.
const png =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

const button = (text) => `//button[normalize-space(.)='${text}']`;
const dialogButton = (text) =>
  `//*[@role='dialog']//button[normalize-space(.)='${text}' and not(@disabled)]`;
const labourPage = "#/finance-operations/settlements/provider-labor";
const labourTable = "//table[@aria-label='打手劳务结算']//td";
const approvalsPage = "#/finance-operations/settlements/financial-approvals";
const batchesPage = "#/finance-operations/settlements/batches";


// "¥1,234.56" as fen; the console's own formatting of a positive amount.
const fenOf = (text) => BigInt(text.replace(/[¥,.]/g, ""));
const yuanText = (fen) => {
  const yuan = (fen / 100n).toString().replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return `¥${yuan}.${(fen % 100n).toString().padStart(2, "0")}`;
};

describe("settlement centre, end to end", { timeout: 480000 }, () => {
  let session;
  let main;
  let passwords;
  let settlementNo;
  let amountBefore;
  let signIn;
  let signOut;
  let open;
  const screenshot = (name) => grabWindow(session.shell, "main", path.join(screenshotDir, name));
  // The bold amount of the labour row of `number`, and whether it waits for a second approval.
  const labourRow = (number) =>
    main.run(
      `const row = [...document.querySelectorAll('tr')].find((r) => r.textContent.includes(arguments[0]));
       if (!row) return null;
       const cells = row.querySelectorAll('td');
       return { amount: cells[3].querySelector('.font-semibold').textContent.trim(), pending: row.textContent.includes('待二审') };`,
      number,
    );

  before(async () => {
    session = await startAdminWindow({ password: adminPassword, name: "quvo-e2e-settlements" });
    passwords = demoSecrets(session.serverData, "demo-account-passwords");
    ({ main, signIn, signOut, open } = shellWindows(session.shell));
  });
  after(async () => {
    await session?.stop();
  });

  it("lets A enter a large adjustment, which waits for the second approval", async () => {
    await signIn("finance@quvo.local", passwords["finance@quvo.local"]);
    const adjustable = "//tr[.//button[normalize-space(.)='调账' and not(@disabled)]]";
    await open(labourPage, adjustable);
    await screenshot("settlements-provider-labor-light.png");
    settlementNo = await main.run(
      `const row = [...document.querySelectorAll('tr')].find((r) => [...r.querySelectorAll('button')].some((b) => b.textContent.trim() === '调账' && !b.disabled));
       return row.querySelector('td .font-mono').textContent.trim();`,
    );
    assert.ok(settlementNo, "an adjustable settlement");
    amountBefore = (await labourRow(settlementNo)).amount;
    await main.click(
      `//tr[contains(., '${settlementNo}')]//button[normalize-space(.)='调账']`,
    );
    await main.type("//input[@id='adjust-delta']", deltaYuan);
    assert.equal(
      await main.value("//input[@id='adjust-after']"),
      yuanText(fenOf(amountBefore) + deltaFen),
    );
    await main.type("//textarea[@id='adjust-reason']", reason);
    await screenshot("settlements-adjust-dialog-light.png");
    await main.click(dialogButton("确认提交"));
    await eventually(
      async () => (await labourRow(settlementNo))?.pending === true,
      "the settlement waiting for its second approval",
      30000,
    );
    // Nothing changes before the second approval.
    assert.equal((await labourRow(settlementNo)).amount, amountBefore);
  });

  it("lets B approve it, and the settlement shows the new amount", async () => {
    await signOut();
    await signIn("approver@quvo.local", passwords["approver@quvo.local"]);
    const row = `//table[@aria-label='财务二审']//tr[contains(., '${reason}')]`;
    await open(approvalsPage, row);
    await screenshot("settlements-financial-approvals-light.png");
    await main.click(`${row}//button[normalize-space(.)='查看']`);
    await main.waitFor(
      `//*[@role='dialog']//*[contains(., '${settlementNo}')]`,
      "the detail naming the settlement",
      30000,
    );
    await main.type("//textarea[@id='approval-opinion']", "核对活动奖励名单一致");
    await screenshot("settlements-approval-detail-light.png");
    await main.click(dialogButton("批准"));
    await eventually(
      () => main.run(`return document.querySelector('[role="dialog"]') === null;`),
      "the decided dialog to close",
      30000,
    );
    await open(labourPage, labourTable);
    await eventually(
      async () => {
        const shown = await labourRow(settlementNo);
        return (
          shown?.pending === false &&
          shown.amount === yuanText(fenOf(amountBefore) + deltaFen)
        );
      },
      "the approved amount",
      30000,
    );
  });

  it("confirms a batch with a voucher and opens the voucher", async () => {
    await signOut();
    await signIn("admin@quvo.local", adminPassword);
    await open(batchesPage, "//table[@aria-label='结算批次']//td");
    await screenshot("settlements-batches-light.png");
    await main.click(button("新建批次"));
    await main.type("//textarea[@id='batch-remark']", remark);
    await main.click(dialogButton("确认提交"));
    const row = `//table[@aria-label='结算批次']//tr[contains(., '${remark}')]`;
    await main.waitFor(row, "the new draft", 30000);

    await main.click(`${row}//button[normalize-space(.)='加入']`);
    await main.waitFor(
      "//*[@id='batch-candidates' and not(@aria-disabled='true')]",
      "the candidates",
      60000,
    );
    await main.click("//*[@id='batch-candidates']");
    await main.click("(//*[@role='option'])[1]");
    await main.click("//*[@role='dialog']//h2");
    await screenshot("settlements-batch-add-dialog-light.png");
    await main.click(dialogButton("确认提交"));
    await main.waitFor(`${row}[contains(., '共 1 笔记录')]`, "the member", 30000);

    await main.click(`${row}//button[normalize-space(.)='确认结算']`);
    await main.run(
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const transfer = new DataTransfer();
       transfer.items.add(new File([bytes], 'voucher.png', { type: 'image/png' }));
       const input = document.querySelector('#batch-voucher');
       input.files = transfer.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));`,
      png,
    );
    await screenshot("settlements-batch-confirm-dialog-light.png");
    await main.click(dialogButton("确认提交"));
    const voucher = `${row}//button[starts-with(@aria-label, '查看结算凭证')]`;
    await main.waitFor(voucher, "the confirmed batch with its voucher", 30000);
    await main.waitFor(`${row}[not(.//button[normalize-space(.)='加入'])]`, "no more changes");

    await main.click(voucher);
    await main.waitFor(
      "//*[@role='dialog']//*[@aria-label='线下结算凭证']",
      "the voucher check",
      30000,
    );
    // An image previews at once; a file of another kind opens on request.
    await main.waitFor(
      "//*[@role='dialog']//img | //*[@role='dialog']//button[starts-with(@aria-label, '查看线下结算凭证')]",
      "the voucher preview",
      30000,
    );
    await screenshot("settlements-voucher-dialog-light.png");
    await main.click(dialogButton("关闭"));

    await main.click(`${row}//button[normalize-space(.)='明细']`);
    await main.waitFor(
      "//table[@aria-label='结算批次成员']//td",
      "the members",
      30000,
    );
    // A confirmed batch's members can no longer leave it.
    const removable = await main.run(
      `return [...document.querySelectorAll('[role="dialog"] button[aria-label^="移出 "]')].some((b) => !b.disabled);`,
    );
    assert.equal(removable, false);
    await screenshot("settlements-batch-members-dialog-light.png");
  });
});
