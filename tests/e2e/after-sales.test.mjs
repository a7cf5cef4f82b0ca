// After-sales in the real shell against the real admin API server: a partial refund goes from
// acceptance through its preview to a decision that cites the preview's planHash, and then waits
// for the second approval, which the finance approver gives with the same planHash. The demo's
// open cases are on small orders, so the second-approval threshold is lowered first, as finance
// would (it must stay above the ¥100 of automatic withdrawals).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { demoSecrets, startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';
import { shellWindows } from './lib/window-driver.mjs';

const password = 'AfterSales-E2E-2026';
const view = '#/order-operations/after-sales';
const settings = '#/system-management/configuration-domains/management?activeDomain=PAYMENT_SETTLEMENT';
// Above the lowered threshold of ¥101, within every submitted demo order.
const refundYuan = '120.00';
const rows = 'table[aria-label="售后列表"] tbody tr';
const detail = '[role="dialog"][aria-labelledby]';

describe('after-sales, end to end', { timeout: 480000 }, () => {
  let session;
  let page;
  let caseNo;
  let planHash;

  before(async () => {
    session = await startAdminWindow({ password, name: 'after-sales-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => {
    await session?.stop();
  });

  const dialogShows = (text) =>
    eventually(
      () =>
        page.run(
          `return [...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent.includes(arguments[0]));`,
          text,
        ),
      `the dialog with ${text}`,
    );
  const dialogsGone = () =>
    eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialogs to close');
  const filterStatus = async (status) => {
    await page.press('[role="combobox"][aria-label="状态"]');
    await page.press('[role="option"]', { text: status });
  };
  const openCase = async (number) => {
    await eventually(
      () =>
        page.run(
          `const button = document.querySelector('button[aria-label="查看 ' + arguments[0] + ' 详情"]');
           button?.click();
           return button !== null;`,
          number,
        ),
      `the row of ${number}`,
    );
    await dialogShows('售后处理全景轨迹流');
  };

  it('lowers the second-approval threshold to ¥101', async () => {
    await page.open(settings, 'form');
    await page.press('button[aria-expanded]', { text: '高额复核与退款', prefix: true });
    await page.fill('input[aria-label="双人复核金额阈值"]', '101');
    await eventually(
      () => page.run('return document.body.textContent.includes("当前将保存为 10,100 人民币分");'),
      'the exact cents',
    );
    await page.fill('textarea[id^="reason-"]', '端到端售后二审门槛');
    await page.press('form button[type="submit"]', { text: '保存', prefix: true });
    await eventually(
      () => page.run('return document.body.textContent.includes("支付与结算配置已更新");'),
      'the saved threshold',
    );
  });

  it('accepts a submitted case, and the trail gains the acceptance', async () => {
    await page.open(view, rows);
    await filterStatus('已提交');
    caseNo = await eventually(
      () =>
        page.run(
          `const button = document.querySelector('${rows} button[aria-label^="查看 "]');
           return button ? button.getAttribute('aria-label').slice(3, -3) : null;`,
        ),
      'a submitted case',
    );
    await openCase(caseNo);
    await page.press('[role="dialog"] button', { text: '受理认领工单' });
    await dialogShows('受理须知');
    await page.fill('#after-sale-action-text', '已联系老板，开始调查');
    await page.press('[role="dialog"] button', { text: '确定提交' });
    assert.equal(await page.toast('售后处理已提交'), 'success');
    await dialogsGone();

    await page.press('button', { text: '重置' });
    await page.fill('#after-sales-keyword', caseNo);
    await page.press('button', { text: '查询' });
    await openCase(caseNo);
    await dialogShows('节点 · 平台受理');
    const buttons = await page.run(
      `return [...document.querySelectorAll('[role="dialog"] button')].map((b) => b.textContent.trim());`,
    );
    assert.ok(!buttons.includes('受理认领工单'), 'no second acceptance');
  });

  it('previews a partial refund, decides it with the same planHash, and it waits for approval', async () => {
    await page.press('[role="dialog"] button', { text: '发起退款方案决策' });
    await dialogShows('退款预演与结论决策');
    // The order's providers fill the rates at 100 %.
    await eventually(
      () => page.run('return document.querySelector(\'input[aria-label="第 1 项冲正比例"]\') !== null;'),
      'the rates of the order providers',
    );
    await page.fill('#after-sale-refund-amount', refundYuan);
    await page.fill('#after-sale-action-text', '部分服务未交付，按比例退款');
    await page.press('[role="dialog"] button', { text: '生成退款预演' });
    assert.equal(await page.toast('退款预演已生成，资金事实尚未改变'), 'success');
    planHash = await eventually(
      () =>
        page.run(
          `const line = [...document.querySelectorAll('[role="dialog"] span')].find((s) => s.textContent.startsWith('PlanHash: '));
           return line ? line.textContent.slice('PlanHash: '.length) : null;`,
        ),
      'the preview planHash',
    );
    await page.press('[role="dialog"] button', { text: '确定提交' });
    assert.equal(await page.toast('售后处理已提交'), 'success');
    await dialogsGone();

    // The decision fixed the previewed plan, which now waits for the second approval.
    await page.fill('#after-sales-keyword', caseNo);
    await page.press('button', { text: '查询' });
    await openCase(caseNo);
    await dialogShows(`PlanHash: ${planHash}`);
    await dialogShows('等待二次审批');
    await page.press('[role="dialog"] button', { text: '关闭' });
    await dialogsGone();
  });

  it('is approved by the finance approver with the same planHash', async () => {
    const windows = shellWindows(session.shell);
    await windows.signOut();
    const approver = demoSecrets(session.serverData, 'demo-account-passwords')['approver@quvo.local'];
    await windows.signIn('approver@quvo.local', approver);
    await page.open(view, rows);
    await page.fill('#after-sales-keyword', caseNo);
    await page.press('button', { text: '查询' });
    await openCase(caseNo);
    await page.press('[role="dialog"] button', { text: '财务二审审批' });
    await dialogShows('高额退款二次复核');
    await page.fill('#after-sale-approval-hash', planHash);
    await page.fill('#after-sale-action-text', '金额与冲正比例核对无误');
    await page.press('[role="dialog"] button', { text: '确定提交' });
    assert.equal(await page.toast('售后处理已提交'), 'success');
    await dialogsGone();
    await page.fill('#after-sales-keyword', caseNo);
    await page.press('button', { text: '查询' });
    await openCase(caseNo);
    await dialogShows('等待外部退款');
  });
});
