// The catalogue in the real shell against the real admin API server: a game is created,
// given a root and a child attribute (with an uploaded icon and a bound service type) in the
// workbench, enabled, and counted on its card; a type bound on the types page shows in the
// workbench, and a save on a tree another administrator saved meanwhile is refused with the
// server's message and goes through after "刷新属性树".
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Catalog-E2E-2026';
const pngBase64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

describe('catalogue', { timeout: 300000 }, () => {
  let session;
  let page;
  const card = '[data-game-card="e2e-game"]';

  before(async () => {
    session = await startAdminWindow({ password, name: 'catalog-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => session?.stop());

  const findGame = async () => {
    await page.open('#/product-management', '[data-game-card]');
    await page.fill('input[aria-label="搜索游戏名称"]', 'e2e-game');
    await page.press('button', { text: '查询' });
    await eventually(
      () =>
        page.run(
          'return document.querySelectorAll("[data-game-card]").length === 1 && document.querySelector(arguments[0]) !== null;',
          card,
        ),
      'the game card',
    );
  };

  it('creates a disabled game and builds its tree in the workbench', async () => {
    await page.open('#/product-management', '[data-game-card]');
    const pager = await page.text('[data-catalog-pager]');
    assert.match(pager, /共收录 \d{3} 个游戏服务大类/);
    await page.press('button', { text: '新增游戏商品' });
    await page.fill('#game-code', 'E2E-Game');
    await page.fill('#game-name', '端到端测试游戏');
    await page.press('[role="dialog"] button', { text: '确认创建大类' });
    assert.equal(await page.toast('游戏商品已创建，默认处于停用状态'), 'success');

    await findGame();
    await page.press(`${card} button`, { text: '属性结构' });
    await eventually(
      () => page.run('return document.body.textContent.includes("端到端测试游戏 · 属性结构工作台");'),
      'the workbench',
    );
    assert.match(await page.run('return location.hash;'), /#\/product-management\/games\/.+\/attributes/);

    await page.press('button', { text: '新增一级根属性' });
    await page.fill('#node-name', '端到端模式');
    await page.fill('#node-code', 'E2E_Zone');
    await page.press('button', { text: '创建属性' });
    await page.toast('新属性已成功创建');
    await eventually(
      () => page.run('return document.querySelector(\'[data-node-code="e2e_zone"]\') !== null;'),
      'the root row',
    );

    await page.press('button[aria-label="为「端到端模式」添加子属性"]');
    await page.fill('#node-name', '端到端地图');
    await page.fill('#node-code', 'e2e_map');
    await page.run(
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const transfer = new DataTransfer();
       transfer.items.add(new File([bytes], 'icon.png', { type: 'image/png' }));
       const input = document.querySelector('#node-icon');
       input.files = transfer.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));`,
      pngBase64,
    );
    assert.equal(await page.toast('属性图标已上传'), 'success');
    await page.press('[aria-label="绑定服务类型"] input[type="checkbox"]');
    await eventually(
      () => page.run('return document.body.textContent.includes("已绑定 1 个服务类型");'),
      'the bound type',
    );
    await page.press('button', { text: '创建属性' });
    await eventually(
      () => page.run('return document.querySelector(\'[data-node-code="e2e_map"]\') !== null;'),
      'the child row',
    );
    const stats = await page.text('[data-tree-stats]');
    assert.match(stats, /版本: v3/);
    assert.match(stats, /总属性: 2/);
    const child = await page.text('[data-node-code="e2e_map"]');
    assert.match(child, /L2/);
    assert.match(child, /排位上分/);
  });

  it('enables the game, whose card then counts its attributes', async () => {
    await findGame();
    await page.press(`${card} [data-slot="switch"] input`);
    await page.fill('#game-status-reason', '端到端测试上线');
    await page.press('[role="dialog"] button', { text: '确认启用' });
    assert.equal(await page.toast('游戏商品已启用'), 'success');
    await eventually(
      async () => (await page.text(`${card} [data-card-counts]`)) === '0 个服务分类 · 0 种套餐 · 2 项属性',
      'the counts on the card',
    );
    // The refetched card is no longer dimmed and its switch is on.
    await eventually(
      () =>
        page.run(
          `const node = document.querySelector(arguments[0]);
           return !node.classList.contains('opacity-60') && node.querySelector('[data-slot="switch"] input').checked;`,
          card,
        ),
      'the enabled card',
    );
  });

  it('refuses a save on a tree another change moved on, until the tree is refreshed', async () => {
    // Binding a type to the root on the types page moves the tree on; the workbench shows it.
    await page.open('#/product-management/service-types', '[data-service-type="paiwei-shangfen"]');
    await page.press('[data-service-type="paiwei-shangfen"] button', {
      text: '编辑',
    });
    await page.press('[role="dialog"] [role="tab"]', {
      text: '挂载属性节点',
      prefix: true,
    });
    await page.fill('input[aria-label="筛选属性或地图..."]', '端到端模式');
    await eventually(
      () => page.run('return document.querySelector(\'[aria-label="挂载属性节点"] li input\') !== null;'),
      'the root option',
    );
    await page.press('[aria-label="挂载属性节点"] input[type="checkbox"]');
    await page.press('[role="dialog"] button', { text: '保存服务类型资料' });
    await page.toast('服务类型资料已更新');

    await findGame();
    await page.press(`${card} button`, { text: '属性结构' });
    await eventually(async () => /版本: v4/.test(await page.text('[data-tree-stats]')), 'the bound tree');
    assert.match(await page.text('[data-node-code="e2e_zone"]'), /排位上分/);

    // Another administrator saves the tree while this workbench holds version 4.
    const bumped = spawnSync('python3', [
      '-c',
      `import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute("UPDATE games SET attribute_config_version = attribute_config_version + 1 WHERE code = 'e2e-game'"); c.commit()`,
      path.join(session.serverData, 'quvo-admin.sqlite3'),
    ]);
    assert.equal(bumped.status, 0, String(bumped.stderr));
    await page.press('[data-node-code="e2e_zone"] span', {
      text: '端到端模式',
    });
    await page.fill('#node-description', '由端到端测试修改');
    await page.press('button', { text: '保存属性修改' });
    assert.equal(await page.toast('属性树已被其他管理员修改，请刷新属性树后重试'), 'error');

    await page.press('button', { text: '刷新属性树' });
    await eventually(async () => /版本: v5/.test(await page.text('[data-tree-stats]')), 'the refreshed tree');
    await page.press('button', { text: '保存属性修改' });
    assert.equal(await page.toast('属性已成功更新'), 'success');
  });
});
