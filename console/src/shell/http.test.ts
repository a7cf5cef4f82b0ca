// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';

const invokeMock = vi.hoisted(() => vi.fn());
vi.mock('./invoke', () => ({ invoke: invokeMock }));

import { SMALL_BODY_BYTES, fetch } from './http';

type Call = [string, unknown, { headers?: Record<string, string>; smallReply?: boolean }?];

function head(status = 200, headers: [string, string][] = []) {
  return { rid: 7, status, statusText: status === 200 ? 'OK' : 'Other', url: 'u', headers };
}

// A native side that answers fetch, fetch_send and then the given body chunks.
function nativeServes(responseHead: ReturnType<typeof head>, chunks: Uint8Array[]) {
  const queue = [...chunks, new Uint8Array(0)];
  invokeMock.mockImplementation((cmd: string) => {
    if (cmd === 'plugin:http|fetch') return Promise.resolve({ rid: 7 });
    if (cmd === 'plugin:http|fetch_send') return Promise.resolve(responseHead);
    if (cmd === 'plugin:http|fetch_read_body') return Promise.resolve(queue.shift());
    return Promise.resolve(null);
  });
}

function sentMeta(): { meta: Record<string, unknown>; body: Uint8Array | null } {
  const [, args, options] = invokeMock.mock.calls.find((c) => c[0] === 'plugin:http|fetch') as Call;
  if (args instanceof Uint8Array) {
    const header = options?.headers?.['x-quvo-fetch'] ?? '';
    return { meta: JSON.parse(decodeURIComponent(header)) as Record<string, unknown>, body: args };
  }
  return { meta: args as Record<string, unknown>, body: null };
}

afterEach(() => invokeMock.mockReset());

describe('native fetch', () => {
  it('streams the body and exposes status, text and every header', async () => {
    nativeServes(
      head(429, [
        ['Date', 'Tue, 15 Dec 2026 20:00:00 GMT'],
        ['X-Request-Id', 'rq-1'],
        ['Retry-After', '5'],
        ['Content-Disposition', 'attachment; filename="a.xlsx"'],
        ['X-QV-Crypto-Version', '1'],
      ]),
      [new TextEncoder().encode('{"a":'), new TextEncoder().encode('1}')],
    );
    const response = await fetch('https://api.example.com/admin/x?b=%2F&a=1');
    expect(response.status).toBe(429);
    expect(response.statusText).toBe('Other');
    expect(response.headers.get('x-request-id')).toBe('rq-1');
    expect(response.headers.get('retry-after')).toBe('5');
    expect(response.headers.get('date')).toBe('Tue, 15 Dec 2026 20:00:00 GMT');
    expect(response.headers.get('content-disposition')).toBe('attachment; filename="a.xlsx"');
    expect(response.headers.get('x-qv-crypto-version')).toBe('1');
    expect(await response.json()).toEqual({ a: 1 });
    expect(sentMeta().meta.url).toBe('https://api.example.com/admin/x?b=%2F&a=1');
  });

  it('stops reading once Content-Length bytes arrived', async () => {
    nativeServes(head(200, [['Content-Length', '6']]), [
      new TextEncoder().encode('abc'),
      new TextEncoder().encode('def'),
    ]);
    const response = await fetch('https://h/admin/len');
    expect(await response.text()).toBe('abcdef');
    const reads = invokeMock.mock.calls.filter((c) => c[0] === 'plugin:http|fetch_read_body');
    expect(reads).toHaveLength(2);
  });

  it.each([
    ['a declared small body', '6', [6], [true]],
    [
      'a large body, until its rest is small',
      String(SMALL_BODY_BYTES + 6),
      [SMALL_BODY_BYTES, 6],
      [false, true],
    ],
    ['a body of unknown length', null, [6], [false, false]],
  ] as const)(
    'reads %s as messages only where it is known to be small',
    async (_case, length, chunks, small) => {
      nativeServes(
        head(200, length === null ? [] : [['Content-Length', length]]),
        chunks.map((size) => new Uint8Array(size)),
      );
      const response = await fetch('https://h/admin/read');
      expect((await response.arrayBuffer()).byteLength).toBe(chunks.reduce((sum, size) => sum + size, 0));
      const reads = invokeMock.mock.calls.filter((c) => c[0] === 'plugin:http|fetch_read_body') as Call[];
      expect(reads.map(([, , options]) => options?.smallReply === true)).toEqual(small);
    },
  );

  it('sends text, bytes and FormData bodies as bytes with their content type', async () => {
    nativeServes(head(), []);
    await fetch('https://h/admin/a', { method: 'post', body: '{"x":"中"}' });
    let sent = sentMeta();
    expect(sent.meta.method).toBe('POST');
    expect(new TextDecoder().decode(sent.body!)).toBe('{"x":"中"}');
    expect(sent.meta.headers).toContainEqual(['content-type', 'text/plain;charset=UTF-8']);

    invokeMock.mockClear();
    await fetch('https://h/admin/b', {
      method: 'PUT',
      body: new Uint8Array([0, 255]),
      headers: { 'Content-Type': 'application/octet-stream', Authorization: 'Bearer t' },
    });
    sent = sentMeta();
    expect([...sent.body!]).toEqual([0, 255]);
    expect(sent.meta.headers).toContainEqual(['authorization', 'Bearer t']);

    invokeMock.mockClear();
    const form = new FormData();
    form.append('conversationId', 'c-1');
    form.append('file', new Blob(['hello'], { type: 'text/plain' }), 'a.txt');
    await fetch('https://h/admin/communication-center/v1/attachments', { method: 'POST', body: form });
    sent = sentMeta();
    const type = (sent.meta.headers as [string, string][]).find(([n]) => n === 'content-type')?.[1] ?? '';
    const boundary = /boundary=(.+)$/.exec(type)?.[1];
    expect(type).toMatch(/^multipart\/form-data; boundary=/);
    const text = new TextDecoder().decode(sent.body!);
    expect(text).toContain(
      `--${boundary}\r\nContent-Disposition: form-data; name="conversationId"\r\n\r\nc-1\r\n`,
    );
    expect(text).toContain('filename="a.txt"');
    expect(text).toContain('hello');
    expect(text.trimEnd().endsWith(`--${boundary}--`)).toBe(true);
  });

  it('an abort cancels the native request and rejects with AbortError', async () => {
    let release: (() => void) | undefined;
    invokeMock.mockImplementation((cmd: string) => {
      if (cmd === 'plugin:http|fetch') return Promise.resolve({ rid: 9 });
      if (cmd === 'plugin:http|fetch_send')
        return new Promise((_, reject) => {
          release = () => reject(new Error('request cancelled'));
        });
      if (cmd === 'plugin:http|fetch_cancel') {
        release?.();
        return Promise.resolve(null);
      }
      return Promise.resolve(null);
    });
    const controller = new AbortController();
    const pending = fetch('https://h/admin/slow', { signal: controller.signal });
    await vi.waitFor(() => expect(release).toBeDefined());
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(invokeMock).toHaveBeenCalledWith('plugin:http|fetch_cancel', { rid: 9 });

    const already = new AbortController();
    already.abort();
    invokeMock.mockClear();
    await expect(fetch('https://h/admin/x', { signal: already.signal })).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it('a native refusal becomes a TypeError, as a failed browser fetch does', async () => {
    invokeMock.mockImplementation((cmd: string) =>
      cmd === 'plugin:http|fetch'
        ? Promise.resolve({ rid: 1 })
        : Promise.reject(new Error('redirect refused: url not allowed on the configured scope')),
    );
    await expect(fetch('https://h/admin/x')).rejects.toBeInstanceOf(TypeError);
  });
});
