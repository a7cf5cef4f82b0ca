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
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > '${record}'\n`, { mode: 0o755 });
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

const clickLink = async (href, target) => {
  const link = document.createElement('a');
  link.href = href;
  if (target) link.target = target;
  link.textContent = 'link';
  document.body.append(link);
  link.click();
  link.remove();
  return true;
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

  it('hands a mailto link that opens a new window to the system handler', async () => {
    await shell.inPage('login', clickLink, 'mailto:ops@quvo.local?subject=hi', '_blank');
    assert.equal(await waitForFile(record, 20000), 'mailto:ops@quvo.local?subject=hi');
  });
});
