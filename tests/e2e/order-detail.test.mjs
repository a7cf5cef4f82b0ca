// The order detail in the real shell against the real admin API server: open the first demo
// order (it carries pictures on its order-form values, progress and notes), reveal a sealed
// value for a stated purpose, preview an image and play and seek a clip through their
// short-lived links.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Order-Detail-E2E-2026';

describe('order detail', { timeout: 300000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startAdminWindow({ password, name: 'order-detail-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => {
    await session?.stop();
  });

  it('opens an order from the list and shows its sections', async () => {
    await page.open('#/order-operations/orders', 'input[placeholder="输入订单编号或标题"]');
    await page.fill('input[placeholder="输入订单编号或标题"]', 'QV10000000');
    await page.press('button', { text: '查询' });
    await page.press('button[aria-label="查看订单 QV10000000 详情"]');
    await eventually(
      () =>
        page.run(
          `return document.querySelector('[data-page="order-detail"]')?.textContent.includes('下单资料') ?? false;`,
        ),
      'the detail page',
    );
    const text = await page.text('[data-page="order-detail"]');
    for (const section of ['商品与服务', '需求明细', '验收与售后摘要', '分成结算预览', '状态流转时间线'])
      assert.ok(text.includes(section), section);
  });

  it('reveals a sensitive value for a stated purpose', async () => {
    await page.press('[data-service-value="contactPhone"] button', {
      text: '查看敏感信息',
    });
    await page.fill('#reveal-purpose', '端到端核对联系人');
    await page.press('[role="dialog"] button', { text: '确认查看' });
    await eventually(
      () =>
        page.run(
          `return /^1\\d{10}$/.test(document.querySelector('[data-revealed-value]')?.textContent.trim() ?? '');`,
        ),
      'the revealed phone number',
    );
    await page.press('[role="dialog"] button', { text: '关闭并清除' });
    await eventually(
      () => page.run(`return document.querySelector('[data-revealed-value]') === null;`),
      'the value forgotten',
    );
  });

  it('previews an image through a signed link', async () => {
    await eventually(
      () =>
        page.run(
          `const img = document.querySelector('[data-slot="image-thumbnail-row"] img');
           return !!img && img.complete && img.naturalWidth === 160;`,
        ),
      'a thumbnail drawn from its signed link',
    );
    await page.press('[data-slot="image-thumbnail-row"] button', {
      text: '查看',
    });
    await eventually(
      () =>
        page.run(
          `const img = document.querySelector('[data-slot="file-preview"] img');
           return !!img && img.complete && img.naturalWidth === 160 && img.src.includes('signature=');`,
        ),
      'the full picture in the preview',
    );
  });

  it('plays and seeks a video through its signed link', async () => {
    await page.press('button[aria-label^="查看业务备注附件 "]:not([aria-label$="原图"])');
    await eventually(
      () =>
        page.run(
          `const video = document.querySelector('[data-slot="file-preview"] video');
           return !!video && video.readyState >= 1 && video.duration > 2;`,
        ),
      'the clip loaded',
    );
    await page.run(
      `const video = document.querySelector('[data-slot="file-preview"] video');
       // Where the seek landed, kept at the event: playing on (or a reload) moves currentTime later.
       window.__seekedAt = null;
       video.addEventListener('seeked', () => (window.__seekedAt = video.currentTime), { once: true });
       video.muted = true;
       video.currentTime = 2;
       video.play().catch(() => undefined);
       return true;`,
    );
    await eventually(
      () =>
        page.run(
          `const video = document.querySelector('[data-slot="file-preview"] video');
           return window.__seekedAt !== null && window.__seekedAt >= 1.9 && !video.error;`,
        ),
      'the clip seeked to 2 s',
    );
  });
});
