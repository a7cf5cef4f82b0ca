// "套餐中心" in the real shell against the real admin API server (demo world): the operator
// pages past the first 12 packages, creates a bound package, puts it on sale, gives it an
// order-form field, copies it with that field and deletes the unused copy.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Packages-E2E-2026';

describe('packages', { timeout: 300000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startAdminWindow({ password, name: 'packages-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => session?.stop());

  const cards = () => page.run('return document.querySelectorAll("[data-package]").length;');
  const search = async (keyword, code) => {
    await page.fill('input[aria-label="搜索套餐名称或编码"]', keyword);
    await page.press('button', { text: '查询' });
    await eventually(
      () =>
        page.run(
          'return document.querySelectorAll("[data-package]").length === 1 && document.querySelector(`[data-package="${arguments[0]}"]`) !== null;',
          code,
        ),
      `the card of ${code}`,
    );
  };
  const dialogClosed = () =>
    eventually(() => page.run('return document.querySelector(\'[role="dialog"]\') === null;'), 'the dialog to close');

  it('pages through more than 12 packages', async () => {
    await page.open('#/product-management/packages', '[data-package]');
    assert.match(await page.text('[data-catalog-pager]'), /共 18 个套餐 · 每页 12 条/);
    assert.equal(await cards(), 12);
    await page.press('[data-catalog-pager] button', { text: '下一页' });
    await eventually(async () => (await cards()) === 6, 'the second page');
    assert.match(await page.text('[data-catalog-pager]'), /2 \/ 2/);
  });

  it('creates a bound package off sale and puts it on sale', async () => {
    await page.press('button', { text: '新增套餐' });
    await page.fill('#package-packageCode', 'e2e-pack');
    assert.equal(await page.run('return document.querySelector("#package-packageCode").value;'), 'E2E-PACK');
    await page.fill('#package-name', '端到端套餐');
    await page.fill('#package-priceYuan', '199.5');
    await page.fill('#package-serviceContent', '三局排位');
    await page.fill('#package-deliveryStandard', '三局结束并截图');
    await page.press('[aria-label="适用游戏"] input[type="checkbox"]');
    await eventually(
      () => page.run('return document.querySelector(\'[aria-label="适用游戏"]\').textContent.includes("已选 1 /");'),
      'the bound game',
    );
    await page.press('[data-slot="sheet"] button', { text: '创建套餐' });
    assert.equal(await page.toast('套餐已创建，默认处于下架状态'), 'success');
    await dialogClosed();

    await search('E2E-PACK', 'E2E-PACK');
    const card = await page.text('[data-package="E2E-PACK"]');
    assert.match(card, /¥199\.50/);
    assert.match(card, /v1/);
    await page.press('button[aria-label="重新上架 端到端套餐"]');
    await page.press('[role="dialog"] button', { text: '确认上架' });
    assert.equal(await page.toast('请填写本次上架原因'), 'warning');
    await page.fill('#package-reason', '端到端上架');
    await page.press('[role="dialog"] button', { text: '确认上架' });
    assert.equal(await page.toast('套餐状态已更新'), 'success');
    await eventually(
      () => page.run('return document.querySelector(\'button[aria-label="下架 端到端套餐"]\') !== null;'),
      'the package on sale',
    );
  });

  it('adds an order-form field, copies the package with it and deletes the unused copy', async () => {
    await page.press('button[aria-label="管理下单字段 端到端套餐"]');
    await eventually(() => page.run('return document.body.textContent.includes("暂无下单字段");'), 'the empty list');
    await page.fill('#field-key', 'account');
    await page.fill('#field-label', '游戏账号');
    await page.press('[role="dialog"] button', { text: '添加字段' });
    assert.equal(await page.toast('套餐字段已创建'), 'success');
    await eventually(
      () => page.run('return document.querySelector(\'[data-field-key="account"]\') !== null;'),
      'the new field',
    );
    await page.press('[role="dialog"] button', { text: '关闭' });
    await dialogClosed();

    await page.press('button[aria-label="复制套餐 端到端套餐"]');
    assert.equal(await page.run('return document.querySelector("#package-copy-code").value;'), 'E2E-PACK_COPY');
    assert.equal(await page.run('return document.querySelector("#package-copy-name").value;'), '端到端套餐 副本');
    await page.press('[role="dialog"] button', { text: '确认复制' });
    assert.equal(await page.toast('套餐及自定义字段已复制，新套餐默认下架'), 'success');
    await dialogClosed();

    await search('E2E-PACK_COPY', 'E2E-PACK_COPY');
    await page.press('button[aria-label="管理下单字段 端到端套餐 副本"]');
    await eventually(
      () => page.run('return document.querySelector(\'[data-field-key="account"]\') !== null;'),
      'the copied field',
    );
    await page.press('[role="dialog"] button', { text: '关闭' });
    await dialogClosed();

    await page.press('button[aria-label="删除套餐 端到端套餐 副本"]');
    await page.fill('#package-reason', '端到端测试清理');
    await page.press('[role="dialog"] button', { text: '确认删除' });
    assert.equal(await page.toast('套餐已删除'), 'success');
    await eventually(
      () => page.run('return document.body.textContent.includes("未找到符合条件的套餐");'),
      'the empty result',
    );
  });
});
