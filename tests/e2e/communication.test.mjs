// The communication centre in the real shell against the real admin API server: claim a
// waiting support conversation, reply, see the owner's answer arrive live, repair the thread
// after the socket dropped while the owner wrote, close it with a reason, and start a
// one-to-one conversation with an owner by number.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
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

// The system's web browser, as far as the shell can tell: a default handler of http and https
// that records the address it was given.
function fakeBrowser(root, record) {
  const apps = path.join(root, 'data', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(path.join(root, 'config'), { recursive: true });
  const script = path.join(root, 'browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(apps, 'quvo-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
  );
  fs.writeFileSync(
    path.join(root, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=quvo-test-browser.desktop\n' +
      'x-scheme-handler/https=quvo-test-browser.desktop\n',
  );
  return {
    XDG_DATA_DIRS: `${path.join(root, 'data')}:/usr/local/share:/usr/share`,
    XDG_CONFIG_DIRS: `${path.join(root, 'config')}:/etc/xdg`,
  };
}

describe('communication centre', { timeout: 300000 }, () => {
  const handlerRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'quvo-e2e-browser-'));
  const opened = path.join(handlerRoot, 'opened');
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

  // Opens the first conversation of the tab whose thread shows `text`: the one whose preview
  // shows it, else each in turn.
  const openThreadWith = async (tab, text) => {
    const items = '[aria-label="会话队列"] li button';
    await page.open('#/order-operations/communication-center', items);
    await page.press('[role="tab"]', { text: tab });
    await eventually(() => page.run('return document.querySelectorAll(arguments[0]).length > 0;', items), 'the queue');
    const previewed = await page.run(
      `const item = [...document.querySelectorAll(arguments[0])].find((node) => node.textContent.includes(arguments[1]));
       item?.click();
       return item !== undefined;`,
      items,
      text,
    );
    if (previewed) return eventually(() => threadHas(text), text);
    const count = await page.run('return document.querySelectorAll(arguments[0]).length;', items);
    for (let index = 0; index < count; index += 1) {
      await page.run('document.querySelectorAll(arguments[0])[arguments[1]]?.click();', items, index);
      try {
        await eventually(() => threadHas(text), text, 3000);
        return;
      } catch {
        /* the next one */
      }
    }
    throw new Error(`no conversation on ${tab} shows ${text}`);
  };

  before(async () => {
    fs.mkdirSync(screenshotDir, { recursive: true });
    session = await startAdminWindow({
      password,
      name: 'communication-e2e',
      serverArgs: ['--test-control'],
      realtime: true,
      shellEnv: fakeBrowser(handlerRoot, opened),
    });
    page = session.page;
    await page.signIn('admin@quvo.local', password);
  });
  after(async () => {
    await session?.stop();
    fs.rmSync(handlerRoot, { recursive: true, force: true });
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

  it('keeps a long thread at its end when the failed-send banner comes up under it', async () => {
    await openThreadWith('订单', '第 3000 条');
    await eventually(
      () =>
        page.run(
          `const box = document.querySelector(arguments[0] + ' .overflow-y-auto');
           return box !== null && box.scrollHeight - box.scrollTop - box.clientHeight <= 1;`,
          panel,
        ),
      'the long thread at its end',
    );
    // A send the server refuses: the banner takes room from the thread, which stays at its end;
    // giving the message up leaves the composer open again.
    assert.equal((await control({ command: 'mode', mode: 'READ_ONLY' })).ok, true);
    await page.fill('textarea[aria-label="回复消息"]', '这条不会发出。');
    await page.press(`${panel} button[type="submit"]`);
    await eventually(
      () => page.run('return document.body.textContent.includes("原请求重试");'),
      'the failed send',
    );
    const lastInView = () =>
      page.run(
        `const box = document.querySelector(arguments[0] + ' .overflow-y-auto');
         const last = [...box.querySelectorAll('article')].at(-1);
         return last.getBoundingClientRect().bottom <= box.getBoundingClientRect().bottom + 1;`,
        panel,
      );
    await eventually(lastInView, 'the last message above the failed-send banner');
    assert.equal((await control({ command: 'mode', mode: 'ACTIVE' })).ok, true);
    // The page may learn of the mode first and drop the failed send itself.
    await eventually(
      () =>
        page.run(
          `const give = [...document.querySelectorAll(arguments[0] + ' button')].find((b) => b.textContent.trim() === '放弃');
           give?.click();
           return !document.body.textContent.includes('原请求重试');`,
          panel,
        ),
      'the failed send given up',
    );
    await eventually(
      () => page.run('return !document.querySelector(\'textarea[aria-label="回复消息"]\')?.disabled;'),
      'the composer open again',
    );
  });

  it('previews the WebP the project makes and opens a PDF in the system browser', async () => {
    await openThreadWith('订单', '海报无损版');
    const openChip = (name) =>
      page.press(`${panel} article button`, { text: name, prefix: true });
    // The lossless WebP the demo writes itself, decoded whole by the engine.
    await openChip('赛季海报.webp');
    const decoded = await eventually(async () => {
      const result = await session.shell.inPage('main', async () => {
        const image = document.querySelector('[role="dialog"] img[alt="赛季海报.webp"]');
        if (!image) return null;
        await image.decode();
        return [image.naturalWidth, image.naturalHeight];
      });
      return result.ok ? result.value : null;
    }, 'the WebP in the preview');
    assert.deepEqual(decoded, [200, 120]);
    await page.press('button[aria-label="关闭预览"]');

    // Not previewed: the shell hands the signed link to the system's browser.
    await openChip('服务确认单.pdf');
    const link = await eventually(
      () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').trim() : null),
      'the link at the system browser',
    );
    assert.match(link, /^http:\/\/127\.0\.0\.1:\d+\/esports\/v1\/files\/[^/]+\/content\?expires=\d+&signature=/);
    const pdf = await fetch(link);
    assert.equal(pdf.status, 200);
    assert.equal(pdf.headers.get('content-type'), 'application/pdf');
    assert.equal(Buffer.from(await pdf.arrayBuffer()).subarray(0, 5).toString(), '%PDF-');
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
