// The quote workbench in the real shell against the real admin API server (demo world): a
// custom order is priced, leaves the queue and is priced again from the header, an order whose latest quote expired gets it
// restored as a new version, and another custom request is cancelled.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Quotes-E2E-2026';
const queueRow = 'button[aria-label^="取消订单 "]';

describe('quote workbench', { timeout: 300000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startAdminWindow({ password, name: 'quotes-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
    await page.open('#/order-operations/quotes', queueRow);
  });
  after(async () => session?.stop());

  // The number of the first queued order whose row holds `text` (any row without it).
  const queuedOrder = (text = null) =>
    eventually(
      () =>
        page.run(
          `const rows = [...document.querySelectorAll('tr')].filter((row) => row.querySelector(arguments[0]));
           const row = rows.find((candidate) => arguments[1] === null ? !candidate.textContent.includes('最新报价') : candidate.textContent.includes(arguments[1]));
           return row ? row.querySelector(arguments[0]).getAttribute('aria-label').slice('取消订单 '.length) : null;`,
          queueRow,
          text,
        ),
      `a queued order ${text ?? 'without a quote'}`,
    );
  const leavesQueue = (orderNo) =>
    eventually(
      () =>
        page.run('return document.querySelector(arguments[0]) === null;', `button[aria-label="取消订单 ${orderNo}"]`),
      `${orderNo} to leave the queue`,
    );

  it('prices a custom order, which then waits for its owner', async () => {
    const orderNo = await queuedOrder();
    await page.run(
      `const row = document.querySelector(arguments[0]).closest('tr');
       [...row.querySelectorAll('button')].find((button) => button.textContent.trim() === '报价').click();`,
      `button[aria-label="取消订单 ${orderNo}"]`,
    );
    await page.fill('#quote-amount', '12.345');
    await page.fill('#quote-description', '按赛季任务数量报价');
    await page.press('[role="dialog"] button', { text: '确认提交' });
    assert.equal(await page.toast('请输入 0 或正数、最多两位小数的报价金额'), 'error');
    await page.fill('#quote-amount', '368.5');
    await page.press('[role="dialog"] button', { text: '确认提交' });
    assert.equal(await page.toast('报价操作已提交'), 'success');
    await leavesQueue(orderNo);

    // From the header its price is replaced, the order found by its number in lower case.
    await page.press('button', { text: '重新报价' });
    await page.fill('#quote-order-no', orderNo.toLowerCase());
    await page.press('[role="dialog"] button', { text: '读取订单上下文' });
    await eventually(
      () => page.run('return document.querySelector(\'[role="dialog"]\').textContent.includes(arguments[0] + " · ");', orderNo),
      'the order context',
    );
    assert.equal(await page.run('return document.querySelector("#quote-order-version").readOnly;'), true);
    await page.fill('#quote-amount', '400');
    await page.fill('#quote-description', '老板追加英雄池要求');
    await page.fill('#quote-reason', '老板追加了指定英雄要求');
    await page.press('[role="dialog"] button', { text: '确认提交' });
    assert.equal(await page.toast('报价操作已提交'), 'success');
  });

  it('restores an expired quote as a new version', async () => {
    const orderNo = await queuedOrder('已过期');
    // Pressed until the dialog is open, and a dialog without the current quote says what it
    // shows: this step once timed out on a loaded machine without telling which of the two failed.
    await eventually(async () => {
      if (await page.run('return document.querySelector(\'[role="dialog"]\') !== null;')) return true;
      await page.press(`button[aria-label="恢复订单 ${orderNo} 的历史报价"]`);
      return false;
    }, 'the restore dialog');
    await eventually(
      () => page.run('return document.querySelector(\'[role="dialog"]\')?.textContent.includes("当前报价：") ?? false;'),
      'the current quote',
    ).catch(async (error) => {
      const shown = await page.run('return document.querySelector(\'[role="dialog"]\')?.innerText ?? "no dialog";');
      throw new Error(`${error.message}; the dialog shows: ${String(shown).slice(0, 400)}`);
    });
    await page.fill('#quote-reason', '老板同意按原报价继续');
    await page.press('[role="dialog"] button', { text: '确认提交' });
    assert.equal(await page.toast('已生成新的报价版本'), 'success');
    await leavesQueue(orderNo);
  });

  it('cancels a custom request, closing the order', async () => {
    const orderNo = await queuedOrder();
    await page.press(`button[aria-label="取消订单 ${orderNo}"]`);
    await page.fill('#quote-reason', '老板表示暂不需要该服务');
    await page.press('[role="dialog"] button', { text: '确认提交' });
    assert.equal(await page.toast('报价操作已提交'), 'success');
    await leavesQueue(orderNo);
  });
});
