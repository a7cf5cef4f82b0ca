// Provider accounts in the real shell against the real server (demo world): the cards are
// filtered and show their level badges from the built assets, an account is created with its
// once-shown temporary password and edited, blocking a demo provider with active orders is
// refused and names them, and the new provider (without orders) is blocked and unblocked.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Providers-E2E-2026';
const cards = '[data-provider-card]';

describe('provider accounts', { timeout: 300000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startAdminWindow({ password, name: 'providers-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => session?.stop());

  // Waits for the cards of the new filter, not the ones still shown from the last.
  const search = async (keyword, expected) => {
    await page.fill('#provider-keyword', keyword);
    await page.press('button', { text: '查询' });
    await eventually(
      () =>
        page.run(
          `const all = [...document.querySelectorAll(arguments[0])];
           return all.length === arguments[2] && all.every((card) => card.getAttribute('aria-label').toUpperCase().includes(arguments[1].toUpperCase()));`,
          cards,
          keyword,
          expected,
        ),
      `${expected} card(s) for ${keyword}`,
    );
  };
  const choose = async (select, option) => {
    await page.press(select);
    await page.press('[role="option"]', { text: option });
  };
  const menuItem = async (menu, number, item) => {
    await page.press(`button[aria-label="${menu} ${number}"]`);
    await page.press('[role="menuitem"]', { text: item });
  };
  const confirmWithReason = async (reason) => {
    await page.fill('#provider-command-reason', reason);
    await page.press('[role="dialog"] button', { text: '确认执行' });
  };
  const onlyCardNumber = () =>
    page.run('return document.querySelector(arguments[0])?.dataset.providerCard ?? null;', cards);

  it('filters the cards, each with its badge served from the built assets', async () => {
    await page.open('#/system-management/service-provider-accounts', cards);
    await eventually(
      () =>
        page.run(
          `const badges = [...document.querySelectorAll('img[data-level-badge]')];
           return badges.length > 0 && badges.every((img) => img.complete && img.naturalWidth === 200);`,
        ),
      'every badge image to load',
    );
    const levels = await page.run(
      'return [...new Set([...document.querySelectorAll("img[data-level-badge]")].map((img) => img.dataset.levelBadge))].sort();',
    );
    assert.deepEqual(levels, ['BRONZE', 'DIAMOND', 'GOLD', 'PLATINUM', 'SILVER']);

    await choose('#provider-account-status', '已禁用');
    await page.press('button', { text: '查询' });
    await eventually(
      () =>
        page.run(
          `const all = [...document.querySelectorAll(arguments[0])];
           return all.length > 0 && all.every((card) => card.dataset.blocked === 'true');`,
          cards,
        ),
      'only blocked cards',
    );
    await page.press('button', { text: '重置' });
    // A demo provider with several orders in hand.
    await search('d200106', 1);
    assert.equal(await onlyCardNumber(), 'D200106');
  });

  it('refuses to block a provider with active orders and names them', async () => {
    await menuItem('账号管理', 'D200106', '禁用账号');
    await confirmWithReason('端到端测试禁用申请');
    const message = await page.run(
      `return new Promise((resolve) => {
         const seek = () => {
           const hit = [...document.querySelectorAll('[data-slot="global-message"]')].find((n) => n.textContent.includes('该打手仍有关联订单'));
           if (hit) resolve(hit.textContent); else setTimeout(seek, 100);
         };
         seek();
       });`,
    );
    assert.match(message, /该打手仍有关联订单 [^，]+、[^，]+，请先完成改派后再禁用账号/);
    assert.equal(await page.run('return document.querySelector(\'[role="dialog"]\') !== null;'), true);
    await page.press('[role="dialog"] button', { text: '取消' });
  });

  it('creates an account, shows the password once, edits, blocks and unblocks it', async () => {
    await page.press('button', { text: '新建账号' });
    await page.fill('#provider-username', 'e2e.provider');
    await page.fill('#provider-create-display-name', '端到端打手');
    await page.press('[role="dialog"] button', { text: '创建账号' });
    assert.equal(await page.toast('打手账号已创建，请立即交付一次性临时密码'), 'success');
    const shown = await eventually(
      () => page.run('return document.querySelector("[data-temporary-password]")?.textContent ?? null;'),
      'the temporary password',
    );
    assert.ok(shown.length >= 8, 'a temporary password is shown');
    assert.match(await page.text('[role="dialog"]'), /登录账号：e2e\.provider/);
    await page.press('[role="dialog"] button', { text: '我已安全记录并交付' });
    await eventually(
      () => page.run('return document.querySelector("[data-temporary-password]") === null;'),
      'the password to go with its dialog',
    );

    await search('端到端打手', 1);
    const number = await onlyCardNumber();
    await menuItem('账号管理', number, '编辑基础资料');
    await eventually(
      () => page.run('return document.querySelector("#provider-edit-display-name")?.value === "端到端打手";'),
      'the loaded profile',
    );
    await page.fill('#provider-edit-display-name', '端到端打手改');
    await page.press('[role="dialog"] button', { text: '保存资料' });
    assert.equal(await page.toast('打手账号资料已更新'), 'success');
    await search('端到端打手改', 1);

    await menuItem('账号管理', number, '禁用账号');
    await confirmWithReason('端到端测试禁用账号');
    assert.equal(await page.toast('账号已禁用并撤销所有会话'), 'success');
    await eventually(
      () => page.run('return document.querySelector(arguments[0])?.dataset.blocked === "true";', cards),
      'the blocked card',
    );

    await menuItem('账号管理', number, '恢复账号');
    await confirmWithReason('端到端测试恢复账号');
    assert.equal(await page.toast('账号已恢复；接单状态仍保持暂停'), 'success');
    await eventually(
      () =>
        page.run(
          `const card = document.querySelector(arguments[0]);
           return card && card.dataset.blocked === undefined && card.querySelector('[data-ribbon]').dataset.ribbon === 'stopped';`,
          cards,
        ),
      'the unblocked card, still paused',
    );
  });
});
