// The invoke channel's guards, end to end: calls from other origins are refused, and an async
// operation that waits leaves the main thread free.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { eventually } from './lib/eventually.mjs';
import { invokeInPage, startShell } from './lib/shell.mjs';

describe('invoke channel', { timeout: 120000 }, () => {
  let shell;
  let server;
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  before(async () => {
    server = http.createServer((req, res) => {
      if (req.url === '/admin/held') {
        // Answers only once the test lets it.
        held.then(() => res.end('released'));
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>elsewhere</title><body>another origin</body>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    shell = await startShell();
  });
  after(async () => {
    release();
    await shell?.close();
    server?.close();
  });
  const origin = () => `http://127.0.0.1:${server.address().port}`;

  it('refuses a call made from another origin inside the app window', async () => {
    const invokeUrl = (await shell.inPage('main', async () => window.__QUVO_INTERNALS__.invokeUrl)).value;
    await shell.execute(
      `const frame = document.createElement('iframe');
       frame.id = 'elsewhere';
       frame.src = arguments[0];
       document.body.append(frame);`,
      [`${origin()}/`],
    );
    const frame = await shell.command('POST', '/element', { using: 'css selector', value: '#elsewhere' });
    await shell.command('POST', '/frame', { id: frame });
    await eventually(async () => (await shell.execute('return document.body?.textContent')) === 'another origin', 'the other origin in its frame');
    // The frame's own page posts to the channel, as any page may.
    await shell.execute(
      `const form = document.createElement('form');
       form.method = 'POST';
       form.action = arguments[0];
       document.body.append(form);
       form.submit();`,
      [`${invokeUrl}exit_app`],
    );
    const answer = await eventually(async () => {
      const text = await shell.execute('return location.protocol === "quvo:" ? document.body.textContent : null');
      return text;
    }, 'the channel to answer the frame');
    assert.equal(answer, "invoke refused: the calling page is not the app's own");
    await shell.command('POST', '/frame/parent', {});
    await shell.execute("document.getElementById('elsewhere').remove()");
    assert.deepEqual(await shell.invoke('main', 'plugin:app|version'), { ok: true, value: '0.2.4' });
  });

  it('runs an async operation off the main thread', async () => {
    await shell.switchTo('login');
    // A native request whose answer the test holds back; the page starts it and does not wait.
    await shell.execute(
      `const call = ${invokeInPage};
       window.__held = call('plugin:http|fetch', { url: arguments[0] })
         .then(({ rid }) => call('plugin:http|fetch_send', { rid }))
         .then((head) => head.status, (error) => String(error));`,
      [`${origin()}/admin/held`],
    );
    // While it waits, synchronous calls on the main thread still answer.
    for (const cmd of ['plugin:app|version', 'plugin:window|is_visible']) {
      assert.equal((await shell.invoke('login', cmd)).ok, true, cmd);
    }
    release();
    const status = await shell.inPage('login', async () => window.__held);
    assert.deepEqual(status, { ok: true, value: 200 });
  });
});
