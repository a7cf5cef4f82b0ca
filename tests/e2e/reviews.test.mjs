// Reviews and appeals in the real shell against the real admin API server: hide a review,
// which then offers its restore, and uphold an appeal by changing the rating.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Reviews-E2E-2026';
const listPage = '#/order-operations/reviews/list';
const appealsPage = '#/order-operations/reviews/appeals';

describe('reviews and appeals', { timeout: 300000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startAdminWindow({ password, name: 'reviews-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => {
    await session?.stop();
  });

  const dialogShows = (text) =>
    eventually(
      () => page.run('return document.querySelector(\'[role="dialog"]\')?.textContent.includes(arguments[0]) ?? false;', text),
      `the dialog with ${text}`,
    );
  const dialogGone = () =>
    eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');

  it('hides a visible review, which then offers its restore', async () => {
    const rows = 'table[aria-label="评价列表"] tbody tr';
    await page.open(listPage, `${rows} [data-slot="rating-stars"]`);
    // The first row that can be hidden, marked so it can be found again after the refresh.
    const order = await eventually(
      () =>
        page.run(
          `const row = [...document.querySelectorAll(arguments[0])].find((r) => r.querySelector('button[aria-label="隐藏评价"]'));
           if (!row) return null;
           row.querySelector('button[aria-label="隐藏评价"]').click();
           return row.querySelector('td:first-child').textContent.trim();`,
          rows,
        ),
      'a visible review',
    );
    await dialogShows('列表快照版本');
    await page.fill('#review-command-reason', '评价含有联系方式，先行隐藏核实');
    await page.press('[role="dialog"] button', { text: '确认隐藏评价' });
    assert.equal(await page.toast('评价已隐藏'), 'success');
    await dialogGone();
    await eventually(
      () =>
        page.run(
          `const row = [...document.querySelectorAll(arguments[0])].find((r) => r.querySelector('td:first-child').textContent.trim() === arguments[1]);
           return row ? row.querySelector('button[aria-label="恢复评价"]') !== null && row.textContent.includes('已隐藏') : false;`,
          rows,
          order,
        ),
      'the hidden review with its restore',
    );
  });

  it('upholds the oldest pending appeal by changing the rating', async () => {
    const rows = 'table[aria-label="评价申诉列表"] tbody tr';
    await page.open(appealsPage, `${rows} button[aria-label="处理评价申诉"]`);
    const appealNo = await page.run(
      `return document.querySelector(arguments[0] + ' td:first-child .font-mono').textContent.trim();`,
      rows,
    );
    await page.press(`${rows}:first-child button[aria-label="处理评价申诉"]`);
    await dialogShows(appealNo);
    await page.press('[role="dialog"] [role="combobox"][aria-label="处理结论"]');
    await page.press('[role="option"]', { text: '申诉成立' });
    await dialogShows('实际处理动作');
    await page.press('[role="dialog"] [role="combobox"][aria-label="实际处理动作"]');
    await page.press('[role="option"]', { text: '修改评分' });
    await page.fill('#appeal-rating', '4');
    await page.fill('#appeal-reason', '聊天记录证实老板误选星级，按申诉改为 4 星');
    await page.press('[role="dialog"] button', { text: '提交裁决' });
    assert.equal(await page.toast('申诉已判定成立并执行处理'), 'success');
    await dialogGone();
    await eventually(
      () =>
        page.run(
          `const row = [...document.querySelectorAll(arguments[0])].find((r) => r.textContent.includes(arguments[1]));
           return row ? row.textContent.includes('处理后：4 星') : false;`,
          rows,
          appealNo,
        ),
      'the decided appeal with its result',
    );
  });
});
