// A second launch hands its arguments to the running app and exits 0; the running app stays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const shell = path.join(root, 'build/linux/src/quvo-admin');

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
  const first = spawn(shell, [], { env, stdio: 'ignore' });
  t.after(async () => {
    first.kill('SIGKILL');
    await exited(first);
    rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  });
  const socket = path.join(runtime, 'com.quvo.admin', 'com.quvo.admin-sic.sock');
  await waitFor(() => existsSync(socket) || first.exitCode !== null, 'the running instance');
  assert.equal(first.exitCode, null, 'the first launch is running');

  const second = spawn(shell, ['--quvo-jump-list=open-quotes', 'a|b'], { env, stdio: 'ignore' });
  assert.equal(await exited(second), 0);
  assert.equal(first.exitCode, null, 'the first launch is still running');
});
