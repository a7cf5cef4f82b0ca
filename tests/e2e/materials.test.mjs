// The material library in the real shell against the real admin API server: a folder is
// built, a PNG goes from the browser engine straight to the object store as public, the
// server validates it, and it is previewed from its public address, edited, archived and
// restored; the demo world's trailer and sound play in the preview through signed links.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Materials-E2E-2026';
// A complete 2×2 PNG (with its IEND), so validation reads its size.
const pngBase64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4zwAE/xkgFAAb8gP91pbyKwAAAABJRU5ErkJggg==';

describe('material library', { timeout: 300000 }, () => {
  let session;
  let page;
  const title = '端到端上传图';

  before(async () => {
    session = await startAdminWindow({ password, name: 'materials-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => session?.stop());

  const cardMenu = async (name, entry) => {
    await page.press(`button[aria-label="${name} 更多操作"]`);
    await page.press('[role="menuitem"]', { text: entry });
  };

  it('builds a folder, uploads a public PNG, previews, edits, archives and restores it', async () => {
    await page.open('#/product-management/material-library', 'aside[aria-label="素材目录"] button');
    await eventually(() => page.run('return document.querySelectorAll("article").length > 0;'), 'the demo cards');

    await page.press('button[aria-label="新建文件夹"]');
    await page.fill('#folder-name', '端到端目录');
    await page.press('[role="dialog"] button', { text: '确认' });
    assert.equal(await page.toast('文件夹已保存'), 'success');

    await page.press('button', { text: '上传素材' });
    await page.run(
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const transfer = new DataTransfer();
       transfer.items.add(new File([bytes], 'e2e.png', { type: 'image/png' }));
       const input = document.querySelector('[data-testid="material-file-input"]');
       input.files = transfer.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));`,
      pngBase64,
    );
    await eventually(
      () => page.run('return document.querySelector("#upload-title")?.value === "e2e.png";'),
      'the title from the file name',
    );
    await page.fill('#upload-title', title);
    await page.press('[role="dialog"] [role="combobox"][aria-label="所属目录"]');
    await page.press('[role="option"]', { text: '端到端目录' });
    await page.press('[role="dialog"] [data-slot="switch"] input');
    await page.press('[role="dialog"] button', { text: '上传、校验并公开' });
    assert.equal(await page.toast('素材已上传并公开'), 'success');

    // The new asset is selected, so its detail panel shows its public address.
    await eventually(
      () => page.run('return document.body.textContent.includes("素材详情与规格") && document.body.textContent.includes("2 × 2 px");'),
      'the detail panel of the validated PNG',
    );
    const address = await page.run(
      'return [...document.querySelectorAll("code")].map((n) => n.textContent).find((t) => t.includes("/materials/")) ?? null;',
    );
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/materials\/[0-9a-f]+$/);
    const open = await fetch(address);
    assert.equal(open.status, 200);
    assert.equal(open.headers.get('content-type'), 'image/png');

    await page.press('button', { text: '公开预览' });
    await eventually(
      () =>
        page.run(
          `const img = document.querySelector('[role="dialog"] img');
           return img !== null && img.complete && img.naturalWidth === 2;`,
        ),
      'the preview image loaded from the public address',
    );
    await page.run('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
    await page.run(
      'document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));',
    );
    await eventually(() => page.run('return document.querySelector("[role=dialog] img") === null;'), 'the preview to close');

    await page.press('button', { text: '编辑' });
    await page.fill('#edit-title', `${title}（改）`);
    await page.fill('#edit-tags', '端到端，测试, 端到端');
    await page.press('[role="dialog"] button', { text: '保存修改' });
    assert.equal(await page.toast('素材元数据已更新'), 'success');
    await page.press('button[aria-label="关闭详情面板"]');

    await cardMenu(`${title}（改）`, '归档素材');
    assert.equal(await page.toast('素材已归档，30 天内可恢复，过期后由后台清理'), 'success');
    assert.equal((await fetch(address)).status, 404);

    await page.press('[role="combobox"][aria-label="素材状态"]');
    await page.press('[role="option"]', { text: '已归档' });
    await cardMenu(`${title}（改）`, '恢复素材');
    assert.equal(await page.toast('素材已恢复为可用状态'), 'success');
    assert.equal((await fetch(address)).status, 200);
  });

  it('plays the demo trailer and sound in the preview', async () => {
    // Through the home page, so the library starts again on its active assets.
    await page.open('#/home', 'section[aria-label="首页内容区域"]');
    await page.open('#/product-management/material-library', 'button[aria-label="冬季赛宣传短片 更多操作"]');
    for (const [name, media, seconds] of [
      ['冬季赛宣传短片', 'video', 3],
      ['胜利提示音', 'audio', 1],
    ]) {
      await cardMenu(name, '安全预览');
      await eventually(
        () =>
          page.run(
            `const media = document.querySelector('[role="dialog"] ' + arguments[0]);
             return !!media && media.readyState >= 1 && media.duration > arguments[1] && !media.error;`,
            media,
            seconds,
          ),
        `the ${media} loaded`,
      );
      await page.run(
        `const media = document.querySelector('[role="dialog"] ' + arguments[0]);
         media.muted = true;
         media.play().catch(() => undefined);`,
        media,
      );
      await eventually(
        () =>
          page.run(
            `const media = document.querySelector('[role="dialog"] ' + arguments[0]);
             return media.currentTime > 0.3 && !media.error;`,
            media,
          ),
        `the ${media} playing`,
      );
      await page.run(
        'document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));',
      );
      await eventually(
        () => page.run('return document.querySelector(\'[role="dialog"] \' + arguments[0]) === null;', media),
        'the preview to close',
      );
    }
  });
});
