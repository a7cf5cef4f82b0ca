import { adminRequest } from './client';
import {
  buildCryptoAdditionalData,
  getEncryptionBootstrap,
  unwrapEncryptedResponse,
  wrapEncryptedRequest,
} from './encryption';
import { HeaderList } from './headers';
import { operationIds } from './operations';
import { CryptoPeer, json, startScriptedServer } from './testing/scripted-server';
import type { OpenedRequest, ScriptedServer, SentRequest } from './testing/scripted-server';
import { failureOf } from './testing/failure-of';
import { deferred, type Deferred } from '@/lib/testing/deferred';

let peer: CryptoPeer;
let server: ScriptedServer;
let stop: () => void;

const listed = operationIds.paymentFundTransferCreate;

beforeAll(async () => {
  peer = await CryptoPeer.create();
});

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.bootstrap = peer.bootstrap([listed, operationIds.ordersGet]);
});

afterEach(() => {
  stop();
  vi.restoreAllMocks();
});

/** Answers every request as the server would: opens it and seals the given reply. */
function answerEncrypted(
  operationId: string,
  reply: (opened: OpenedRequest, request: SentRequest) => Promise<Response>,
): OpenedRequest[] {
  const seen: OpenedRequest[] = [];
  server.handle(async (request) => {
    const opened = await peer.open(request, operationId);
    seen.push(opened);
    return reply(opened, request);
  });
  return seen;
}

describe('encrypted requests', () => {
  it('binds a body-less GET with a tag over empty lines for missing authorisation and key', async () => {
    const seen = answerEncrypted(operationIds.ordersGet, (opened) =>
      peer.seal(opened, 200, {
        body: JSON.stringify({ data: { id: 'o-1' } }),
        contentType: 'application/json',
      }),
    );
    await expect(
      adminRequest(`/esports/v1/orders/o-1`, {
        operationId: operationIds.ordersGet,
        query: { view: 'full' },
      }),
    ).resolves.toEqual({ data: { id: 'o-1' } });
    const [sent] = server.requests;
    expect(sent?.body).toBeUndefined();
    expect(sent?.header('Content-Type')).toBeUndefined();
    expect(sent?.headers.map(([name]) => name)).toEqual([
      'Accept',
      'X-QV-Crypto-Version',
      'X-QV-Crypto-Key-Id',
      'X-QV-Crypto-Request-Id',
      'X-QV-Crypto-Timestamp',
      'X-QV-Crypto-Encrypted-Key',
      'X-QV-Crypto-Nonce',
      'X-QV-Crypto-Request-Tag',
    ]);
    expect(sent?.header('X-QV-Crypto-Request-Tag')).toMatch(/^[A-Za-z0-9_-]{22}$/);
    // The server recomputed the tag from these lines; the last two are empty.
    expect(seen[0]?.additionalLines.slice(1)).toEqual([
      operationIds.ordersGet,
      'GET',
      '/esports/v1/orders/o-1?view=full',
      sent?.header('X-QV-Crypto-Timestamp'),
      sent?.header('X-QV-Crypto-Request-Id'),
      '',
      '',
    ]);
  });

  it('sends a JSON body as {ciphertext} with no tag, bound to the token and idempotency key', async () => {
    server.session.setSession({ token: 'tok', user: {} });
    const seen = answerEncrypted(listed, (opened) =>
      peer.seal(opened, 201, {
        body: JSON.stringify({ data: { transferId: 't-9' } }),
        contentType: 'application/json',
      }),
    );
    const result = await adminRequest('/admin/payment-center/v1/fund-transfers', {
      method: 'POST',
      operationId: listed,
      idempotencyKey: 'idem-1',
      body: { amountMinor: '1000' },
    });
    expect(result).toEqual({ data: { transferId: 't-9' } });
    const [sent] = server.requests;
    expect(Object.keys(JSON.parse(String(sent?.body)) as object)).toEqual(['ciphertext']);
    expect(sent?.header('X-QV-Crypto-Request-Tag')).toBeUndefined();
    expect(sent?.header('Content-Type')).toBe('application/json');
    expect(seen[0]?.plaintext).toBe('{"amountMinor":"1000"}');
    expect(seen[0]?.additionalLines.slice(6)).toEqual(['Bearer tok', 'idem-1']);
  });

  it('always encrypts the policy update, listed or not', async () => {
    server.bootstrap = peer.bootstrap([]);
    answerEncrypted(operationIds.apiEncryptionPatchPolicy, (opened) =>
      peer.seal(opened, 200, { body: '{"data":{}}', contentType: 'application/json' }),
    );
    await adminRequest('/admin/api-encryption/v1/policies/x', {
      method: 'PATCH',
      operationId: operationIds.apiEncryptionPatchPolicy,
      body: { enabled: true },
    });
    expect(server.requests[0]?.header('X-QV-Crypto-Version')).toBe('1');
  });

  it.each([
    ['form data', () => new FormData()],
    ['a blob', () => new Blob(['{}'])],
    ['text that is not JSON', () => 'amount=1'],
  ])('refuses %s as the body of an encrypted request', async (_label, body) => {
    const error = await failureOf(adminRequest('/x', { method: 'POST', operationId: listed, body: body() }));
    expect(error).toMatchObject({
      status: 0,
      code: 'API_ENCRYPTION_INVALID',
      message: '加密协议 v1 只支持 JSON 请求正文',
    });
    expect(server.requests).toHaveLength(0);
  });

  it('refuses an attachment upload on an operation to be encrypted', async () => {
    const error = await failureOf(
      adminRequest('/admin/communication-center/v1/attachments', {
        method: 'POST',
        operationId: listed,
        multipartFile: new File(['x'], 'a.txt', { type: 'text/plain' }),
      }),
    );
    expect(error).toMatchObject({ code: 'API_ENCRYPTION_INVALID', message: '加密协议 v1 不支持附件上传' });
  });

  it('builds the authenticated data line by line, the status only for responses', () => {
    const context = {
      operationId: '',
      method: 'GET',
      pathAndSearch: '/a?b=1',
      timestamp: '1',
      requestId: 'r',
      authorization: '',
      idempotencyKey: '',
    };
    const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
    expect(text(buildCryptoAdditionalData(context, 'request'))).toBe(
      'qv-api-crypto-v1\n\nGET\n/a?b=1\n1\nr\n\n\nrequest',
    );
    expect(text(buildCryptoAdditionalData(context, 'response', 409))).toBe(
      'qv-api-crypto-v1\n\nGET\n/a?b=1\n1\nr\n\n\nresponse\n409',
    );
  });
});

describe('encrypted responses', () => {
  const path = '/esports/v1/orders/o-1';
  const call = () => adminRequest(path, { operationId: operationIds.ordersGet });
  const ok = { body: '{"data":{}}', contentType: 'application/json' };

  it.each([
    ['another request id', (o: OpenedRequest) => peer.seal(o, 200, ok, { requestId: crypto.randomUUID() })],
    ['a 16-byte nonce', (o: OpenedRequest) => peer.seal(o, 200, ok, { nonce: new Uint8Array(16) })],
    ['the request nonce reused', (o: OpenedRequest) => peer.seal(o, 200, ok, { nonce: o.nonce })],
  ])('refuses %s as "加密响应校验失败"', async (_label, reply) => {
    answerEncrypted(operationIds.ordersGet, reply);
    expect(await failureOf(call())).toMatchObject({
      status: 0,
      code: 'API_ENCRYPTION_INVALID',
      message: '加密响应校验失败',
    });
  });

  it.each([
    ['a plain success', () => Promise.resolve(json({ data: {} })), '服务端未返回加密响应'],
    [
      'a missing nonce header',
      (o: OpenedRequest) => peer.seal(o, 200, ok, { omit: 'X-QV-Crypto-Nonce' }),
      '加密响应缺少 X-QV-Crypto-Nonce',
    ],
    [
      'a body without ciphertext',
      (o: OpenedRequest) =>
        Promise.resolve(
          json({ data: {} }, 200, {
            'X-QV-Crypto-Version': '1',
            'X-QV-Crypto-Request-Id': o.requestId,
            'X-QV-Crypto-Nonce': 'AAAAAAAAAAAAAAAA',
          }),
        ),
      '加密响应正文无效',
    ],
    [
      'a seal over another status',
      (o: OpenedRequest) => peer.seal(o, 200, ok, { aadStatus: 201 }),
      '加密响应无法解密',
    ],
  ])('refuses %s', async (_label, reply, message) => {
    answerEncrypted(operationIds.ordersGet, reply);
    expect(await failureOf(call())).toMatchObject({ status: 0, code: 'API_ENCRYPTION_INVALID', message });
  });

  it('decodes an encrypted 409 into its ApiError and accepts a plain refusal', async () => {
    answerEncrypted(operationIds.ordersGet, (opened) =>
      peer.seal(opened, 409, {
        body: JSON.stringify({
          error: { code: 'ORDER_VERSION_CONFLICT', message: '订单已被他人修改' },
          requestId: 'r-409',
        }),
        contentType: 'application/json; charset=utf-8',
      }),
    );
    expect(await failureOf(call())).toMatchObject({
      status: 409,
      code: 'ORDER_VERSION_CONFLICT',
      message: '订单已被他人修改',
      requestId: 'r-409',
    });

    server.handle(() => json({ error: { code: 'API_ENCRYPTION_POLICY_DENIED', message: '拒绝' } }, 426));
    expect(await failureOf(call())).toMatchObject({ status: 426, code: 'API_ENCRYPTION_POLICY_DENIED' });
  });

  it('hands over the decrypted bytes with the container content type and disposition', async () => {
    const context = await wrapEncryptedRequest({
      bootstrap: peer.bootstrap([]),
      body: undefined,
      headers: new HeaderList([['Accept', 'application/json']]),
      method: 'GET',
      operationId: operationIds.ordersExport,
      pathAndSearch: '/esports/v1/orders/export',
    });
    const request: SentRequest = {
      url: new URL('http://127.0.0.1:10337/esports/v1/orders/export'),
      method: 'GET',
      headers: context.headers.toPairs(),
      body: undefined,
      init: {},
      header: (name) => context.headers.get(name),
    };
    const opened = await peer.open(request, operationIds.ordersExport);
    const sealed = await peer.seal(opened, 200, {
      body: 'a,b\n1,2\n',
      contentType: 'text/csv',
      contentDisposition: 'attachment; filename="orders.csv"',
    });
    const response = await unwrapEncryptedResponse(sealed, context.context);
    expect(response.headers.get('Content-Type')).toBe('text/csv');
    expect(response.headers.get('Content-Disposition')).toBe('attachment; filename="orders.csv"');
    expect(response.headers.get('X-QV-Crypto-Nonce')).toBeNull();
    expect(await response.text()).toBe('a,b\n1,2\n');
  });
});

describe('key problems', () => {
  it('retries once, encrypted, after a fresh bootstrap, and fails on the second key error', async () => {
    server.bootstrap = peer.bootstrap([]);
    let calls = 0;
    server.handle(() => {
      calls += 1;
      return json({ error: { code: 'API_ENCRYPTION_KEY_ID_INVALID', message: '密钥已轮换' } }, 400);
    });
    const error = await failureOf(adminRequest('/admin/users/me', { operationId: operationIds.user }));
    expect(error).toMatchObject({
      status: 400,
      code: 'API_ENCRYPTION_KEY_ID_INVALID',
      message: '密钥已轮换',
    });
    expect(calls).toBe(2);
    expect(server.bootstrapReads).toBe(2);
    expect(server.requests.map((request) => request.header('X-QV-Crypto-Version'))).toEqual([undefined, '1']);
  });

  it('succeeds when the retry is answered encrypted', async () => {
    server.bootstrap = peer.bootstrap([]);
    server.handle(async (request) => {
      if (!request.header('X-QV-Crypto-Version'))
        return json({ error: { code: 'API_ENCRYPTION_REQUIRED' } }, 426);
      return peer.seal(await peer.open(request, operationIds.user), 200, {
        body: '{"data":{"id":1}}',
        contentType: 'application/json',
      });
    });
    await expect(adminRequest('/admin/users/me', { operationId: operationIds.user })).resolves.toEqual({
      data: { id: 1 },
    });
  });

  it('imports the server key once per kid and key text, and again when the kid changes', async () => {
    const importKey = vi.spyOn(crypto.subtle, 'importKey');
    const spkiImports = () => importKey.mock.calls.filter(([format]) => format === 'spki').length;
    answerEncrypted(operationIds.ordersGet, (opened) =>
      peer.seal(opened, 200, { body: '{}', contentType: 'application/json' }),
    );
    const call = () => adminRequest('/esports/v1/orders/o-1', { operationId: operationIds.ordersGet });
    await call();
    await call();
    expect(spkiImports()).toBe(1);
    server.bootstrap = peer.bootstrap([operationIds.ordersGet], 'rotated-key');
    await getEncryptionBootstrap(true);
    await call();
    expect(spkiImports()).toBe(2);
    expect(server.requests.at(-1)?.header('X-QV-Crypto-Key-Id')).toBe('rotated-key');
  });

  it.each([
    ['a failure status', () => json({ error: {} }, 502), { status: 502, message: '无法读取接口加密配置' }],
    ['a body that is not JSON', () => new Response('<html>'), { status: 0, message: '无法读取接口加密配置' }],
    [
      'a bare bootstrap whose list is not an array',
      () => json({ ...peer.bootstrap([]), requiredOperationIds: 'x' }),
      { status: 0, message: '服务端加密配置不可用' },
    ],
  ])('reports %s of the bootstrap', async (_label, reply, expected) => {
    stop();
    const { setAdminTransport } = await import('./transport');
    const restore = setAdminTransport(() => Promise.resolve(reply()));
    try {
      expect(await failureOf(getEncryptionBootstrap(true))).toMatchObject({
        code: 'API_ENCRYPTION_UNAVAILABLE',
        ...expected,
      });
    } finally {
      restore();
    }
    ({ server, stop } = startScriptedServer());
  });
});

describe('bootstrap cache', () => {
  it('keeps a bootstrap for 5 s of the monotonic clock and reads it again after', async () => {
    let now = 1_000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    await getEncryptionBootstrap(true);
    expect(server.bootstrapReads).toBe(1);
    now += 4_999;
    await getEncryptionBootstrap();
    expect(server.bootstrapReads).toBe(1);
    now += 1;
    await getEncryptionBootstrap();
    expect(server.bootstrapReads).toBe(2);
  });

  it('lets only the latest fetch write the cache, so a late reply cannot bring back an old key', async () => {
    stop();
    const { setAdminTransport } = await import('./transport');
    const replies: Array<Deferred<Response>> = [];
    const restore = setAdminTransport(() => {
      const reply = deferred<Response>();
      replies.push(reply);
      return reply.promise;
    });
    try {
      const superseded = getEncryptionBootstrap();
      const latest = getEncryptionBootstrap(true);
      replies[1]?.resolve(json({ data: peer.bootstrap([], 'rotated-key') }));
      expect((await latest).kid).toBe('rotated-key');
      replies[0]?.resolve(json({ data: peer.bootstrap([], 'old-key') }));
      expect((await superseded).kid).toBe('old-key');
      expect((await getEncryptionBootstrap()).kid).toBe('rotated-key');
      expect(replies).toHaveLength(2);
    } finally {
      restore();
    }
    ({ server, stop } = startScriptedServer());
  });
});
