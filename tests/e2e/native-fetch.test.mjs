// Pages reach the admin API through the shell's native HTTP: allow-list first, bytes both
// ways, every response header but Set-Cookie, the cookie jar shared by both windows.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { startShell } from './lib/shell.mjs';

// Page-side: the native fetch protocol as console/src/shell/http.ts speaks it.
const nativeFetchInPage = async (url, method, bodyText, headers) => {
  const shell = window.__QUVO_INTERNALS__;
  const call = async (cmd, args, extraHeaders) => {
    const bytes = args instanceof Uint8Array;
    const response = await fetch(shell.invokeUrl + encodeURIComponent(cmd), {
      method: 'POST',
      headers: {
        'Content-Type': bytes ? 'application/octet-stream' : 'application/json',
        'X-Quvo-Invoke-Key': shell.invokeKey,
        ...extraHeaders,
      },
      body: bytes ? args : JSON.stringify(args),
    });
    const kind = response.headers.get('X-Quvo-Reply');
    if (kind === 'json') return response.json();
    if (kind === 'bytes') return new Uint8Array(await response.arrayBuffer());
    throw kind === 'error' ? await response.json() : new Error(await response.text());
  };
  const meta = { url, method, headers, credentials: 'include', redirect: 'follow' };
  const body = bodyText === null ? null : new TextEncoder().encode(bodyText);
  const { rid } = body
    ? await call('plugin:http|fetch', body, { 'x-quvo-fetch': encodeURIComponent(JSON.stringify(meta)) })
    : await call('plugin:http|fetch', meta);
  const head = await call('plugin:http|fetch_send', { rid });
  const parts = [];
  const lengthHeader = head.headers.find(([n]) => n.toLowerCase() === 'content-length');
  const length = lengthHeader ? Number(lengthHeader[1]) : null;
  let received = 0;
  // The body ends with an empty read, or once Content-Length bytes arrived.
  while (length === null || received < length) {
    const chunk = await call('plugin:http|fetch_read_body', { rid });
    if (chunk.byteLength === 0) break;
    parts.push(chunk);
    received += chunk.byteLength;
  }
  const all = new Uint8Array(parts.reduce((n, p) => n + p.byteLength, 0));
  let offset = 0;
  for (const p of parts) {
    all.set(p, offset);
    offset += p.byteLength;
  }
  return { status: head.status, statusText: head.statusText, headers: head.headers, body: new TextDecoder().decode(all) };
};

describe('native fetch from a page', { timeout: 120000 }, () => {
  let shell;
  let server;
  const seen = [];
  before(async () => {
    server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        seen.push({ method: req.method, url: req.url, cookie: req.headers.cookie ?? '' });
        if (req.url === '/admin/e2e/login') {
          res.setHeader('Set-Cookie', 'refresh=r-1; Path=/admin; Max-Age=600; HttpOnly');
        }
        if (req.url === '/admin/e2e/out') {
          res.writeHead(302, { Location: '/private/x' });
          return res.end();
        }
        res.writeHead(207, 'Multi Status', {
          'X-Request-Id': 'rq-e2e',
          'Retry-After': '9',
          'Content-Disposition': 'attachment; filename="r.xlsx"',
          'X-QV-Crypto-Nonce': 'bm9uY2U=',
        });
        res.end(`${req.method} ${req.url} ${Buffer.concat(chunks).toString()}`);
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    shell = await startShell();
  });
  after(async () => {
    await shell?.close();
    server?.close();
  });

  const url = (p) => `http://127.0.0.1:${server.address().port}${p}`;

  it('sends and receives bytes and exposes every header', async () => {
    const result = await shell.inPage('login', nativeFetchInPage, url('/admin/e2e/echo?q=%2F'), 'POST', '{"中":1}', [
      ['content-type', 'application/json'],
    ]);
    assert.equal(result.ok, true, JSON.stringify(result));
    const { status, statusText, headers, body } = result.value;
    assert.equal(status, 207);
    assert.equal(statusText, 'Multi Status');
    assert.equal(body, 'POST /admin/e2e/echo?q=%2F {"中":1}');
    const names = headers.map(([n]) => n.toLowerCase());
    for (const name of ['date', 'x-request-id', 'retry-after', 'content-disposition', 'x-qv-crypto-nonce']) {
      assert.ok(names.includes(name), `${name} in ${names}`);
    }
  });

  it('refuses URLs and redirect hops outside the allow-list before sending', async () => {
    const before = seen.length;
    const refused = await shell.inPage('main', nativeFetchInPage, url('/private/x'), 'GET', null, []);
    assert.equal(refused.ok, false);
    assert.match(String(refused.error), /not allowed/);
    assert.equal(seen.length, before);
    const hop = await shell.inPage('main', nativeFetchInPage, url('/admin/e2e/out'), 'GET', null, []);
    assert.equal(hop.ok, false);
    assert.match(String(hop.error), /not allowed/);
    assert.equal(seen.length, before + 1, 'the refused hop is never requested');
  });

  it('shares the cookie jar between the two windows and keeps Set-Cookie from pages', async () => {
    const login = await shell.inPage('login', nativeFetchInPage, url('/admin/e2e/login'), 'GET', null, []);
    assert.equal(login.ok, true);
    const names = login.value.headers.map(([n]) => n.toLowerCase());
    assert.ok(!names.includes('set-cookie'), `no Set-Cookie in ${names}`);
    assert.ok(!JSON.stringify(login.value.headers).includes('r-1'), 'the HttpOnly refresh cookie stays native');
    assert.equal((await shell.inPage('main', nativeFetchInPage, url('/admin/e2e/me'), 'GET', null, [])).ok, true);
    assert.equal(seen.at(-1).cookie, 'refresh=r-1');
  });
});
