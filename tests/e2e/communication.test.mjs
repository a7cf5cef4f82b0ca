// The communication centre in the real shell against the real admin API server: claim a
// waiting support conversation, reply, see the owner's answer arrive live, repair the thread
// after the socket dropped while the owner wrote, close it with a reason, and start a
// one-to-one conversation with an owner by number.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { repoRoot } from './lib/shell.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Communication-E2E-2026';
const screenshotDir = process.env.QUVO_E2E_SCREENSHOTS ?? path.join(repoRoot, 'build/screenshots');
const panel = '[aria-label="会话工作台"]';
// A complete 2×2 PNG, so the server's content check passes and reads its size.
const pngBase64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4zwAE/xkgFAAb8gP91pbyKwAAAABJRU5ErkJggg==';

describe('communication centre', { timeout: 300000 }, () => {
  let session;
  let page;
  let conversationId;

  const control = (command) =>
    new Promise((resolve, reject) => {
      const socket = net.createConnection(path.join(session.serverData, 'test-control.sock'));
      let text = '';
      socket.on('data', (chunk) => (text += chunk));
      socket.on('end', () => resolve(JSON.parse(text)));
      socket.on('error', reject);
      socket.write(`${JSON.stringify(command)}\n`);
    });
  const threadHas = (text) =>
    page.run(
      'return document.querySelector(arguments[0])?.textContent.includes(arguments[1]) ?? false;',
      panel,
      text,
    );

  before(async () => {
    fs.mkdirSync(screenshotDir, { recursive: true });
    session = await startAdminWindow({
      password,
      name: 'communication-e2e',
      serverArgs: ['--test-control'],
      realtime: true,
    });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => {
    await session?.stop();
  });

  it('claims a waiting support conversation and replies to it', async () => {
    await page.open('#/order-operations/communication-center', '[aria-label="会话队列"] li button');
    await page.press('[role="tab"]', { text: '客服' });
    await eventually(
      () =>
        page.run(
          `const item = [...document.querySelectorAll('[aria-label="会话队列"] li button')]
             .find((node) => node.textContent.includes('待认领'));
           if (!item) return false;
           item.click();
           return true;`,
        ),
      'a waiting support conversation',
    );
    await page.press(`${panel} button`, { text: '认领' });
    assert.equal(await page.toast('客服会话已认领'), 'success');
    conversationId = await eventually(
      () => page.run('return document.querySelector(\'[aria-label="复制会话编号"]\')?.textContent || null;'),
      'the conversation number',
    );

    const reply = '您好，退款已在处理中。';
    await eventually(
      () => page.run('return !document.querySelector(\'textarea[aria-label="回复消息"]\')?.disabled;'),
      'the composer to open',
    );
    await page.fill('textarea[aria-label="回复消息"]', reply);
    await page.press(`${panel} button[type="submit"]`);
    await eventually(() => threadHas(reply), 'the sent message in the thread');
    assert.equal(
      await page.run(
        'return document.querySelector(\'[role="status"]\')?.textContent.includes("发送失败") ?? false;',
      ),
      false,
    );

    // An image goes up through the shell's native upload, then out with the next message.
    await page.run(
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
       const transfer = new DataTransfer();
       transfer.items.add(new File([bytes], 'e2e-reply.png', { type: 'image/png' }));
       const input = document.querySelector(arguments[1] + ' input[type="file"]');
       input.files = transfer.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));`,
      pngBase64,
      panel,
    );
    await eventually(
      () => page.run('return document.querySelector(\'button[aria-label="删除临时附件 e2e-reply.png"]\') !== null;'),
      'the uploaded attachment in the composer',
    );
    const caption = '截图请查收。';
    await page.fill('textarea[aria-label="回复消息"]', caption);
    await page.press(`${panel} button[type="submit"]`);
    // The thread lists it; opening it fetches a signed link and previews the image in the page.
    await eventually(
      () =>
        page.run(
          `const article = [...document.querySelectorAll(arguments[0] + ' article')].find(
             (node) => node.textContent.includes(arguments[1]));
           const open = [...(article?.querySelectorAll('button') ?? [])].find((node) =>
             node.textContent.includes('e2e-reply.png') || node.getAttribute('aria-label')?.includes('e2e-reply.png'));
           if (!open) return false;
           open.click();
           return true;`,
          panel,
          caption,
        ),
      'the image message in the thread',
    );
    await eventually(
      () =>
        page.run(
          `const image = document.querySelector('[role="dialog"] img[alt="e2e-reply.png"]');
           return image !== null && image.complete && image.naturalWidth === 2;`,
        ),
      'the image in the preview',
    );
    await page.press('button[aria-label="关闭预览"]');
    await page.screenshot(path.join(screenshotDir, 'communication-thread.png'));
  });

  it("shows the owner's answer and closes the conversation with a reason", async () => {
    const connected = () =>
      page.run(
        'return document.querySelector(\'[aria-label="实时活动中心"] button[aria-label="实时通道已连接"]\') !== null;',
      );
    await eventually(connected, 'the connected realtime channel', 60000);
    const answer = '好的，谢谢客服。';
    const sent = await control({
      command: 'counterpart-send',
      conversationId,
      text: answer,
    });
    assert.equal(sent.ok, true, JSON.stringify(sent));
    await eventually(() => threadHas(answer), 'the answer over the realtime channel');

    // Frames sent while the socket is down are lost: the reconnect's catch-up brings them.
    const dropped = await control({ command: 'drop' });
    assert.equal(dropped.ok, true, JSON.stringify(dropped));
    const missed = ['我再补充一下订单号。', '订单号已发到您的邮箱。'];
    for (const text of missed) {
      const result = await control({ command: 'counterpart-send', conversationId, text });
      assert.equal(result.ok, true, JSON.stringify(result));
    }
    await eventually(
      async () => (await threadHas(missed[0])) && (await threadHas(missed[1])),
      'the thread repaired after the reconnect',
      60000,
    );
    await eventually(connected, 'the channel connected again', 60000);

    await page.press(`${panel} button`, { text: '关闭' });
    await page.fill('[role="dialog"] textarea', '用户诉求已处理');
    await page.press('[role="dialog"] button', { text: '确认提交' });
    assert.equal(await page.toast('会话已成功关闭'), 'success');
  });

  it('starts a one-to-one conversation with an owner by number', async () => {
    await page.press('button[aria-label="新建一对一会话"]');
    await page.fill('#direct-target-no', 'v100003');
    await page.press('[role="dialog"] button', { text: '查询' });
    await eventually(
      () =>
        page.run(
          'return document.querySelector(\'[role="dialog"]\')?.textContent.includes("V100003") ?? false;',
        ),
      'the owner found',
    );
    await page.fill('#direct-subject', '账号协助');
    await page.press('[role="dialog"] button', { text: '发起会话' });
    assert.equal(await page.toast('一对一会话已创建'), 'success');
    await eventually(
      () =>
        page.run(
          `const tab = [...document.querySelectorAll('[role="tab"]')].find((node) => node.textContent.trim() === '主动');
           const header = document.querySelector(arguments[0] + ' header')?.textContent ?? '';
           return tab?.getAttribute('aria-selected') === 'true' && header.includes('V100003') && header.includes('主题: 账号协助');`,
          panel,
        ),
      'the new conversation selected on the "主动" tab',
    );
  });
});
