// The jump list on Linux: the start-up action waits for `main`, a second launch queues its own
// and tells `main`, and only `main` may read it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { eventually } from './lib/eventually.mjs';
import { buildDir, heardInPage, recordEventsInPage, secondLaunchEnv, startShell } from './lib/shell.mjs';

const pendingCommand = 'get_pending_windows_jump_list_action';
const queuedEvent = 'quvo:windows-jump-list-action-queued';

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) resolve(child.exitCode);
    else child.once('exit', (code, signal) => resolve(code ?? signal));
  });
}

describe('jump list on Linux', { timeout: 120000 }, () => {
  let shell;
  const userAgent = 'Mozilla/5.0 (X11; Linux x86_64) QUVO-E2E';

  before(async () => {
    shell = await startShell({
      args: ['--quvo-jump-list=open-home'],
      env: { QUVO_AUTOMATION_USER_AGENT: userAgent },
    });
  });
  after(async () => {
    await shell?.close();
  });

  it('holds the start-up action for main and refuses the sign-in window', async () => {
    const pending = await shell.invoke('main', pendingCommand);
    assert.deepEqual(pending, { ok: true, value: { id: '1', action: 'open-home' } });
    assert.deepEqual(await shell.invoke('login', pendingCommand), {
      ok: false,
      error: 'Windows 任务栏菜单仅允许在主窗口访问',
    });
  });

  it('takes its user agent from the automation setting', async () => {
    const agent = await shell.inPage('main', async () => navigator.userAgent);
    assert.deepEqual(agent, { ok: true, value: userAgent });
  });

  it('queues a second launch action, tells main, and the launch exits 0', async () => {
    assert.deepEqual(await shell.inPage('main', recordEventsInPage, queuedEvent), { ok: true, value: true });
    const binary = path.join(buildDir(), 'src', 'quvo-admin');
    const second = spawn(binary, ['--quvo-jump-list=open-quotes'], {
      env: secondLaunchEnv(shell),
      stdio: 'ignore',
    });
    assert.equal(await exited(second), 0);
    const expected = { id: '2', action: 'open-quotes' };
    const heard = await eventually(async () => {
      const { value } = await shell.inPage('main', heardInPage);
      return value?.length ? value : undefined;
    }, 'the queued event');
    assert.deepEqual(
      heard.map((entry) => entry.payload),
      [expected],
    );
    assert.deepEqual(await shell.invoke('main', pendingCommand), { ok: true, value: expected });
    assert.deepEqual(await shell.invoke('main', 'acknowledge_windows_jump_list_action', { id: '2' }), {
      ok: true,
      value: true,
    });
    assert.deepEqual(await shell.invoke('main', pendingCommand), { ok: true, value: null });
  });
});
