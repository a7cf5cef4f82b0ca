import { invoke } from '@/shell/invoke';
import { adminRequest, serverNow, uploadMaterialDirect } from './client';
import { startScriptedServer } from './testing/scripted-server';
import type { ScriptedServer } from './testing/scripted-server';
import type { UploadResponse } from './upload';
import { failureOf } from './testing/failure-of';

vi.mock('@/shell/invoke', () => ({ invoke: vi.fn(), isShell: () => true }));
const invokeMock = vi.mocked(invoke);

let server: ScriptedServer;
let stop: () => void;

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  invokeMock.mockReset();
});

afterEach(() => {
  stop();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const attachmentPath = '/admin/communication-center/v1/attachments';
const file = () => new File([new Uint8Array([0, 1, 2, 255])], '截图 1.png', { type: 'image/png' });

describe('attachment upload through the shell', () => {
  it('hands the raw bytes and the target to the native command and rebuilds the response', async () => {
    server.session.setSession({ token: 'tok', user: {} });
    invokeMock.mockResolvedValue({
      body: JSON.stringify({ data: { attachmentId: 'a-1' } }),
      headers: [
        ['content-type', 'application/json'],
        ['date', 'Tue, 01 Jan 2030 00:00:00 GMT'],
        ['set-cookie', 'a=1'],
        ['set-cookie', 'b=2'],
      ],
      status: 201,
      statusText: 'Created',
    } satisfies UploadResponse);

    const result = await adminRequest(attachmentPath, {
      method: 'POST',
      query: { conversationId: 'c-1' },
      multipartFile: file(),
      timeout: 180_000,
    });
    expect(result).toEqual({ data: { attachmentId: 'a-1' } });

    const [command, body, options] = invokeMock.mock.calls[0] ?? [];
    expect(command).toBe('upload_admin_attachment');
    expect(body).toEqual(new Uint8Array([0, 1, 2, 255]));
    const target = new URL(options?.headers?.['x-quvo-upload-url'] ?? '');
    expect(`${target.origin}${target.pathname}`).toBe(`http://127.0.0.1:10337${attachmentPath}`);
    expect([...target.searchParams]).toEqual([
      ['conversationId', 'c-1'],
      ['filename', '截图 1.png'],
      ['mime', 'image/png'],
    ]);
    expect(options?.headers?.['x-quvo-upload-authorization']).toBe('Bearer tok');
    expect(server.requests).toHaveLength(0);
    expect(serverNow()).toBeGreaterThanOrEqual(Date.parse('2030-01-01T00:00:00Z'));
  });

  it('passes an error status on as its ApiError and gives no body for 204', async () => {
    invokeMock.mockResolvedValueOnce({
      body: JSON.stringify({ error: { code: 'ATTACHMENT_TOO_LARGE', message: '附件过大' } }),
      headers: [['content-type', 'application/json']],
      status: 413,
      statusText: 'Payload Too Large',
    });
    const error = await failureOf(adminRequest(attachmentPath, { method: 'POST', multipartFile: file() }));
    expect(error).toMatchObject({ status: 413, code: 'ATTACHMENT_TOO_LARGE', message: '附件过大' });
    expect(invokeMock.mock.calls[0]?.[2]?.headers?.['x-quvo-upload-authorization']).toBe('');

    invokeMock.mockResolvedValueOnce({ body: 'ignored', headers: [], status: 204, statusText: 'No Content' });
    await expect(
      adminRequest(attachmentPath, { method: 'POST', multipartFile: file() }),
    ).resolves.toBeUndefined();
  });

  it.each([
    ['a body besides the file', { method: 'POST', body: { a: 1 } }],
    ['a method other than POST', { method: 'PUT' }],
  ])('refuses %s', async (_label, options) => {
    const error = await failureOf(adminRequest(attachmentPath, { ...options, multipartFile: file() }));
    expect(error).toMatchObject({
      status: 0,
      code: 'ADMIN_UPLOAD_INVALID',
      message: 'Admin 附件上传参数无效',
    });
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it('turns a command rejection into NETWORK_ERROR and an abort during the upload into REQUEST_ABORTED', async () => {
    invokeMock.mockRejectedValueOnce('附件上传仅允许在主窗口执行');
    expect(
      (await failureOf(adminRequest(attachmentPath, { method: 'POST', multipartFile: file() }))).code,
    ).toBe('NETWORK_ERROR');

    const controller = new AbortController();
    invokeMock.mockImplementationOnce(async () => {
      controller.abort();
      return {
        body: '{"data":{}}',
        headers: [['content-type', 'application/json']],
        status: 201,
        statusText: '',
      };
    });
    const error = await failureOf(
      adminRequest(attachmentPath, { method: 'POST', multipartFile: file(), signal: controller.signal }),
    );
    expect(error.code).toBe('REQUEST_ABORTED');
  });
});

describe('direct material upload', () => {
  it('posts the storage fields in order, then the file, without admin credentials', async () => {
    server.session.setSession({ token: 'tok', user: {} });
    const fetchMock = vi.fn(async (_url: URL, _init: RequestInit) => new Response(null, { status: 204 }));
    vi.stubGlobal('fetch', fetchMock);
    await uploadMaterialDirect('https://storage.example/bucket', { key: 'm/1.png', policy: 'p' }, file());
    const [url, init] = fetchMock.mock.calls[0] ?? [];
    expect(String(url)).toBe('https://storage.example/bucket');
    expect(init?.method).toBe('POST');
    expect(init?.credentials).toBe('omit');
    expect(init?.headers).toBeUndefined();
    const form = init?.body as FormData;
    expect([...form.keys()]).toEqual(['key', 'policy', 'file']);
    expect((form.get('file') as File).name).toBe('截图 1.png');
    expect(server.requests).toHaveLength(0);
  });

  it.each([
    [
      'a URL that does not parse',
      'not a url',
      undefined,
      { status: 0, code: 'UPLOAD_URL_INVALID', message: '素材上传地址无效' },
    ],
    [
      'a scheme other than http or https',
      'ftp://storage.example/x',
      undefined,
      { status: 0, code: 'UPLOAD_URL_INVALID' },
    ],
    [
      'a refusal of the storage',
      'https://storage.example/x',
      () => Promise.resolve(new Response('denied', { status: 403 })),
      { status: 403, code: 'MATERIAL_DIRECT_UPLOAD_FAILED', message: '素材直传失败，请重试' },
    ],
    [
      'an unreachable storage',
      'https://storage.example/x',
      () => Promise.reject(new TypeError('Failed to fetch')),
      { status: 0, code: 'MATERIAL_DIRECT_UPLOAD_FAILED', message: '无法连接素材存储服务' },
    ],
  ])('fails on %s', async (_label, url, reply, expected) => {
    const fetchMock = vi.fn(reply ?? (() => Promise.resolve(new Response(null, { status: 204 }))));
    vi.stubGlobal('fetch', fetchMock);
    expect(await failureOf(uploadMaterialDirect(url, {}, file()))).toMatchObject(expected);
    if (!reply) expect(fetchMock).not.toHaveBeenCalled();
  });
});
