import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitTo, listen } from './event';
import { BODY_CHUNK_BYTES, invoke, isShell } from './invoke';
import type { PostedCall, RawShellEvent, ShellInternals } from './internals';
import { getCurrentWindow } from './window';

function reply(kind: string | null, body: BodyInit, status = 200): Response {
  const headers = new Headers();
  if (kind) headers.set('X-Quvo-Reply', kind);
  return new Response(body, { status, headers });
}

describe('shell bridge', () => {
  let fetchMock: ReturnType<typeof vi.fn>;
  let shell: ShellInternals;

  beforeEach(() => {
    shell = {
      label: 'login',
      invokeKey: 'k3y',
      invokeUrl: 'quvo://localhost/__quvo__/invoke/',
      listeners: new Map<number, (event: RawShellEvent) => void>(),
    };
    Object.defineProperty(window, '__QUVO_INTERNALS__', { value: shell, configurable: true });
    fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
    window.fetch = fetchMock as unknown as typeof window.fetch;
  });

  afterEach(() => {
    delete window.__QUVO_INTERNALS__;
    vi.unstubAllGlobals();
  });

  it('sends JSON arguments with the key and decodes each kind of reply', async () => {
    fetchMock
      .mockResolvedValueOnce(reply('json', '{"account":"ops"}'))
      .mockResolvedValueOnce(reply('bytes', new Uint8Array([0, 255, 7])))
      .mockResolvedValueOnce(reply('error', '"保存的登录信息仅允许在登录窗口访问"'))
      .mockResolvedValueOnce(reply(null, 'invoke refused: missing or wrong invoke key', 403));

    expect(isShell()).toBe(true);
    await expect(
      invoke('read_remembered_login', { apiBaseUrl: 'https://a', account: 'ops' }),
    ).resolves.toEqual({
      account: 'ops',
    });
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe('quvo://localhost/__quvo__/invoke/read_remembered_login');
    const headers = new Headers(init.headers);
    expect(headers.get('X-Quvo-Invoke-Key')).toBe('k3y');
    expect(headers.get('Content-Type')).toBe('application/json');
    expect(init.body).toBe('{"apiBaseUrl":"https://a","account":"ops"}');

    await expect(invoke('plugin:http|fetch_read_body', { rid: 1 })).resolves.toEqual(
      new Uint8Array([0, 255, 7]),
    );
    await expect(invoke('read_remembered_login', {})).rejects.toBe('保存的登录信息仅允许在登录窗口访问');
    await expect(invoke('exit_app')).rejects.toThrow(
      /refused by the shell: invoke refused: missing or wrong/,
    );
  });

  it('sends a raw byte body as bytes with the caller headers and an escaped command name', async () => {
    fetchMock.mockImplementation(() => Promise.resolve(reply('json', 'null')));
    const file = new Uint8Array(1024).fill(9);
    await invoke('plugin:x|a b', file, { headers: { 'x-quvo-upload-url': 'https://h/admin/x' } });
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toBe('quvo://localhost/__quvo__/invoke/plugin%3Ax%7Ca%20b');
    expect(init.body).toBe(file);
    const headers = new Headers(init.headers);
    expect(headers.get('Content-Type')).toBe('application/octet-stream');
    expect(headers.get('x-quvo-upload-url')).toBe('https://h/admin/x');
  });

  it('sends a large byte body in chunks after the call, and stops once the shell no longer takes it', async () => {
    const bodyUrl = 'quvo://localhost/__quvo__/body/';
    Object.defineProperty(window, '__QUVO_INTERNALS__', { value: { ...shell, bodyUrl }, configurable: true });
    const file = new Uint8Array(BODY_CHUNK_BYTES * 2 + 3);
    let refuseChunks = false;
    fetchMock.mockImplementation((url: string) => {
      if (!url.startsWith(bodyUrl)) {
        return Promise.resolve(
          refuseChunks ? reply('error', '"附件上传仅允许在主窗口执行"') : reply('json', '{"status":201}'),
        );
      }
      return Promise.resolve(
        refuseChunks
          ? reply(null, 'invoke refused: the body is no longer taken', 410)
          : reply('body', 'taken'),
      );
    });
    await expect(
      invoke('upload_admin_attachment', file, { headers: { 'x-quvo-upload-url': 'u' } }),
    ).resolves.toEqual({
      status: 201,
    });
    const calls = fetchMock.mock.calls as [string, RequestInit][];
    expect(calls.map(([url]) => url.startsWith(bodyUrl))).toEqual([false, true, true, true]);
    const [callUrl, callInit] = calls[0] ?? ['', {}];
    expect(callUrl).toBe('quvo://localhost/__quvo__/invoke/upload_admin_attachment');
    expect((callInit.body as Uint8Array).byteLength).toBe(0);
    const callHeaders = new Headers(callInit.headers);
    const id = callHeaders.get('X-Quvo-Body-Id') ?? '';
    expect(id).not.toBe('');
    expect(callHeaders.get('X-Quvo-Body-Length')).toBe(String(file.byteLength));
    expect(callHeaders.get('x-quvo-upload-url')).toBe('u');
    // The chunks are views of the page's own buffer, in order, each to the announced id.
    const chunks = calls.slice(1).map(([url, init]) => {
      expect(url).toBe(bodyUrl + id);
      const chunkHeaders = new Headers(init.headers);
      expect(chunkHeaders.get('X-Quvo-Invoke-Key')).toBe('k3y');
      const chunk = init.body as Uint8Array;
      expect(chunk.buffer).toBe(file.buffer);
      expect(chunkHeaders.get('X-Quvo-Body-Offset')).toBe(String(chunk.byteOffset));
      return [chunk.byteOffset, chunk.byteLength];
    });
    expect(chunks).toEqual([
      [0, BODY_CHUNK_BYTES],
      [BODY_CHUNK_BYTES, BODY_CHUNK_BYTES],
      [BODY_CHUNK_BYTES * 2, 3],
    ]);

    // A refused call takes no chunk: the two in flight are answered "gone" and no other follows.
    fetchMock.mockClear();
    refuseChunks = true;
    const larger = new Uint8Array(BODY_CHUNK_BYTES * 4);
    await expect(invoke('upload_admin_attachment', larger)).rejects.toBe('附件上传仅允许在主窗口执行');
    expect(fetchMock.mock.calls.length).toBe(3);

    // A body of one chunk goes whole with the call.
    fetchMock.mockClear();
    refuseChunks = false;
    const small = file.subarray(0, BODY_CHUNK_BYTES);
    await invoke('upload_admin_attachment', small);
    expect(fetchMock.mock.calls.length).toBe(1);
    expect((fetchMock.mock.calls[0] as [string, RequestInit])[1].body).toBe(small);
  });

  it('holds a listener before registering it, and drops it on unlisten or refusal', async () => {
    fetchMock.mockResolvedValueOnce(reply('json', '1'));
    const seen: unknown[] = [];
    const stop = await listen<{ n: number }>('quvo:ping', (event) => seen.push(event.payload));
    const [, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    const sent = JSON.parse(init.body as string) as { eventId: number; target: string };
    expect(sent.target).toBe('login');
    shell.listeners.get(sent.eventId)?.({ event: 'quvo:ping', id: sent.eventId, payload: { n: 1 } });
    expect(seen).toEqual([{ n: 1 }]);

    fetchMock.mockResolvedValueOnce(reply('json', 'null'));
    stop();
    expect(shell.listeners.has(sent.eventId)).toBe(false);

    fetchMock.mockResolvedValueOnce(
      reply('error', '"invalid args `event` for command `plugin:event|listen`"'),
    );
    await expect(listen('bad name', () => undefined)).rejects.toMatch(/invalid args/);
    expect(shell.listeners.size).toBe(0);

    fetchMock.mockResolvedValueOnce(reply('json', 'null'));
    await emitTo('main', 'quvo:admin-session-established', { token: 't' });
    const [, emitInit] = fetchMock.mock.calls.at(-1) as [string, RequestInit];
    expect(JSON.parse(emitInit.body as string)).toEqual({
      target: 'main',
      event: 'quvo:admin-session-established',
      payload: { token: 't' },
    });
  });

  it('closes after a close request only when no handler prevented it', async () => {
    fetchMock.mockImplementation(() => Promise.resolve(reply('json', 'null')));
    const win = getCurrentWindow();
    let prevent = true;
    await win.onCloseRequested((event) => {
      if (prevent) event.preventDefault();
    });
    const [, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    const { eventId } = JSON.parse(init.body as string) as { eventId: number };
    const deliver = () =>
      shell.listeners.get(eventId)?.({ event: 'quvo://close-requested', id: eventId, payload: null });

    deliver();
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(1));
    prevent = false;
    deliver();
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalledTimes(2));
    const [url, closeInit] = fetchMock.mock.calls[1] as [string, RequestInit];
    expect(url).toMatch(/plugin%3Awindow%7Cclose$/);
    expect(JSON.parse(closeInit.body as string)).toEqual({ label: 'login', force: true });
  });

  it('posts JSON calls as messages when the shell offers the channel, and decodes each reply', async () => {
    const posted: PostedCall[] = [];
    const replies: Array<() => Promise<unknown>> = [
      () => Promise.resolve([0, { account: 'ops' }]),
      () => Promise.resolve([2, 'AP8H']),
      () => Promise.resolve([1, '保存的登录信息仅允许在登录窗口访问']),
      () => Promise.reject(new Error('invoke refused: missing or wrong invoke key')),
      () => Promise.resolve({ unexpected: true }),
    ];
    const postInvoke = (call: PostedCall) => {
      posted.push(call);
      return replies.shift()!();
    };
    Object.defineProperty(window, '__QUVO_INTERNALS__', {
      value: { ...shell, postInvoke },
      configurable: true,
    });

    await expect(invoke('read_remembered_login', { account: 'ops' })).resolves.toEqual({ account: 'ops' });
    expect(posted[0]).toEqual({ cmd: 'read_remembered_login', key: 'k3y', args: '{"account":"ops"}' });
    await expect(invoke('plugin:updater|bytes', { rid: 1 })).resolves.toEqual(new Uint8Array([0, 255, 7]));
    await expect(invoke('read_remembered_login')).rejects.toBe('保存的登录信息仅允许在登录窗口访问');
    expect(posted[2]?.args).toBe('{}');
    await expect(invoke('exit_app')).rejects.toThrow(
      /exit_app refused by the shell: invoke refused: missing or wrong/,
    );
    await expect(invoke('exit_app')).rejects.toThrow(/malformed/);

    // Bytes, calls with headers and the body reads still take the invoke URL.
    fetchMock.mockImplementation(() => Promise.resolve(reply('json', 'null')));
    await invoke('plugin:x|upload', new Uint8Array([1]));
    await invoke('plugin:http|fetch', { url: 'https://a' }, { headers: { 'x-quvo-fetch': '1' } });
    await invoke('plugin:http|fetch_read_body', { rid: 1 });
    expect(fetchMock).toHaveBeenCalledTimes(3);
    expect(posted).toHaveLength(5);
    // A body read the caller knows to be small comes as a message.
    replies.push(() => Promise.resolve([2, 'AP8H']));
    await expect(invoke('plugin:http|fetch_read_body', { rid: 1 }, { smallReply: true })).resolves.toEqual(
      new Uint8Array([0, 255, 7]),
    );
    expect(fetchMock).toHaveBeenCalledTimes(3);
    expect(posted[5]).toEqual({ cmd: 'plugin:http|fetch_read_body', key: 'k3y', args: '{"rid":1}' });
  });

  it('rejects outside the shell', async () => {
    delete window.__QUVO_INTERNALS__;
    expect(isShell()).toBe(false);
    await expect(invoke('exit_app')).rejects.toThrow('desktop shell unavailable: exit_app');
    expect(() => getCurrentWindow()).toThrow(/unavailable/);
  });
});
