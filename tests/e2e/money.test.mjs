// The payment centre in the real shell against the real server: administrator A sets his
// payment password and makes a transfer above the threshold, which waits frozen; B approves it
// with his own payment password; the ledger shows the movement. The pages and dialogs are
// grabbed light and dark on the way.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { repoRoot } from "./lib/shell.mjs";
import { eventually } from "./lib/eventually.mjs";
import { shellWindows } from "./lib/window-driver.mjs";
import { demoSecrets, grabWindow, startAdminWindow } from "./lib/admin-window.mjs";

const adminPassword = "Money-E2E-2026";
const screenshotDir =
  process.env.QUVO_E2E_SCREENSHOTS ?? path.join(repoRoot, "build/screenshots");
const reason = "端到端大额团队分成划转";

const button = (text) => `//button[normalize-space(.)='${text}']`;
const dialogButton = (text) =>
  `//*[@role='dialog']//button[normalize-space(.)='${text}']`;
const closeDialog = "//*[@role='dialog']//*[@data-slot='dialog-close']";

describe("payment centre, end to end", { timeout: 420000 }, () => {
  let session;
  let main;
  let passwords;
  let paymentPasswords;
  let transferNo;
  let signIn;
  let signOut;
  let open;
  const screenshot = (name) => grabWindow(session.shell, "main", path.join(screenshotDir, name));
  const choose = async (selectId, optionText) => {
    await main.click(`//*[@id='${selectId}']`);
    // The list is long: search it by the provider number, as an operator would.
    await main.type("//input[@aria-label='搜索选项']", optionText);
    await main.click(`//*[@role='option' and contains(., '${optionText}')]`);
  };
  const transfersPage = "#/finance-operations/payments/fund-transfers";
  const transferTable = "//table[@aria-label='资金划转']//td";

  before(async () => {
    session = await startAdminWindow({ password: adminPassword, name: "quvo-e2e-money" });
    passwords = demoSecrets(session.serverData, "demo-account-passwords");
    paymentPasswords = demoSecrets(session.serverData, "demo-payment-passwords");
    ({ main, signIn, signOut, open } = shellWindows(session.shell));
  });
  after(async () => {
    await session?.stop();
  });

  it("lets A set his payment password and make a transfer that waits frozen", async () => {
    await signIn("finance@quvo.local", passwords["finance@quvo.local"]);
    await open(transfersPage, transferTable);
    await screenshot("money-fund-transfers-light.png");
    await main.click(button("设置支付密码"));
    await main.type(
      "//input[@id='payment-password-admin']",
      passwords["finance@quvo.local"],
    );
    await main.type("//input[@id='payment-password-new']", "13579a0");
    // Digits only, six at most.
    assert.equal(
      await main.value("//input[@id='payment-password-new']"),
      "135790",
    );
    await main.type("//input[@id='payment-password-confirm']", "135790");
    await screenshot("money-payment-password-dialog-light.png");
    await main.click(dialogButton("确认设置"));
    await main.waitFor(button("重置支付密码"), "the configured password");

    await main.click(button("新建划转"));
    // The provider list loads page by page before anything can be chosen.
    await main.waitFor(
      "//*[@role='dialog']//button[normalize-space(.)='确认划转' and not(@disabled)]",
      "the providers",
      90000,
    );
    await choose("transfer-source", "D200031");
    await choose("transfer-destination", "D200032");
    await main.type("//input[@id='transfer-amount']", "1500.00");
    await main.type("//textarea[@id='transfer-reason']", reason);
    await main.type("//input[@id='transfer-password']", "135790");
    await screenshot("money-fund-transfer-create-dialog-light.png");
    await main.click(dialogButton("确认划转"));
    const row = `//tr[contains(., '${reason}')]`;
    await main.waitFor(
      `${row}//*[contains(., '本人发起，等待其他管理员复核')]`,
      "the own pending transfer",
      30000,
    );
    transferNo = await main.run(
      `return [...document.querySelectorAll('tr')].find((r) => r.textContent.includes(arguments[0])).querySelector('td').textContent.trim();`,
      reason,
    );
    assert.match(transferNo, /^FT\d+$/);
  });

  it("lets B approve it with his own payment password, and the ledger shows it", async () => {
    await signOut();
    await signIn("approver@quvo.local", passwords["approver@quvo.local"]);
    await open(
      transfersPage,
      `//tr[contains(., '${reason}')]//button[normalize-space(.)='独立复核']`,
    );
    await main.click(
      `//tr[contains(., '${reason}')]//button[normalize-space(.)='独立复核']`,
    );
    await main.type(
      "//textarea[@id='transfer-decision-reason']",
      "核对团队分成单据一致",
    );
    await main.type(
      "//input[@id='transfer-decision-password']",
      paymentPasswords["approver@quvo.local"],
    );
    await screenshot("money-fund-transfer-decision-dialog-light.png");
    await main.click(dialogButton("确认通过"));
    await main.waitFor(
      `//tr[contains(., '${reason}')]//*[contains(., '复核 周博文')]`,
      "the completed transfer",
      30000,
    );

    await open(
      "#/finance-operations/payments/ledger",
      "//table[@aria-label='资金流水']//td",
    );
    await main.type("//input[@id='ledger-business-no']", transferNo);
    await main.click(button("查询"));
    for (const label of ["划转冻结", "划转转出", "划转转入"])
      await main.waitFor(
        `//table[@aria-label='资金流水']//td[contains(., '${label}')]`,
        label,
        30000,
      );
    await screenshot("money-ledger-light.png");

    await open(
      "#/finance-operations/payments/orders",
      "//table[@aria-label='支付单']//td",
    );
    await screenshot("money-payment-orders-light.png");
    await main.click(
      "//table[@aria-label='支付单']//button[starts-with(@aria-label, '查看 ')]",
    );
    await main.waitFor(
      "//*[@role='dialog']//*[contains(., '支付单详情')]",
      "the detail",
    );
    await screenshot("money-payment-order-detail-light.png");
    await main.click(dialogButton("关闭"));
  });

  it("takes the dark screenshots", async () => {
    // The reload boots the whole console again: wait for it
    // before moving on, so a slow boot is not taken for a missing page.
    await main.run(
      `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: 'dark', color: 'emerald', radius: 'medium' })); location.hash = '#/home'; setTimeout(() => location.reload(), 50);`,
    );
    await new Promise((resolve) => setTimeout(resolve, 800));
    await main.waitFor(
      "//button[starts-with(@aria-label, '打开账号菜单')]",
      "the console after the reload",
      60000,
    );
    await open(transfersPage, transferTable);
    await screenshot("money-fund-transfers-dark.png");
    await main.click(button("重置支付密码"));
    await screenshot("money-payment-password-dialog-dark.png");
    await main.click(closeDialog);
    const pending =
      "//tr[.//button[normalize-space(.)='驳回']]//button[normalize-space(.)='驳回']";
    await main.click(pending);
    await screenshot("money-fund-transfer-decision-dialog-dark.png");
    await main.click(closeDialog);
    await open(
      "#/finance-operations/payments/ledger",
      "//table[@aria-label='资金流水']//td",
    );
    await screenshot("money-ledger-dark.png");
    await open(
      "#/finance-operations/payments/orders",
      "//table[@aria-label='支付单']//td",
    );
    await screenshot("money-payment-orders-dark.png");
    await main.click(
      "//table[@aria-label='支付单']//button[starts-with(@aria-label, '查看 ')]",
    );
    await screenshot("money-payment-order-detail-dark.png");
    await main.click(dialogButton("关闭"));
    await signOut();
    await signIn("finance@quvo.local", passwords["finance@quvo.local"]);
    await open(transfersPage, transferTable);
    await main.click(button("新建划转"));
    await main.waitFor(
      "//*[@role='dialog']//*[contains(., '新建资金划转')]",
      "the create dialog",
    );
    await screenshot("money-fund-transfer-create-dialog-dark.png");
  });
});
