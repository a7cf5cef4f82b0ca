// Captures the kit gallery in WebKitGTK (its MiniBrowser driven by WebKitWebDriver), light and
// dark. Needs a display (run under xvfb-run). Usage:
//   node src/dev/capture-gallery-webkit.mjs <gallery url> <output dir> [webdriver port]
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const [url = 'http://127.0.0.1:1437/src/dev/gallery.html', outDir = 'build/screenshots', port = '4445'] =
  process.argv.slice(2);
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
mkdirSync(outDir, { recursive: true });

const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
const base = `http://127.0.0.1:${port}`;
const call = async (method, route, body) => {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}`);
  return json.value;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const shots = [];
let session;
try {
  for (let i = 0; i < 50; i += 1) {
    try {
      await call('GET', '/status');
      break;
    } catch {
      await sleep(100);
    }
  }
  ({ sessionId: session } = await call('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation', '--geometry=1440x1000'] },
      },
    },
  }));
  await call('POST', `/session/${session}/window/rect`, { width: 1440, height: 1000 }).catch(() => undefined);
  const run = (script) => call('POST', `/session/${session}/execute/sync`, { script, args: [] });
  const save = async (name) => {
    const png = await call('GET', `/session/${session}/screenshot`);
    const file = path.join(outDir, `webkit-gallery-${name}.png`);
    writeFileSync(file, Buffer.from(png, 'base64'));
    shots.push(file);
  };
  for (const theme of ['light', 'dark']) {
    await call('POST', `/session/${session}/url`, { url: `${url}?theme=${theme}` });
    for (let i = 0; i < 50; i += 1) {
      if (await run('return !!document.querySelector("[data-gallery-section=table]")')) break;
      await sleep(100);
    }
    await run('return document.fonts.ready.then(() => true)');
    await sleep(300);
    await save(`overview-${theme}`);
    await run('document.querySelector("[aria-label=\\"游戏（多选）\\"]").click(); return true');
    await sleep(300);
    await save(`tree-select-${theme}`);
    await run('document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); return true');
    await run('document.querySelector("[aria-label=\\"处理时间\\"]").click(); return true');
    await sleep(300);
    await save(`date-time-range-${theme}`);
  }
} finally {
  if (session) await call('DELETE', `/session/${session}`).catch(() => undefined);
  driver.kill();
}
console.log(shots.join('\n'));
