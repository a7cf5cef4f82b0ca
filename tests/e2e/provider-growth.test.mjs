// A provider's growth and performance in the real shell against the real server (demo world):
// an operator adjusts a demo provider's growth and finds the entry in "成长记录", previews a
// recalculation, and reads "绩效明细" for all time and games.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Provider-Growth-E2E-2026';
const number = 'D200106';

describe('provider growth', { timeout: 300000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startAdminWindow({ password, name: 'provider-growth-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
    await page.open('#/system-management/service-provider-accounts', '[data-provider-card]');
    await page.fill('#provider-keyword', number);
    await page.press('button', { text: '查询' });
    await eventually(
      () =>
        page.run(
          `const all = [...document.querySelectorAll('[data-provider-card]')];
           return all.length === 1 && all[0].dataset.providerCard === arguments[0];`,
          number,
        ),
      `the card of ${number}`,
    );
  });
  after(async () => session?.stop());

  const open = async (item, title) => {
    await page.press(`button[aria-label="绩效成长 ${number}"]`);
    await page.press('[role="menuitem"]', { text: item });
    await eventually(
      () =>
        page.run(
          'return document.querySelector(`[role="dialog"][aria-label="${arguments[0]}"]`) !== null;',
          title,
        ),
      `the dialog ${title}`,
    );
  };
  const dialogText = () => page.text('[role="dialog"]');
  const close = async (button = '关闭') => {
    await page.press('[role="dialog"] button', { text: button });
    await eventually(
      () => page.run('return document.querySelector(\'[role="dialog"]\') === null;'),
      'the dialog to close',
    );
  };
  const reason = `端到端成长值调整 ${Date.now()}`;

  it('adjusts the growth and shows the entry at the top of the ledger', async () => {
    await open('调整成长值', '调整成长值');
    assert.match(await dialogText(), /当前成长值 \d+，资料 v\d+，提交后写入不可变成长账本/);
    await page.fill('#provider-growth-points', '1e3');
    assert.match(await dialogText(), /成长值必须为 -1000000 至 1000000 之间的非零整数/);
    await page.fill('#provider-growth-points', '88');
    await page.fill('#provider-growth-reason', reason);
    await page.press('[role="dialog"] button', { text: '确认调整' });
    assert.equal(await page.toast('成长值已调整 +88，当前余额'), 'success');
    const balance = Number(
      await page.run(
        `const hit = [...document.querySelectorAll('[data-slot="global-message"]')].find((n) => n.textContent.includes('成长值已调整'));
         return hit.textContent.match(/当前余额 (\\d+)/)[1];`,
      ),
    );
    // The list is read again, so the card shows the new balance.
    await eventually(
      () =>
        page.run(
          'return document.querySelector(`[data-provider-card="${arguments[0]}"]`).textContent.includes(arguments[1]);',
          number,
          balance.toLocaleString('zh-CN'),
        ),
      `the card to show ${balance}`,
    );
    await eventually(
      () => page.run('return document.querySelector(\'[role="dialog"]\') === null;'),
      'the dialog to close',
    );

    await open('成长记录', '成长记录');
    const entry = await eventually(
      () =>
        page.run(
          `const rows = [...document.querySelectorAll('[role="dialog"] [data-growth-event]')];
           const first = rows[0];
           return first && first.textContent.includes(arguments[0]) ? first.textContent : null;`,
          reason,
        ),
      'the new entry first in the ledger',
    );
    assert.match(entry, /\+88/);
    assert.match(entry, /余额 \d+/);
    assert.match(await dialogText(), /共 \d+ 条 · 第 1 \/ \d+ 页/);
    await close();
  });

  it('previews a recalculation against the fresh profile and rule versions', async () => {
    await open('成长值重算', '成长值重算');
    const preview = await eventually(
      () =>
        page.run(
          `const text = document.querySelector('[role="dialog"]')?.textContent ?? '';
           return text.includes('重算差异预览') ? text : null;`,
        ),
      'the recalculation preview',
    );
    assert.match(preview, /资料 v\d+/);
    assert.match(preview, /配置 v\d+/);
    assert.match(preview, /无需重算|执行重算/);
    await close('取消');
  });

  it('reads the performance figures, then again for the chosen range', async () => {
    await open('绩效明细', '绩效明细');
    const figures = await eventually(
      () =>
        page.run(
          `const list = document.querySelector('[role="dialog"] [aria-label="绩效指标"]');
           return list ? list.textContent : null;`,
        ),
      'the performance figures',
    );
    for (const label of [
      '范围内完成订单',
      '范围内拒单',
      '范围内接单超时',
      '范围内售后次数',
      '进行中订单',
      '有效评价',
      '平均评分',
    ])
      assert.ok(figures.includes(label), label);
    assert.match(await dialogText(), /当前结算金额汇总/);
    await page.press('[role="dialog"] button', { text: '查询绩效' });
    assert.equal(
      await page.run(
        `return [...document.querySelectorAll('[data-slot="global-message"]')].some((n) => n.dataset.type === 'error');`,
      ),
      false,
    );
    await close();
  });
});
