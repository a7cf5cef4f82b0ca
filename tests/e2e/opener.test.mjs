// Links that open a new window leave the app: mailto and tel go to the system's handler.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startShell } from './lib/shell.mjs';

// A default mailto handler of our own that records the address it was given.
function fakeMailHandler(root, record) {
  const apps = path.join(root, 'data', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(path.join(root, 'config'), { recursive: true });
  const script = path.join(root, 'handler.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(apps, 'quvo-test-mail.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test mail\nExec=${script} %u\nMimeType=x-scheme-handler/mailto;\n`,
  );
  fs.writeFileSync(
    path.join(root, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/mailto=quvo-test-mail.desktop\n',
  );
}

async function waitForFile(file, ms) {
  for (const deadline = Date.now() + ms; Date.now() < deadline; ) {
    if (fs.existsSync(file) && fs.statSync(file).size > 0) return fs.readFileSync(file, 'utf8');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return null;
}

// A link on top of the page, for a real click through WebDriver.
const addLink = async (id, href) => {
  const link = document.createElement('a');
  link.id = id;
  link.href = href;
  link.target = '_blank';
  link.textContent = id;
  link.style.cssText = 'position:fixed;left:20px;top:20px;z-index:2147483647;padding:20px;background:#fff';
  document.body.append(link);
  return true;
};

// What a page script can do on its own: click() a link, or post to the handler itself.
const scriptTries = async (href) => {
  const link = document.createElement('a');
  link.href = href;
  link.target = '_blank';
  document.body.append(link);
  link.click();
  link.remove();
  return typeof window.webkit?.messageHandlers?.quvoOpenLink;
};

describe('links to other handlers', { timeout: 120000 }, () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quvo-e2e-opener-'));
  const record = path.join(root, 'opened');
  let shell;
  before(async () => {
    fakeMailHandler(root, record);
    shell = await startShell({
      env: {
        XDG_DATA_DIRS: `${path.join(root, 'data')}:/usr/local/share:/usr/share`,
        XDG_CONFIG_DIRS: `${path.join(root, 'config')}:/etc/xdg`,
      },
    });
  });
  after(async () => {
    await shell?.close();
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('hands a mailto link the user clicks to the system handler, and nothing a script does', async () => {
    // The handler lives in a script world of its own: the page cannot even see it.
    assert.deepEqual(await shell.inPage('login', scriptTries, 'mailto:script@quvo.local'), {
      ok: true,
      value: 'undefined',
    });
    const click = async (id, href) => {
      assert.equal((await shell.inPage('login', addLink, id, href)).ok, true);
      const link = await shell.command('POST', '/element', { using: 'css selector', value: `#${id}` });
      await shell.command('POST', `/element/${Object.values(link)[0]}/click`, {});
      await shell.execute('document.getElementById(arguments[0]).remove()', [id]);
    };
    await click('too-long', `mailto:ops@quvo.local?body=${'x'.repeat(3000)}`);
    await click('mail', 'mailto:ops@quvo.local?subject=hi');
    // The script's click and the overlong link came first; only the user's sane link was opened.
    assert.equal(await waitForFile(record, 20000), 'mailto:ops@quvo.local?subject=hi\n');
  });
});
