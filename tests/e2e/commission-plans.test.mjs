// Commission plans and withdrawals in the real shell against the real server: a new plan is
// created and a provider bound to it; administrator A approves a withdrawal above the
// second-review threshold, A's own 独立复核 is refused with the server's duty message, and B
// (the super administrator) passes it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Commission-E2E-2026';
const plansPage = '#/finance-operations/payments/commission-plans';
const bindingsPage = '#/finance-operations/payments/commission-bindings';
const withdrawalsPage = '#/finance-operations/payments/withdrawals';
const planCode = 'E2E_PLAN-1';
const planName = '端到端佣金方案';

describe('commission plans and withdrawals, end to end', { timeout: 480000 }, () => {
  let session;
  let page;
  let passwords;

  before(async () => {
    session = await startAdminWindow({ password, name: 'commission-e2e' });
    page = session.page;
    passwords = Object.fromEntries(
      fs
        .readFileSync(path.join(session.serverData, 'demo-account-passwords'), 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => line.split(' ')),
    );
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
  const signOut = async () => {
    await page.press('button[aria-label^="打开账号菜单"]');
    await page.press('[role="menuitem"]', { text: '退出登录', prefix: true });
    await page.press('[role="alertdialog"] button', { text: '退出登录', prefix: true });
    await eventually(
      async () => {
        await page.shell.switchTo('login');
        return page.shell.execute(
          'const input = document.querySelector(\'input[aria-label="账号"]\'); return input !== null && !input.disabled && !input.readOnly;',
        );
      },
      'the sign-in window',
      60000,
    );
    // The form is typed into only once its window is shown again.
    await eventually(async () => {
      const reply = await page.shell.invoke('login', 'plugin:window|is_visible', { label: 'login' });
      return reply.ok && reply.value;
    }, 'the sign-in window to show');
  };
  // The row of the withdrawals table holding `number`, as the operator sees it.
  const withdrawalRow = (number) =>
    page.run(
      `const row = [...document.querySelectorAll('table[aria-label="提现审批"] tbody tr')].find((r) => r.textContent.includes(arguments[0]));
       return row ? row.textContent : null;`,
      number,
    );

  it('creates a plan typed in lower case and binds a provider to it', async () => {
    await page.signIn('finance@quvo.local', passwords['finance@quvo.local']);
    await page.open(plansPage, 'table[aria-label="佣金方案"] tbody tr td');
    await page.press('button', { text: '新建方案' });
    await dialogShows('新建佣金方案');
    await page.fill('#commission-plan-code', planCode.toLowerCase());
    await page.fill('#commission-plan-name', planName);
    await page.fill('#commission-plan-rate', '82.5');
    await page.press('[role="dialog"] button', { text: '保存' });
    assert.equal(await page.toast('佣金方案已创建'), 'success');
    await dialogGone();
    await page.fill('#commission-plans-keyword', planName);
    await page.press('button', { text: '查询' });
    await eventually(
      async () => (await page.text('table[aria-label="佣金方案"] tbody'))?.includes(planCode),
      'the new plan with its code in upper case',
    );
    assert.match(await page.text('table[aria-label="佣金方案"] tbody'), /82\.50%/);

    await page.open(bindingsPage, 'table[aria-label="打手佣金绑定"] tbody tr td');
    const provider = await page.run(
      `const row = document.querySelector('table[aria-label="打手佣金绑定"] tbody tr');
       return row.querySelector('td').textContent.trim();`,
    );
    await page.press('table[aria-label="打手佣金绑定"] tbody tr:first-child button[aria-label^="更换 "]');
    await dialogShows('更换打手佣金方案');
    await page.press('[role="dialog"] [role="combobox"][aria-label="启用中的佣金方案"]');
    await page.fill('input[type="search"]', planName);
    await page.press('[role="option"]', { text: planName, prefix: true });
    await page.fill('#commission-binding-reason', '端到端绑定专属方案');
    await page.press('[role="dialog"] button', { text: '保存' });
    assert.equal(await page.toast('打手佣金方案已更新'), 'success');
    await dialogGone();
    await page.fill('#commission-bindings-keyword', provider);
    await page.press('button', { text: '查询' });
    await eventually(
      async () => {
        const text = await page.text('table[aria-label="打手佣金绑定"] tbody');
        return text?.includes(planName) && text.includes(planCode);
      },
      `${provider} on the new plan`,
    );
  });

  let number;
  it('lets A approve a large withdrawal into the second review, and refuses A the second review', async () => {
    await page.open(withdrawalsPage, 'table[aria-label="提现审批"] tbody tr td');
    await page.press('[role="combobox"][aria-label="审批模式"]');
    await page.press('[role="option"]', { text: '人工' });
    await page.press('button', { text: '查询' });
    // A manual withdrawal waiting for its first approval and large enough for a second review:
    // the demo world's largest such ones are above the threshold.
    number = await eventually(
      () =>
        page.run(
          `const rows = [...document.querySelectorAll('table[aria-label="提现审批"] tbody tr')];
           const candidates = rows.filter((r) => [...r.querySelectorAll('button')].some((b) => b.textContent.trim() === '批准' && !b.disabled));
           const amount = (r) => Number(r.querySelectorAll('td')[2].querySelector('span span').textContent.replace(/[¥,]/g, ''));
           candidates.sort((a, b) => amount(b) - amount(a));
           return candidates[0]?.querySelector('td').textContent.trim() ?? null;`,
        ),
      'a withdrawal to approve',
    );
    await page.run(
      `const row = [...document.querySelectorAll('table[aria-label="提现审批"] tbody tr')].find((r) => r.textContent.includes(arguments[0]));
       [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === '批准').click();`,
      number,
    );
    await dialogShows(number);
    await page.press('[role="dialog"] button', { text: '确认' });
    assert.equal(await page.toast('一审已通过；按当前财务规则转交另一位管理员独立复核'), 'success');
    await dialogGone();
    await eventually(async () => (await withdrawalRow(number))?.includes('独立复核'), 'the second review offered');
    await page.run(
      `const row = [...document.querySelectorAll('table[aria-label="提现审批"] tbody tr')].find((r) => r.textContent.includes(arguments[0]));
       [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === '独立复核').click();`,
      number,
    );
    await dialogShows('第一位审批人：赵佳琪');
    await page.press('[role="dialog"] button', { text: '确认' });
    assert.equal(await page.toast('复核需由另一位管理员完成，发起人或上一步审批人不能复核'), 'error');
    // The refusal keeps the dialog open with the withdrawal still waiting.
    assert.equal(await page.run('return document.querySelector(\'[role="dialog"]\') !== null;'), true);
    await page.press('[role="dialog"] button', { text: 'Close' });
    await dialogGone();
  });

  it('lets B pass the second review into payout', async () => {
    // The next sign-in lands where this one leaves the window.
    await page.open('#/home', '[data-todo-key]');
    await signOut();
    await page.signIn('admin@quvo.local', password);
    await page.open(withdrawalsPage, 'table[aria-label="提现审批"] tbody tr td');
    await page.fill('#withdrawals-no', number);
    await page.press('button', { text: '查询' });
    await eventually(async () => (await withdrawalRow(number))?.includes('独立复核'), 'the waiting withdrawal');
    await page.press('table[aria-label="提现审批"] tbody tr button', { text: '独立复核' });
    await dialogShows('提现独立复核');
    await page.press('[role="dialog"] button', { text: '确认' });
    assert.equal(await page.toast('提现已批准并进入打款队列'), 'success');
    await dialogGone();
    await eventually(async () => (await withdrawalRow(number))?.includes('待打款'), 'the withdrawal in payout');
    assert.doesNotMatch(await withdrawalRow(number), /复核 —/);
  });
});
