// A second launch hands its arguments to the running app and exits 0, without loading the
// engine; the running app stays.
import { after, before, describe, it, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { eventually } from './lib/eventually.mjs';
import { startShell } from './lib/shell.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const shellBinary = path.join(root, 'build/linux/src/quvo-admin');

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) resolve(child.exitCode);
    else child.once('exit', (code, signal) => resolve(code ?? signal));
  });
}

async function waitFor(check, what, ms = 30000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('a second launch hands over and exits 0 while the first runs on', async (t) => {
  const home = mkdtempSync(path.join(tmpdir(), 'quvo-e2e-si-'));
  const runtime = path.join(home, 'run');
  mkdirSync(runtime);
  chmodSync(runtime, 0o700);
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  };
  const first = spawn(shellBinary, [], { env, stdio: 'ignore' });
  t.after(async () => {
    first.kill('SIGKILL');
    await exited(first);
    rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  });
  const socket = path.join(runtime, 'com.quvo.admin', 'com.quvo.admin-sic.sock');
  await waitFor(() => existsSync(socket) || first.exitCode !== null, 'the running instance');
  assert.equal(first.exitCode, null, 'the first launch is running');

  // The dynamic loader lists every library the later launch loads: the hand-over ends it before
  // the engine's.
  const second = spawn(shellBinary, ['--quvo-jump-list=open-quotes', 'a|b'], {
    env: { ...env, LD_DEBUG: 'libs' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let loaded = '';
  second.stderr.on('data', (chunk) => (loaded += chunk));
  const read = new Promise((resolve) => second.stderr.once('end', resolve));
  assert.equal(await exited(second), 0);
  await read;
  assert.match(loaded, /libglib-2\.0\.so/, 'the loader reported what it loaded');
  assert.doesNotMatch(loaded, /libwebkit2gtk|libgtk-3|libjavascriptcoregtk/);
  assert.equal(first.exitCode, null, 'the first launch is still running');
});

// A second launch while the app runs brings a window to the front. Minimising needs a window
// manager, so one runs on the test's screen for these cases only.
describe('a second launch raises the running app', { timeout: 180000 }, () => {
  let shell;
  let windowManager;
  let env;

  before(async () => {
    windowManager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    shell = await startShell();
    // The running shell's own environment (see startShell), so the launch finds it.
    env = {
      XDG_RUNTIME_DIR: path.join(shell.dataDir, 'run'),
      ...process.env,
      XDG_DATA_HOME: path.join(shell.dataDir, 'data'),
      XDG_CACHE_HOME: path.join(shell.dataDir, 'cache'),
      ASAN_OPTIONS: 'detect_leaks=0',
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    };
  });
  after(async () => {
    await shell?.close();
    windowManager?.kill('SIGTERM');
    if (windowManager) await exited(windowManager);
  });

  // Window state read from the sign-in page, which stays reachable while windows are hidden.
  const state = async (label, query) => {
    const reply = await shell.invoke('login', `plugin:window|${query}`, { label });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    return reply.value;
  };
  const act = (label, operation) => shell.invoke('login', `plugin:window|${operation}`, { label });
  const secondLaunch = async () => {
    const second = spawn(shellBinary, [], { env, stdio: 'ignore' });
    assert.equal(await exited(second), 0, 'the second launch hands over and ends');
  };

  it('restores, shows and focuses a minimised admin window', async () => {
    // A hidden admin window's start-up leaves it hidden, but one shown before its page has
    // mounted looks reloaded and goes back to sign-in: show it only once it has mounted.
    await eventually(async () => {
      const mounted = await shell.inPage('main', async () => document.getElementById('root')?.childElementCount > 0);
      return mounted.ok && mounted.value;
    }, 'the admin page mounted');
    await act('main', 'show');
    // The window manager may still be starting: ask again until it has minimised the window.
    await eventually(async () => {
      await act('main', 'minimize');
      return state('main', 'is_minimized');
    }, 'the admin window to be minimised');
    await secondLaunch();
    await eventually(async () => !(await state('main', 'is_minimized')), 'the admin window restored');
    assert.equal(await state('main', 'is_visible'), true);
    await eventually(() => state('main', 'is_focused'), 'the admin window focused');
  });

  it('shows and focuses the sign-in window when both windows are hidden', async () => {
    await act('main', 'hide');
    await act('login', 'hide');
    assert.equal(await state('login', 'is_visible'), false);
    await secondLaunch();
    await eventually(() => state('login', 'is_visible'), 'the sign-in window shown');
    await eventually(() => state('login', 'is_focused'), 'the sign-in window focused');
    assert.equal(await state('main', 'is_visible'), false, 'the hidden admin window stays hidden');
  });
});
