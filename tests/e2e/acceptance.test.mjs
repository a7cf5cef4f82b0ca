// Customer acceptance in the real shell against the real admin API server: the first review
// of a completion submission after previewing its image and its video evidence.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Acceptance-E2E-2026';
const queue = 'table[aria-label="客服待验收列表"]';

describe('customer acceptance', { timeout: 400000 }, () => {
  let session;
  let page;

  before(async () => {
    session = await startAdminWindow({ password, name: 'acceptance-e2e' });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => {
    await session?.stop();
  });

  // The submission numbers in the queue whose evidence is an image and a video.
  const withClip = () =>
    page.run(
      `return [...document.querySelectorAll(arguments[0] + ' tbody tr')]
         .filter((row) => row.textContent.includes('2 个文件'))
         .map((row) => row.querySelector('td .font-mono.text-xs')?.textContent ?? '');`,
      queue,
    );
  const previewShows = (selector, ready) =>
    eventually(
      () =>
        page.run(
          `const dialogs = [...document.querySelectorAll('[role="dialog"]')];
           const media = dialogs.map((d) => d.querySelector(arguments[0])).find(Boolean);
           return media ? (${ready}) : false;`,
          selector,
        ),
      `${selector} in the preview`,
    );

  it('passes a submission after previewing its image and its video', async () => {
    await page.open('#/order-operations/customer-acceptance/pending', `${queue} tbody tr`);
    const waiting = await eventually(async () => {
      const numbers = await withClip();
      return numbers.length > 0 ? numbers : null;
    }, 'a waiting submission with an image and a video');
    const submissionNo = waiting[0];
    await page.run(
      `const row = [...document.querySelectorAll(arguments[0] + ' tbody tr')].find((r) => r.textContent.includes(arguments[1]));
       [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === '查看').click();`,
      queue,
      submissionNo,
    );
    await eventually(
      () => page.run(`return document.querySelector('[role="dialog"]')?.textContent.includes(arguments[0]) ?? false;`, submissionNo),
      'the review dialog',
    );

    // The image: its thumbnail loads a signed link, and the preview shows the picture.
    await eventually(
      () => page.run(`const img = document.querySelector('img[alt="交付凭证缩略图"]'); return img !== null && img.complete && img.naturalWidth > 0;`),
      'the image thumbnail',
    );
    await page.press('button[aria-label="点击预览图片凭证"]');
    await previewShows('img:not([alt="交付凭证缩略图"])', 'media.complete && media.naturalWidth > 0');
    await page.press('button[aria-label="关闭预览"]');
    // The video: the preview plays the clip through its own signed link.
    await page.press('button[aria-label="点击预览视频凭证"]');
    await previewShows('video[controls]', "media.src.startsWith('http')");
    await page.press('button[aria-label="关闭预览"]');

    await page.press('[role="dialog"] button', { text: '完工凭证齐全，战绩清晰有效' });
    await page.press('[role="dialog"] button', { text: '确认通过初验' });
    assert.equal(await page.toast('平台初验已通过，已推进至老板验收'), 'success');
    await eventually(
      () => page.run(`return document.querySelector('[role="dialog"]') === null;`),
      'the dialog to close',
    );
    await eventually(
      async () => !(await page.run(`return document.querySelector(arguments[0])?.textContent.includes(arguments[1]) ?? false;`, queue, submissionNo)),
      'the submission to leave the queue',
    );
  });
});
