// A provider's capabilities in the real shell against the real server (demo world): a PACKAGE
// capability is added from the card's "服务", saved, and shows again when the dialog reopens.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Capabilities-E2E-2026';
const number = 'D200106';
const dialog = '[role="dialog"]';
// A demo service type and one of its enabled packages.
const serviceType = '排位上分';
const packageName = '精选服务套餐 1';

describe('provider capabilities', { timeout: 300000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startAdminWindow({
      password,
      name: 'provider-capabilities-e2e',
    });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => session?.stop());

  const openCapabilities = async () => {
    await page.press(`[data-provider-card="${number}"] button`, {
      text: '服务',
    });
    await eventually(
      () => page.run('return document.querySelector(\'[aria-label="服务与套餐能力"]\') !== null;'),
      'the loaded capabilities',
    );
  };
  const entries = () =>
    page.run('return document.querySelectorAll(\'[role="dialog"] li[aria-label$="项服务能力"]\').length;');
  const choose = async (entry, field, option) => {
    await page.press(`${entry} [role="combobox"][aria-label="${field}"]`);
    await page.press('[role="option"]', { text: option });
    await eventually(
      () =>
        page.run(
          'return document.querySelector(arguments[0])?.textContent.includes(arguments[1]) ?? false;',
          `${entry} [role="combobox"][aria-label="${field}"]`,
          option,
        ),
      `${field} to show ${option}`,
    );
  };
  const entryText = (position) =>
    page.run(
      'return document.querySelector(arguments[0])?.textContent ?? null;',
      `${dialog} li[aria-label="第 ${position} 项服务能力"]`,
    );

  it('adds a PACKAGE capability, saves it and sees it on reopening', async () => {
    await page.open('#/system-management/service-provider-accounts', '[data-provider-card]');
    await page.fill('#provider-keyword', number);
    await page.press('button', { text: '查询' });
    await eventually(
      () =>
        page.run(
          'const all = document.querySelectorAll("[data-provider-card]"); return all.length === 1 && all[0].dataset.providerCard === arguments[0];',
          number,
        ),
      `the card of ${number}`,
    );
    await openCapabilities();
    const before = await entries();
    await page.press(`${dialog} button`, { text: '添加能力' });
    const position = before + 1;
    await eventually(async () => (await entries()) === position, 'the new entry');
    const entry = `${dialog} li[aria-label="第 ${position} 项服务能力"]`;
    await choose(entry, '能力范围', '套餐');
    await choose(entry, '服务类型', serviceType);
    await choose(entry, '指定套餐', packageName);
    await page.press(`${dialog} button`, { text: '保存服务能力' });
    assert.equal(await page.toast('打手服务能力配置已保存'), 'success');
    await eventually(
      () => page.run(`return document.querySelector('${dialog}') === null;`),
      'the dialog to close',
    );

    // A fresh read of the provider, not the cached reply, shows the saved entry.
    await page.run('setTimeout(() => location.reload(), 50);');
    await new Promise((resolve) => setTimeout(resolve, 800));
    await eventually(
      () =>
        page.run(
          `return document.querySelector('section[aria-label="首页内容区域"], [data-provider-card]') !== null;`,
        ),
      'the reloaded window',
      60000,
    );
    await page.open('#/system-management/service-provider-accounts', '[data-provider-card]');
    await page.fill('#provider-keyword', number);
    await page.press('button', { text: '查询' });
    await eventually(
      () => page.run('return document.querySelectorAll("[data-provider-card]").length === 1;'),
      `the card of ${number} again`,
    );
    await openCapabilities();
    assert.equal(await entries(), position);
    const saved = await entryText(position);
    assert.match(saved, /套餐/);
    assert.match(saved, new RegExp(serviceType));
    assert.match(saved, new RegExp(packageName));
  });
});
