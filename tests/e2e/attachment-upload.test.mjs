// The native attachment upload in the real shell: the page's bytes go out as a one-part form
// and the server's whole response comes back; the sign-in window is refused.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { startShell } from './lib/shell.mjs';

// Page-side: the console's call (console/src/shell/invoke.ts) with the upload's headers.
const uploadInPage = async (url, text) => {
  const shell = window.__QUVO_INTERNALS__;
  const response = await fetch(shell.invokeUrl + encodeURIComponent('upload_admin_attachment'), {
    method: 'POST',
    body: new TextEncoder().encode(text),
    cache: 'no-store',
    headers: {
      'Content-Type': 'application/octet-stream',
      'X-Quvo-Invoke-Key': shell.invokeKey,
      'x-quvo-upload-url': url,
      'x-quvo-upload-authorization': 'Bearer e2e',
    },
  });
  return { kind: response.headers.get('X-Quvo-Reply'), value: await response.json() };
};

// Page-side: the console's call for a body over its chunk size (console/src/shell/invoke.ts): the
// call announces the body, which follows in chunks, each sent once the shell took the one before.
const uploadChunkedInPage = async (url, size, chunkBytes) => {
  const shell = window.__QUVO_INTERNALS__;
  const file = new Uint8Array(size);
  for (let i = 0; i < size; ++i) file[i] = (i * 31 + 7) & 0xff;
  const id = crypto.randomUUID();
  const call = fetch(shell.invokeUrl + encodeURIComponent('upload_admin_attachment'), {
    method: 'POST',
    body: new Uint8Array(0),
    cache: 'no-store',
    headers: {
      'Content-Type': 'application/octet-stream',
      'X-Quvo-Invoke-Key': shell.invokeKey,
      'X-Quvo-Body-Id': id,
      'X-Quvo-Body-Length': String(size),
      'x-quvo-upload-url': url,
    },
  });
  // Two chunks in flight, as the console sends them; the statuses in the order sent.
  const chunks = [];
  const send = async (at) => {
    const slot = chunks.push(0) - 1;
    const taken = await fetch(shell.bodyUrl + encodeURIComponent(id), {
      method: 'POST',
      body: file.subarray(at, at + chunkBytes),
      cache: 'no-store',
      headers: {
        'Content-Type': 'application/octet-stream',
        'X-Quvo-Invoke-Key': shell.invokeKey,
        'X-Quvo-Body-Offset': String(at),
      },
    });
    chunks[slot] = taken.status;
    await taken.arrayBuffer();
    return taken.headers.get('X-Quvo-Reply') === 'body';
  };
  const inFlight = [];
  for (let at = 0; at < size; at += chunkBytes) {
    if (inFlight.length === 2 && !(await inFlight.shift())) break;
    inFlight.push(send(at));
  }
  await Promise.all(inFlight);
  const response = await call;
  return { chunks, kind: response.headers.get('X-Quvo-Reply'), value: await response.json() };
};
const CHUNK_BYTES = 8 * 1024 * 1024;
// The shell's upload limit here, so a body the page stops sending is dropped within the test.
const UPLOAD_LIMIT_MS = 6000;

// The unnamed temporary files a process holds open in /tmp (a spooled body is one).
const openTemporaryFiles = (pid) =>
  fs.readdirSync(`/proc/${pid}/fd`).filter((fd) => {
    try {
      const target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      return target.startsWith('/tmp/') && target.endsWith(' (deleted)');
    } catch {
      return false;
    }
  }).length;

describe('attachment upload', { timeout: 120000 }, () => {
  let shell;
  let server;
  const seen = [];
  before(async () => {
    server = http.createServer((req, res) => {
      const chunks = [];
      req.on('data', (chunk) => chunks.push(chunk));
      req.on('end', () => {
        const raw = Buffer.concat(chunks);
        seen.push({ url: req.url, headers: req.headers, raw, body: raw.toString('utf8') });
        res.writeHead(413, 'Too Big', [
          ['Content-Type', 'application/json; charset=utf-8'],
          ['X-Twice', 'a'],
          ['X-Once', 'b'],
          ['X-Twice', 'c'],
        ]);
        res.end('{"error":{"code":"TOO_LARGE","message":"附件过大"}}');
      });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    shell = await startShell({ env: { QUVO_AUTOMATION_UPLOAD_TIME_LIMIT_MS: String(UPLOAD_LIMIT_MS) } });
  });
  after(async () => {
    await shell?.close();
    server?.close();
  });
  const url = () =>
    `http://127.0.0.1:${server.address().port}/admin/communication-center/v1/attachments` +
    '?filename=%E5%9B%BE%22.txt&mime=text/plain';

  it('posts the file from the admin window and hands back the whole response', async () => {
    const result = await shell.inPage('main', uploadInPage, url(), 'hello 世界');
    assert.equal(result.ok, true, result.error);
    assert.equal(result.value.kind, 'json', JSON.stringify(result.value));
    const reply = result.value.value;
    assert.equal(reply.status, 413);
    assert.equal(reply.statusText, 'Payload Too Large');
    assert.equal(reply.body, '{"error":{"code":"TOO_LARGE","message":"附件过大"}}');
    const ours = reply.headers.filter(([name]) => name.startsWith('x-'));
    assert.deepEqual(ours, [
      ['x-twice', 'a'],
      ['x-twice', 'c'],
      ['x-once', 'b'],
    ]);

    assert.equal(seen.length, 1);
    const [request] = seen;
    assert.equal(request.url, '/admin/communication-center/v1/attachments');
    assert.equal(request.headers.authorization, 'Bearer e2e');
    assert.equal(request.headers.accept, 'application/json');
    const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(request.headers['content-type'])?.[1];
    assert.ok(boundary, request.headers['content-type']);
    assert.equal(
      request.body,
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="图%22.txt"\r\n` +
        `Content-Type: text/plain\r\n\r\nhello 世界\r\n--${boundary}--\r\n`,
    );
  });

  it('is refused in the sign-in window before anything is sent', async () => {
    const result = await shell.inPage('login', uploadInPage, url(), 'x');
    assert.equal(result.ok, true, result.error);
    assert.deepEqual(result.value, { kind: 'error', value: '附件上传仅允许在主窗口执行' });
    assert.equal(seen.length, 1);
  });

  it('takes a large body in chunks after the call and sends it whole', async () => {
    const size = CHUNK_BYTES * 2 + 5;
    const result = await shell.inPage('main', uploadChunkedInPage, url(), size, CHUNK_BYTES);
    assert.equal(result.ok, true, result.error);
    assert.deepEqual(result.value.chunks, [200, 200, 200]);
    assert.equal(result.value.kind, 'json', JSON.stringify(result.value));
    assert.equal(result.value.value.status, 413);
    const { raw } = seen.at(-1);
    const start = raw.indexOf('\r\n\r\n') + 4;
    const end = raw.lastIndexOf('\r\n--');
    assert.equal(end - start, size);
    let differing = 0;
    for (let i = 0; i < size; ++i) differing += raw[start + i] !== ((i * 31 + 7) & 0xff);
    assert.equal(differing, 0);
  });

  it('takes no chunk of a call it refuses', async () => {
    const before = seen.length;
    const result = await shell.inPage('login', uploadChunkedInPage, url(), CHUNK_BYTES * 3, CHUNK_BYTES);
    assert.equal(result.ok, true, result.error);
    // The two chunks already in flight are turned away, and no further one is sent.
    assert.deepEqual(result.value, { chunks: [410, 410], kind: 'error', value: '附件上传仅允许在主窗口执行' });
    assert.equal(seen.length, before);
  });

  it('drops a body whose page stops sending, with its spool file, at the upload limit', async () => {
    const pid = Number(fs.readFileSync(`${shell.exitFile}.pid`, 'utf8'));
    const before = openTemporaryFiles(pid);
    const sent = seen.length;
    const stalled = shell.inPage('main', async (url, chunkBytes) => {
      const shell = window.__QUVO_INTERNALS__;
      const id = crypto.randomUUID();
      const call = fetch(shell.invokeUrl + encodeURIComponent('upload_admin_attachment'), {
        method: 'POST',
        body: new Uint8Array(0),
        cache: 'no-store',
        headers: {
          'Content-Type': 'application/octet-stream',
          'X-Quvo-Invoke-Key': shell.invokeKey,
          'X-Quvo-Body-Id': id,
          'X-Quvo-Body-Length': String(chunkBytes * 3),
          'x-quvo-upload-url': url,
        },
      });
      const chunk = (at) =>
        fetch(shell.bodyUrl + encodeURIComponent(id), {
          method: 'POST',
          body: new Uint8Array(chunkBytes),
          cache: 'no-store',
          headers: {
            'Content-Type': 'application/octet-stream',
            'X-Quvo-Invoke-Key': shell.invokeKey,
            'X-Quvo-Body-Offset': String(at),
          },
        });
      // One chunk of three, and then nothing.
      const first = (await chunk(0)).status;
      const response = await call;
      const reply = { kind: response.headers.get('X-Quvo-Reply'), value: await response.json() };
      return { first, reply, late: (await chunk(chunkBytes)).status };
    }, url(), 1024 * 1024);
    // While it waits, the part that came sits in a spool file.
    let spooling = 0;
    for (let i = 0; i < 40 && spooling <= before; ++i) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      spooling = openTemporaryFiles(pid);
    }
    assert.equal(spooling, before + 1);
    const result = await stalled;
    assert.equal(result.ok, true, result.error);
    assert.deepEqual(result.value, {
      first: 200,
      reply: { kind: 'error', value: '附件内容无效或超过 100 MB' },
      late: 410,
    });
    assert.equal(openTemporaryFiles(pid), before);
    assert.equal(seen.length, sent);
  });

  it('lets a chunk that comes before its call wait for it', async () => {
    const result = await shell.inPage('main', async (url) => {
      const shell = window.__QUVO_INTERNALS__;
      const id = crypto.randomUUID();
      const chunk = fetch(shell.bodyUrl + encodeURIComponent(id), {
        method: 'POST',
        body: new TextEncoder().encode('early'),
        cache: 'no-store',
        headers: {
          'Content-Type': 'application/octet-stream',
          'X-Quvo-Invoke-Key': shell.invokeKey,
          'X-Quvo-Body-Offset': '0',
        },
      });
      await new Promise((resolve) => setTimeout(resolve, 300));
      const response = await fetch(shell.invokeUrl + encodeURIComponent('upload_admin_attachment'), {
        method: 'POST',
        body: new Uint8Array(0),
        cache: 'no-store',
        headers: {
          'Content-Type': 'application/octet-stream',
          'X-Quvo-Invoke-Key': shell.invokeKey,
          'X-Quvo-Body-Id': id,
          'X-Quvo-Body-Length': '5',
          'x-quvo-upload-url': url,
        },
      });
      return { chunk: (await chunk).status, kind: response.headers.get('X-Quvo-Reply'), value: await response.json() };
    }, url());
    assert.equal(result.ok, true, result.error);
    assert.equal(result.value.chunk, 200);
    assert.equal(result.value.kind, 'json', JSON.stringify(result.value));
    assert.match(seen.at(-1).body, /\r\n\r\nearly\r\n--/);
  });
});
