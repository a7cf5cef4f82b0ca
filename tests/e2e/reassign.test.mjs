// The reassignment workbench in the real shell against the real admin API server: decide an
// owner's reassignment request, propose a designated-provider change and force an expired one,
// and approve a collaboration request that the invitee agreed to.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Reassign-E2E-2026';
const page_ = '#/order-operations/orders/views/reassignment-requests';

describe('reassignment requests', { timeout: 400000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startAdminWindow({ password, name: 'reassign-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => {
    await session?.stop();
  });

  const table = (label) => `table[aria-label="${label}"]`;
  const rowCount = (label) => page.run(`return document.querySelectorAll('${table(label)} tbody tr button').length;`);
  const tab = (name) => page.press('[role="tablist"][aria-label="改派请求类型"] [role="tab"]', { text: name });
  const dialogShows = (text) =>
    eventually(
      () => page.run('return document.querySelector(\'[role="dialog"]\')?.textContent.includes(arguments[0]) ?? false;', text),
      `the dialog with ${text}`,
    );
  const dialogGone = () =>
    eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');

  it('approves an owner reassignment request, which leaves the pending queue', async () => {
    await page.open(page_, `${table('老板改派请求列表')} tbody tr`);
    const before = await eventually(async () => {
      const n = await rowCount('老板改派请求列表');
      return n > 0 ? n : null;
    }, 'pending owner requests');
    await page.press(`${table('老板改派请求列表')} tbody tr:first-child button`, { text: '审核' });
    await dialogShows('处理老板改派请求');
    await page.fill('#owner-decision-reason', '老板反馈打手沟通不及时，同意改派');
    await page.press('[role="dialog"] button', { text: '提交结论' });
    assert.equal(await page.toast('改派请求已批准'), 'success');
    await dialogGone();
    await eventually(async () => (await rowCount('老板改派请求列表')) < before, 'the request to leave the queue');
  });

  it('proposes a designated-provider change for an order and forces an expired request', async () => {
    await page.open(page_, '[role="tablist"][aria-label="改派请求类型"]');
    await tab('指定打手更换申请');
    await page.press('[role="combobox"][aria-label="申请状态"]');
    await page.press('[role="option"]', { text: '全部状态' });
    await page.press('button', { text: '查询' });
    // The order of a request waiting for its first dispatch has a designated provider.
    const orderNo = await eventually(
      () =>
        page.run(
          `const row = [...document.querySelectorAll('${table('指定打手更换申请列表')} tbody tr')]
             .find((r) => r.textContent.includes('待老板处理'));
           return row?.querySelector('td:nth-child(2) .font-mono span')?.textContent ?? null;`,
        ),
      'a request awaiting the owner',
    );
    await page.press('button', { text: '发起指定更换' });
    await dialogShows('发起指定打手更换申请');
    await page.fill('#create-change-order-no', orderNo);
    await page.press('[role="dialog"] button', { text: '读取' });
    await dialogShows('老板原指定打手');
    await page.press('#create-change-provider');
    await eventually(
      () =>
        page.run(
          `const option = document.querySelector('[role="option"]:not([aria-disabled="true"])');
           option?.click();
           return option !== null;`,
        ),
      'a candidate to choose',
    );
    await page.fill('#create-change-reason', '原指定打手本周请假，无法按时开始');
    await eventually(
      () => page.run('return document.querySelector(\'[role="dialog"] [role="alert"]\') === null;'),
      'the dialog to accept the request',
    ).catch(async (error) => {
      throw new Error(`${error.message}: ${await page.text('[role="dialog"] [role="alert"]')}`);
    });
    await page.press('[role="dialog"] button', { text: '提交老板确认' });
    assert.equal(await page.toast('已提交老板确认'), 'success');
    await dialogGone();

    // An expired request gets a forced approval.
    await page.press('[role="combobox"][aria-label="申请状态"]');
    await page.press('[role="option"]', { text: '已过期' });
    await page.press('button', { text: '查询' });
    await eventually(
      () =>
        page.run(
          `const rows = [...document.querySelectorAll('${table('指定打手更换申请列表')} tbody tr')];
           return rows.length > 0 && rows.every((r) => r.textContent.includes('已过期'));`,
        ),
      'only expired requests',
    );
    await page.press(`${table('指定打手更换申请列表')} tbody tr:first-child button`, { text: '详情' });
    await dialogShows('客服强制处理');
    await page.fill('#force-reason', '老板超时未响应，客服电话确认可以更换');
    await page.press('[role="dialog"] button', { text: '提交强制处理' });
    assert.equal(await page.toast('更换申请已强制批准'), 'success');
    await dialogGone();
  });

  it('approves a collaboration request that the invitee agreed to', async () => {
    await page.open(page_, '[role="tablist"][aria-label="改派请求类型"]');
    await tab('协作打手申请');
    await eventually(async () => (await rowCount('协作打手申请列表')) > 0, 'requests awaiting review');
    await page.press(`${table('协作打手申请列表')} tbody tr:first-child button`, { text: '审核' });
    await dialogShows('申请后结算比例');
    await dialogShows('合计 100.00%');
    await page.press('[role="dialog"] button', { text: '确认通过' });
    assert.equal(await page.toast('协作打手申请已通过并生效'), 'success');
    await dialogGone();
  });
});
