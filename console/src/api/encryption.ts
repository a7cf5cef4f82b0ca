// Encryption v1 of admin API calls: the server's bootstrap, the wrap of a request and the
// unwrap of its response (RSA-OAEP-256 key wrap, AES-256-GCM bodies).
import { ApiError } from './api-error';
import { decodeBase64, encodeBase64Url } from './base64';
import { HeaderList } from './headers';
import { getAdminApiBaseUrl } from './origin';
import { monotonicNow, serverNow } from './server-clock';
import { nativeFetch, untilAborted } from './transport';

export const cryptoProtocolVersion = '1';
export const cryptoAlgorithm = 'RSA-OAEP-256+A256GCM';
export const encryptionBootstrapPath = '/admin/api-encryption/v1/bootstrap';
const bootstrapLifetimeMs = 5_000;
const bootstrapTimeoutMs = 10_000;
const additionalDataTag = 'qv-api-crypto-v1';

export const cryptoHeaders = {
  version: 'X-QV-Crypto-Version',
  keyId: 'X-QV-Crypto-Key-Id',
  requestId: 'X-QV-Crypto-Request-Id',
  timestamp: 'X-QV-Crypto-Timestamp',
  encryptedKey: 'X-QV-Crypto-Encrypted-Key',
  nonce: 'X-QV-Crypto-Nonce',
  requestTag: 'X-QV-Crypto-Request-Tag',
} as const;

export interface EncryptionBootstrap {
  version: string;
  algorithm: string;
  kid: string;
  publicKeySpki: string;
  requiredOperationIds: string[];
}

export interface CryptoRequestContext {
  aesKey: CryptoKey;
  operationId: string;
  method: string;
  pathAndSearch: string;
  timestamp: string;
  requestId: string;
  authorization: string;
  idempotencyKey: string;
  /** The request's own nonce: the response must never reuse it under the same key. */
  requestNonce: Uint8Array;
}

function unavailable(message: string, status = 0, cause?: unknown): ApiError {
  return new ApiError({ status, code: 'API_ENCRYPTION_UNAVAILABLE', message }, { cause });
}

function invalid(message: string, cause?: unknown): ApiError {
  return new ApiError({ status: 0, code: 'API_ENCRYPTION_INVALID', message }, { cause });
}

const unreadableBootstrap = '无法读取接口加密配置';
const unusableBootstrap = '服务端加密配置不可用';
const sessionSetupFailed = '无法建立 API 加密会话';

interface CachedBootstrap {
  origin: string;
  expiresAt: number;
  bootstrap: EncryptionBootstrap;
}

let cached: CachedBootstrap | undefined;
let inFlight: { origin: string; promise: Promise<EncryptionBootstrap> } | undefined;
let importedKey: { identity: string; key: Promise<CryptoKey> } | undefined;
// Counts fetches and clears: only the latest fetch may write the cache, so a late reply to a
// superseded fetch cannot bring back a key the server has rotated.
let fetchGeneration = 0;

export function clearEncryptionCaches(): void {
  cached = undefined;
  inFlight = undefined;
  importedKey = undefined;
  fetchGeneration += 1;
}

function validateBootstrap(value: unknown): EncryptionBootstrap {
  if (typeof value !== 'object' || value === null || Array.isArray(value))
    throw unavailable(unusableBootstrap);
  const candidate = value as Record<string, unknown>;
  const { version, algorithm, kid, publicKeySpki, requiredOperationIds } = candidate;
  if (
    version !== cryptoProtocolVersion ||
    algorithm !== cryptoAlgorithm ||
    typeof kid !== 'string' ||
    kid === '' ||
    typeof publicKeySpki !== 'string' ||
    publicKeySpki === '' ||
    !Array.isArray(requiredOperationIds) ||
    !requiredOperationIds.every((id) => typeof id === 'string')
  ) {
    throw unavailable(unusableBootstrap);
  }
  return { version, algorithm, kid, publicKeySpki, requiredOperationIds: [...requiredOperationIds] };
}

async function fetchBootstrap(origin: string, generation: number): Promise<EncryptionBootstrap> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), bootstrapTimeoutMs);
  try {
    const sent = nativeFetch(`${origin}${encryptionBootstrapPath}`, {
      method: 'GET',
      headers: [['Accept', 'application/json']],
      credentials: 'include',
      signal: controller.signal,
    });
    const response = await untilAborted(sent, controller.signal);
    if (!response.ok) throw unavailable(unreadableBootstrap, response.status);
    const body: unknown = await untilAborted(response.json() as Promise<unknown>, controller.signal);
    const payload =
      typeof body === 'object' && body !== null && 'data' in body && body.data !== undefined
        ? body.data
        : body;
    const bootstrap = validateBootstrap(payload);
    if (generation === fetchGeneration) {
      cached = { origin, expiresAt: monotonicNow() + bootstrapLifetimeMs, bootstrap };
    }
    return bootstrap;
  } catch (error) {
    if (error instanceof ApiError) throw error;
    throw unavailable(unreadableBootstrap, 0, error);
  } finally {
    clearTimeout(timer);
  }
}

export function getEncryptionBootstrap(force = false): Promise<EncryptionBootstrap> {
  if (force) clearEncryptionCaches();
  const origin = getAdminApiBaseUrl();
  if (cached && cached.origin === origin && monotonicNow() < cached.expiresAt) {
    return Promise.resolve(cached.bootstrap);
  }
  if (inFlight && inFlight.origin === origin) return inFlight.promise;
  fetchGeneration += 1;
  const promise = fetchBootstrap(origin, fetchGeneration);
  const marker = { origin, promise };
  inFlight = marker;
  const settle = () => {
    if (inFlight === marker) inFlight = undefined;
  };
  promise.then(settle, settle);
  return promise;
}

export async function isEncryptionRequired(operationId: string, force = false): Promise<boolean> {
  const bootstrap = await getEncryptionBootstrap(force);
  return operationId !== '' && bootstrap.requiredOperationIds.includes(operationId);
}

function importServerKey(bootstrap: EncryptionBootstrap): Promise<CryptoKey> {
  const identity = `${bootstrap.kid}:${bootstrap.publicKeySpki}`;
  if (importedKey?.identity === identity) return importedKey.key;
  const key = (async () => {
    const spki = decodeBase64(bootstrap.publicKeySpki);
    return crypto.subtle.importKey('spki', spki, { name: 'RSA-OAEP', hash: 'SHA-256' }, false, ['encrypt']);
  })();
  importedKey = { identity, key };
  return key;
}

export function buildCryptoAdditionalData(
  context: Pick<
    CryptoRequestContext,
    | 'operationId'
    | 'method'
    | 'pathAndSearch'
    | 'timestamp'
    | 'requestId'
    | 'authorization'
    | 'idempotencyKey'
  >,
  direction: 'request' | 'response',
  status?: number,
): Uint8Array<ArrayBuffer> {
  const lines = [
    additionalDataTag,
    context.operationId ?? '',
    context.method ?? '',
    context.pathAndSearch ?? '',
    context.timestamp ?? '',
    context.requestId ?? '',
    context.authorization ?? '',
    context.idempotencyKey ?? '',
    direction,
  ];
  if (direction === 'response') lines.push(status === undefined ? '' : String(status));
  return new TextEncoder().encode(lines.join('\n'));
}

export interface WrapRequestInput {
  bootstrap: EncryptionBootstrap;
  body: BodyInit | null | undefined;
  headers: HeaderList;
  method: string;
  operationId: string | undefined;
  pathAndSearch: string;
}

export interface WrappedRequest {
  body: string | undefined;
  context: CryptoRequestContext;
  headers: HeaderList;
}

export async function wrapEncryptedRequest(input: WrapRequestInput): Promise<WrappedRequest> {
  let plaintext: Uint8Array<ArrayBuffer> | undefined;
  if (input.body !== undefined && input.body !== null) {
    if (typeof input.body !== 'string') throw invalid('加密协议 v1 只支持 JSON 请求正文');
    try {
      JSON.parse(input.body);
    } catch (error) {
      throw invalid('加密协议 v1 只支持 JSON 请求正文', error);
    }
    plaintext = new TextEncoder().encode(input.body);
  }

  try {
    const serverKey = await importServerKey(input.bootstrap);
    const requestId = crypto.randomUUID();
    const timestamp = String(Math.trunc(serverNow()));
    const nonce = crypto.getRandomValues(new Uint8Array(12));

    const keyBytes = crypto.getRandomValues(new Uint8Array(32));
    let aesKey: CryptoKey;
    let wrappedKey: ArrayBuffer;
    try {
      aesKey = await crypto.subtle.importKey('raw', keyBytes, { name: 'AES-GCM' }, false, [
        'encrypt',
        'decrypt',
      ]);
      wrappedKey = await crypto.subtle.encrypt({ name: 'RSA-OAEP' }, serverKey, keyBytes);
    } finally {
      keyBytes.fill(0);
    }

    const context: CryptoRequestContext = {
      aesKey,
      operationId: input.operationId ?? '',
      method: input.method.toUpperCase(),
      pathAndSearch: input.pathAndSearch,
      timestamp,
      requestId,
      authorization: input.headers.get('Authorization')?.trim() ?? '',
      idempotencyKey: input.headers.get('Idempotency-Key')?.trim() ?? '',
      requestNonce: nonce,
    };

    const headers = new HeaderList(input.headers);
    headers.set(cryptoHeaders.version, cryptoProtocolVersion);
    headers.set(cryptoHeaders.keyId, input.bootstrap.kid);
    headers.set(cryptoHeaders.requestId, requestId);
    headers.set(cryptoHeaders.timestamp, timestamp);
    headers.set(cryptoHeaders.encryptedKey, encodeBase64Url(new Uint8Array(wrappedKey)));
    headers.set(cryptoHeaders.nonce, encodeBase64Url(nonce));
    headers.delete(cryptoHeaders.requestTag);

    const additionalData = buildCryptoAdditionalData(context, 'request');
    const sealed = new Uint8Array(
      await crypto.subtle.encrypt(
        { name: 'AES-GCM', iv: nonce, additionalData },
        aesKey,
        plaintext ?? new Uint8Array(0),
      ),
    );
    if (!plaintext) {
      headers.set(cryptoHeaders.requestTag, encodeBase64Url(sealed));
      return { body: undefined, context, headers };
    }
    headers.set('Content-Type', 'application/json');
    return { body: JSON.stringify({ ciphertext: encodeBase64Url(sealed) }), context, headers };
  } catch (error) {
    if (error instanceof ApiError) throw error;
    throw unavailable(sessionSetupFailed, 0, error);
  }
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((byte, index) => byte === b[index]);
}

const strippedResponseHeaders = [
  'Content-Length',
  'Content-Type',
  'Content-Disposition',
  cryptoHeaders.version,
  cryptoHeaders.keyId,
  cryptoHeaders.requestId,
  cryptoHeaders.nonce,
];

export async function unwrapEncryptedResponse(
  response: Response,
  context: CryptoRequestContext | undefined,
): Promise<Response> {
  if (!context) return response;
  if (!response.headers.has(cryptoHeaders.version)) {
    if (response.ok && response.status !== 204) throw invalid('服务端未返回加密响应');
    return response;
  }
  const read = (name: string): string => {
    const value = response.headers.get(name);
    if (value === null) throw invalid(`加密响应缺少 ${name}`);
    return value;
  };
  const version = read(cryptoHeaders.version);
  const requestId = read(cryptoHeaders.requestId);
  const nonceText = read(cryptoHeaders.nonce);

  let nonce: Uint8Array<ArrayBuffer> | undefined;
  try {
    nonce = decodeBase64(nonceText);
  } catch {
    nonce = undefined;
  }
  if (
    version.trim() !== cryptoProtocolVersion ||
    requestId.trim() !== context.requestId ||
    !nonce ||
    nonce.length !== 12 ||
    sameBytes(nonce, context.requestNonce)
  ) {
    throw invalid('加密响应校验失败');
  }

  let ciphertext: string | undefined;
  try {
    const body: unknown = await response.json();
    if (
      typeof body === 'object' &&
      body !== null &&
      'ciphertext' in body &&
      typeof body.ciphertext === 'string'
    ) {
      ciphertext = body.ciphertext;
    }
  } catch {
    ciphertext = undefined;
  }
  if (ciphertext === undefined) throw invalid('加密响应正文无效');

  try {
    const opened = await crypto.subtle.decrypt(
      {
        name: 'AES-GCM',
        iv: nonce,
        additionalData: buildCryptoAdditionalData(context, 'response', response.status),
      },
      context.aesKey,
      decodeBase64(ciphertext),
    );
    const container: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(opened));
    if (typeof container !== 'object' || container === null || Array.isArray(container)) {
      throw new TypeError('container is not an object');
    }
    const { body, contentType, contentDisposition } = container as Record<string, unknown>;
    if (typeof body !== 'string') throw new TypeError('container body is not a text');
    const bytes = decodeBase64(body);

    const headers = new Headers(response.headers);
    for (const name of strippedResponseHeaders) headers.delete(name);
    if (typeof contentType === 'string') headers.set('Content-Type', contentType);
    if (typeof contentDisposition === 'string') headers.set('Content-Disposition', contentDisposition);
    const nullBody = response.status === 204 || response.status === 205 || response.status === 304;
    return new Response(nullBody ? null : bytes, {
      status: response.status,
      statusText: response.statusText,
      headers,
    });
  } catch (error) {
    throw invalid('加密响应无法解密', error);
  }
}
