#!/usr/bin/env node
// Screen grabs of the order lists in the real shell against the real admin API server (demo
// world), light and dark: all orders, the dispatch queue and the anomaly monitor.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- scripts/lib/with-keyring node tests/e2e/orders-screens.mjs [--out DIR]'
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { repoRoot } from './lib/shell.mjs';
import { startAdminWindow } from './lib/admin-window.mjs';

const password = 'Orders-Screens-2026';
const outArg = process.argv.indexOf('--out');
const outDir = outArg > 0 ? path.resolve(process.argv[outArg + 1]) : path.join(repoRoot, 'build/screenshots');
const log = (...parts) => console.log('[orders-screens]', ...parts);

const pages = [
  ['orders-all', '#/order-operations/orders'],
  ['orders-pending', '#/order-operations/orders/views/pending'],
  ['orders-anomalies', '#/order-operations/orders/views/anomalies'],
];

const session = await startAdminWindow({ password, name: 'orders-screens' });
const { page, shell } = session;
try {
  fs.mkdirSync(outDir, { recursive: true });
  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 860 });
  for (const appearance of ['light', 'dark']) {
    await page.useAppearance(appearance);
    for (const [name, hash] of pages) {
      await page.open(hash, 'table[aria-label="订单列表"] [data-slot="order-status-badge"]');
      // Fonts, avatars and the dictionary labels settle.
      await delay(1000);
      const file = path.join(outDir, `${name}-${appearance}.png`);
      await page.screenshot(file);
      log(file);
    }
  }
} finally {
  await session.stop();
}
