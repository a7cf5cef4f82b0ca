#!/usr/bin/env node
// Screen grabs of the communication centre in the real shell against the real admin API server
// (demo world), light and dark: the queue with a thread, the media preview, a failed send, the
// transfer and new-conversation dialogs, and the read-only and disabled modes.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/communication-screens.mjs [--out DIR]'
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';
import { eventually } from './lib/eventually.mjs';

const password = 'Communication-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[communication-screens]', ...parts);
const centre = '#/order-operations/communication-center';
const queueItems = '[aria-label="会话队列"] li button';

const session = await startAdminWindow({
  password,
  name: 'communication-screens',
  serverArgs: ['--test-control'],
  realtime: true,
});
const { page, shell } = session;
const control = (command) =>
  new Promise((resolve, reject) => {
    const socket = net.createConnection(path.join(session.serverData, 'test-control.sock'));
    let text = '';
    socket.on('data', (chunk) => (text += chunk));
    socket.on('end', () => resolve(JSON.parse(text)));
    socket.on('error', reject);
    socket.write(`${JSON.stringify(command)}\n`);
  });
const grab = async (name, appearance) => {
  await delay(800);
  const file = path.join(outDir, `communication-${name}-${appearance}.png`);
  await page.screenshot(file);
  log(file);
};
// Opens the first conversation of the tab whose thread shows `text`.
const openThreadWith = async (tab, text) => {
  await page.press('[role="tab"]', { text: tab });
  await eventually(
    () => page.run('return document.querySelectorAll(arguments[0]).length > 0;', queueItems),
    'the queue',
  );
  const count = await page.run('return document.querySelectorAll(arguments[0]).length;', queueItems);
  for (let index = 0; index < count; index += 1) {
    await page.run('document.querySelectorAll(arguments[0])[arguments[1]]?.click();', queueItems, index);
    try {
      await eventually(
        () =>
          page.run(
            'return document.querySelector(\'[aria-label="会话工作台"]\')?.textContent.includes(arguments[0]) ?? false;',
            text,
          ),
        text,
        3000,
      );
      return true;
    } catch {
      /* the next one */
    }
  }
  return false;
};

try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 860 });
  for (const appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);
    await page.open(centre, queueItems);
    await grab('queue', appearance);

    if (await openThreadWith('订单', '截图已上传')) {
      await grab('media-thread', appearance);
      // Demo messages carry no address of their own: the chip fetches an access link first.
      // The lossless WebP the demo writes itself.
      await page.press('[aria-label="会话工作台"] article button', { text: '赛季海报.webp', prefix: true });
      await eventually(
        () => page.run('return document.querySelector(\'[role="dialog"] img\')?.complete ?? false;'),
        'the preview',
      );
      await grab('preview', appearance);
      await page.press('button[aria-label="关闭预览"]');
    }

    await page.press('[role="tab"]', { text: '客服' });
    await page.press('button[aria-label="新建一对一会话"]');
    await page.fill('#direct-target-no', 'V100004');
    await page.press('[role="dialog"] button', { text: '查询' });
    await eventually(
      () =>
        page.run(
          'return document.querySelector(\'[role="dialog"]\')?.textContent.includes("V100004") ?? false;',
        ),
      'the owner found',
    );
    await grab('new-direct-dialog', appearance);
    await page.press('[role="dialog"] button', { text: '取消' });

    if (await openThreadWith('客服', '结算什么时候到账')) {
      await page.press('[aria-label="会话工作台"] button', { text: '转派' });
      await page.fill('[role="dialog"] textarea', '交接班');
      await grab('transfer-dialog', appearance);
      await page.press('[role="dialog"] button', { text: '取消' });

      // A send while the module turns read-only is refused: the failed send and its banner.
      await page.fill('textarea[aria-label="回复消息"]', '这条消息会被拒绝');
      await control({ command: 'mode', mode: 'READ_ONLY' });
      await page.press('[aria-label="会话工作台"] button[type="submit"]');
      await eventually(
        () => page.run('return document.body.textContent.includes("原请求重试");'),
        'the failed send',
      );
      await grab('failed-send', appearance);
      await page.press('button', { text: '放弃' });
      await page.press('button[aria-label="刷新通讯中心"]');
      await eventually(
        () => page.run('return document.body.textContent.includes("通讯模块当前为只读模式");'),
        'read-only',
      );
      await grab('read-only', appearance);
    }

    await control({ command: 'mode', mode: 'DISABLED' });
    await page.press('button[aria-label="刷新通讯中心"]');
    await eventually(
      () => page.run('return document.body.textContent.includes("后端通讯模块当前为停用状态");'),
      'disabled',
    );
    await grab('disabled', appearance);
    await control({ command: 'mode', mode: 'ACTIVE' });
  }
} finally {
  await session.stop();
}
