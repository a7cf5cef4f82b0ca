// The real shell under Xvfb, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startShell } from './lib/shell.mjs';

describe('shell', { timeout: 120000 }, () => {
  let shell;
  before(async () => {
    shell = await startShell();
  });
  after(async () => {
    await shell?.close();
  });

  it('opens login and main from the context with their sizes and visibility', async () => {
    const windows = await shell.windows();
    assert.deepEqual([...windows.keys()].sort(), ['login', 'main']);
    const login = await shell.windowRect('login');
    const main = await shell.windowRect('main');
    assert.deepEqual([login.width, login.height], [440, 616]);
    assert.deepEqual([main.width, main.height], [1400, 860]);

    assert.deepEqual(await shell.invoke('login', 'plugin:window|is_visible'), {
      ok: true,
      value: true,
    });
    assert.deepEqual(await shell.invoke('main', 'plugin:window|is_visible'), {
      ok: true,
      value: false,
    });
    // Asking about the other window by label.
    assert.deepEqual(
      await shell.invoke('login', 'plugin:window|is_visible', {
        label: 'main',
      }),
      {
        ok: true,
        value: false,
      },
    );
  });

  it('keeps the fixed-size login window at its size', async () => {
    await shell.switchTo('login');
    await shell.command('POST', '/window/rect', { width: 900, height: 700 }).catch(() => undefined);
    const rect = await shell.windowRect('login');
    assert.deepEqual([rect.width, rect.height], [440, 616]);
  });

  it("carries the caller's label to the native side and checks it per window", async () => {
    // The capability set does not grant unminimize; the refusal names the caller as the shell saw it.
    for (const label of ['login', 'main']) {
      const refused = await shell.invoke(label, 'plugin:window|unminimize');
      assert.equal(refused.ok, false);
      assert.match(refused.error, new RegExp(`not allowed on window "${label}"`));
    }
    assert.deepEqual(await shell.invoke('main', 'plugin:app|version'), {
      ok: true,
      value: '0.2.4',
    });
    const unknown = await shell.invoke('main', 'read_remembered_login_typo', {});
    assert.deepEqual(unknown, {
      ok: false,
      error: 'Command read_remembered_login_typo not found',
    });
  });

  it('answers hostile calls with a rejection and keeps running', async () => {
    const result = await shell.inPage('main', async () => {
      const shell = window.__QUVO_INTERNALS__;
      // Raw requests: names and bodies a page could send, not only what invoke() would.
      const raw = async (path, body) => {
        const response = await fetch(shell.invokeUrl + path, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Quvo-Invoke-Key': shell.invokeKey },
          body,
        });
        return { status: response.status, kind: response.headers.get('X-Quvo-Reply'), text: await response.text() };
      };
      const url = 'http://127.0.0.1:1/admin/x';
      const cases = [
        ['%FF', '{}'],
        ['plugin%3Ahttp%7C%C3%28', '{}'],
        ['%+f', '{}'],
        ['plugin%3Ahttp%7Cfetch', JSON.stringify({ url, method: 7 })],
        ['plugin%3Ahttp%7Cfetch', JSON.stringify({ url, redirect: {}, credentials: [] })],
        ['plugin%3Ahttp%7Cfetch_send', '{"rid":-1}'],
        ['plugin%3Ahttp%7Cfetch_send', '{"rid":1e300}'],
        ['plugin%3Ahttp%7Cfetch_read_body', '{"rid":1e400}'],
        ['plugin%3Aupdater%7Cinstall', '{"rid":-0.5}'],
        ['plugin%3Aevent%7Clisten', '{"event":"quvo:x","eventId":1e300}'],
        ['plugin%3Awindow%7Cis_visible', '{"label":"\udcff"}'],
      ];
      const replies = [];
      for (const [path, body] of cases) replies.push([path, await raw(path, body)]);
      const version = await raw('plugin%3Aapp%7Cversion', '{}');
      return { replies, version };
    });
    assert.equal(result.ok, true, JSON.stringify(result));
    for (const [path, reply] of result.value.replies) {
      const refused = reply.kind === 'error' || (reply.status >= 400 && reply.status < 500);
      assert.ok(refused, `${path}: ${JSON.stringify(reply)}`);
    }
    const [, notUtf8] = result.value.replies[0];
    assert.deepEqual([notUtf8.kind, JSON.parse(notUtf8.text)], ['error', 'Command \ufffd not found']);
    assert.deepEqual(result.value.version, { status: 200, kind: 'json', text: '"0.2.4"' });
  });

  it('answers calls posted as messages, and refuses malformed or keyless ones', async () => {
    const result = await shell.inPage('main', async () => {
      const shell = window.__QUVO_INTERNALS__;
      const post = async (message) => {
        try {
          return { reply: await shell.postInvoke(message) };
        } catch (error) {
          return { refused: String(error?.message ?? error) };
        }
      };
      const key = shell.invokeKey;
      return {
        version: await post({ cmd: 'plugin:app|version', key, args: '{}' }),
        wrongKey: await post({ cmd: 'exit_app', key: 'x', args: '{}' }),
        noKey: await post({ cmd: 'exit_app', args: '{}' }),
        notACall: await post(5),
        cutName: await post({ cmd: 'exit_app\u0000x', key, args: '{}' }),
        twoLineName: await post({ cmd: 'exit_app\nplugin:app|version', key, args: '{}' }),
        // Straight to the channel, past the bridge: only its one-string form is a call.
        rawObject: await window.webkit.messageHandlers.quvoInvoke
          .postMessage({ cmd: 'plugin:app|version', key, args: '{}' })
          .then((reply) => ({ reply }), (error) => ({ refused: String(error?.message ?? error) })),
        numberArgs: await post({ cmd: 'plugin:app|version', key, args: 7 }),
        arrayArgs: await post({ cmd: 'plugin:app|version', key, args: '[1]' }),
        badArgs: await post({ cmd: 'plugin:http|fetch_send', key, args: '{"rid":1e300}' }),
        unknown: await post({ cmd: '\udcff', key, args: '{}' }),
      };
    });
    assert.equal(result.ok, true, JSON.stringify(result));
    const got = result.value;
    assert.deepEqual(got.version, { reply: [0, '0.2.4'] });
    for (const name of ['wrongKey', 'noKey']) assert.match(got[name].refused, /missing or wrong invoke key/, name);
    for (const name of ['notACall', 'cutName', 'twoLineName', 'numberArgs']) {
      assert.match(got[name].refused ?? '', /invoke refused/, name);
    }
    assert.match(got.rawObject.refused ?? '', /invoke refused: not a call/);
    assert.deepEqual(got.arrayArgs, {
      reply: [1, 'invalid args for command `plugin:app|version`: the arguments are not a JSON object'],
    });
    assert.equal(got.badArgs.reply?.[0], 1, JSON.stringify(got.badArgs));
    // A lone surrogate cannot cross as text: the call is refused, never a crash.
    assert.match(got.unknown.refused ?? '', /invoke refused: not a call/, JSON.stringify(got.unknown));
  });

  it('refuses calls without the invoke key', async () => {
    const result = await shell.inPage('login', async () => {
      const response = await fetch(`${window.__QUVO_INTERNALS__.invokeUrl}exit_app`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
      });
      return { status: response.status, text: await response.text() };
    });
    assert.deepEqual(result, {
      ok: true,
      value: {
        status: 403,
        text: 'invoke refused: missing or wrong invoke key',
      },
    });
  });

  it('delivers events to the listeners present, by target label', async () => {
    const result = await shell.inPage('main', async () => {
      const shell = window.__QUVO_INTERNALS__;
      const call = async (cmd, args) => {
        const response = await fetch(shell.invokeUrl + encodeURIComponent(cmd), {
          method: 'POST',
          headers: {
            'Content-Type': 'application/json',
            'X-Quvo-Invoke-Key': shell.invokeKey,
          },
          body: JSON.stringify(args),
        });
        return response.json();
      };
      const got = new Promise((resolve) => shell.listeners.set(9001, (event) => resolve(event)));
      await call('plugin:event|listen', {
        event: 'quvo:e2e-ping',
        target: 'main',
        eventId: 9001,
      });
      await call('plugin:event|emit_to', {
        target: 'main',
        event: 'quvo:e2e-ping',
        payload: { n: 1 },
      });
      return got;
    });
    assert.deepEqual(result, {
      ok: true,
      value: { event: 'quvo:e2e-ping', id: 9001, payload: { n: 1 } },
    });
  });

  // The sign-in page answers a close request with its own confirmation, so the window stays.
  it('lets a page that listens for close requests keep its window open', async () => {
    const result = await shell.inPage('login', async () => {
      const shell = window.__QUVO_INTERNALS__;
      const call = async (cmd, args) => {
        const response = await fetch(shell.invokeUrl + encodeURIComponent(cmd), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Quvo-Invoke-Key': shell.invokeKey },
          body: JSON.stringify(args),
        });
        return response.json();
      };
      const asked = new Promise((resolve) => shell.listeners.set(9002, (event) => resolve(event.event)));
      await call('plugin:event|listen', { event: 'quvo://close-requested', target: 'login', eventId: 9002 });
      await call('plugin:window|close', {});
      const event = await asked;
      return { event, windows: await call('plugin:window|get_all_windows', {}) };
    });
    assert.deepEqual(result, {
      ok: true,
      value: { event: 'quvo://close-requested', windows: ['login', 'main'] },
    });
  });

  it('ends with status 0 on exit_app', async () => {
    await shell.invoke('login', 'exit_app').catch(() => undefined);
    assert.equal(await shell.exitStatus(), 0);
  });
});

describe('shell with a damaged cookie jar', { timeout: 120000 }, () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quvo-e2e-jar-'));
  const jar = path.join(root, 'com.quvo.admin', 'cookies.json');
  let shell;
  before(async () => {
    fs.mkdirSync(path.dirname(jar), { recursive: true });
    fs.writeFileSync(jar, '{"version":"1","cookies":[]}');
    shell = await startShell({ env: { XDG_DATA_HOME: root } });
  });
  after(async () => {
    await shell?.close();
    fs.rmSync(root, { recursive: true, force: true });
  });

  it('starts, with the damaged file set aside', async () => {
    assert.deepEqual([...(await shell.windows()).keys()].sort(), ['login', 'main']);
    assert.equal(fs.readFileSync(`${jar}.damaged`, 'utf8'), '{"version":"1","cookies":[]}');
    assert.equal(fs.existsSync(jar), false);
  });
});
