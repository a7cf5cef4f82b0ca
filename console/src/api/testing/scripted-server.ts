// A scripted stand-in for the admin API server behind the transport seam, including the
// server's half of encryption v1, for the client's tests.
import { decodeBase64, encodeBase64Url } from '../base64';
import { clearEncryptionCaches, cryptoAlgorithm, encryptionBootstrapPath } from '../encryption';
import type { EncryptionBootstrap } from '../encryption';
import { getAdminApiBaseUrl } from '../origin';
import { resetServerClockForTesting } from '../server-clock';
import { createMemorySessionPort, installSessionPort } from '../session-port';
import type { AdminSessionPort } from '../session-port';
import { setAdminTransport } from '../transport';

export interface SentRequest {
  url: URL;
  method: string;
  /** Header pairs exactly as the pipeline handed them over, in order. */
  headers: [string, string][];
  body: BodyInit | null | undefined;
  init: RequestInit;
  header(name: string): string | undefined;
}

export type Handler = (request: SentRequest) => Response | Promise<Response>;

export function json(body: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json', ...headers },
  });
}

function toSentRequest(url: string, init: RequestInit): SentRequest {
  const pairs: [string, string][] = Array.isArray(init.headers)
    ? init.headers.map(([name, value]) => [String(name), String(value)])
    : [...new Headers(init.headers).entries()];
  return {
    url: new URL(url),
    method: init.method ?? 'GET',
    headers: pairs,
    body: init.body,
    init,
    header: (name) => pairs.find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1],
  };
}

export interface ScriptedServer {
  /** Every request except the bootstrap reads, in the order sent. */
  requests: SentRequest[];
  bootstrapReads: number;
  bootstrap: EncryptionBootstrap;
  handle(handler: Handler): void;
  session: AdminSessionPort & { expiredClears: number; plainClears: number };
}

/**
 * Installs a transport that answers the encryption bootstrap itself and hands every other
 * request to the current handler; also installs an in-memory session port that counts clears.
 */
export function startScriptedServer(options: { bootstrap?: Partial<EncryptionBootstrap> } = {}): {
  server: ScriptedServer;
  stop: () => void;
} {
  clearEncryptionCaches();
  resetServerClockForTesting();
  let handler: Handler = () => json({ error: { code: 'NOT_SCRIPTED', message: '未编排的请求' } }, 500);
  const memory = createMemorySessionPort();
  const session = {
    ...memory,
    expiredClears: 0,
    plainClears: 0,
    clearSession(expired: boolean) {
      if (expired) session.expiredClears += 1;
      else session.plainClears += 1;
      memory.clearSession(expired);
    },
  };
  const server: ScriptedServer = {
    requests: [],
    bootstrapReads: 0,
    bootstrap: {
      version: '1',
      algorithm: cryptoAlgorithm,
      kid: 'test-key',
      publicKeySpki: 'unused',
      requiredOperationIds: [],
      ...options.bootstrap,
    },
    handle(next) {
      handler = next;
    },
    session,
  };
  const restoreTransport = setAdminTransport(async (url, init) => {
    const request = toSentRequest(url, init);
    if (request.url.pathname === encryptionBootstrapPath) {
      server.bootstrapReads += 1;
      return json({ data: server.bootstrap });
    }
    server.requests.push(request);
    return handler(request);
  });
  const restoreSession = installSessionPort(session);
  return {
    server,
    stop: () => {
      restoreTransport();
      restoreSession();
      clearEncryptionCaches();
    },
  };
}

export interface OpenedRequest {
  aesKey: CryptoKey;
  requestId: string;
  nonce: Uint8Array<ArrayBuffer>;
  /** The lines the server binds, built from what it received. */
  additionalLines: string[];
  plaintext: string | undefined;
}

/** The server's side of encryption v1, with its own RSA key pair. */
export class CryptoPeer {
  private constructor(
    private readonly privateKey: CryptoKey,
    readonly publicKeySpki: string,
  ) {}

  /** `modulusLength`: the real server's key is 3072 bits; tests may use a quicker one. */
  static async create(modulusLength = 2048): Promise<CryptoPeer> {
    const pair = await crypto.subtle.generateKey(
      { name: 'RSA-OAEP', modulusLength, publicExponent: new Uint8Array([1, 0, 1]), hash: 'SHA-256' },
      true,
      ['encrypt', 'decrypt'],
    );
    const spki = new Uint8Array(await crypto.subtle.exportKey('spki', pair.publicKey));
    // Standard alphabet in PEM form: the client must accept it as the server may send it.
    const base64 = btoa(String.fromCharCode(...spki));
    const pem = `-----BEGIN PUBLIC KEY-----\n${base64.replace(/.{64}/g, '$&\n')}\n-----END PUBLIC KEY-----\n`;
    return new CryptoPeer(pair.privateKey, pem);
  }

  bootstrap(requiredOperationIds: string[], kid = 'test-key'): EncryptionBootstrap {
    return {
      version: '1',
      algorithm: cryptoAlgorithm,
      kid,
      publicKeySpki: this.publicKeySpki,
      requiredOperationIds,
    };
  }

  /** Unwraps the request key and checks the body or the body-less tag, as the server does. */
  async open(request: SentRequest, operationId: string): Promise<OpenedRequest> {
    const need = (name: string): string => {
      const value = request.header(name);
      if (value === undefined) throw new Error(`request lacks ${name}`);
      return value;
    };
    const rawKey = await crypto.subtle.decrypt(
      { name: 'RSA-OAEP' },
      this.privateKey,
      decodeBase64(need('X-QV-Crypto-Encrypted-Key')),
    );
    const aesKey = await crypto.subtle.importKey('raw', rawKey, { name: 'AES-GCM' }, false, [
      'encrypt',
      'decrypt',
    ]);
    const nonce = decodeBase64(need('X-QV-Crypto-Nonce'));
    const requestId = need('X-QV-Crypto-Request-Id');
    const additionalLines = [
      'qv-api-crypto-v1',
      operationId,
      request.method.toUpperCase(),
      `${request.url.pathname}${request.url.search}`,
      need('X-QV-Crypto-Timestamp'),
      requestId,
      request.header('Authorization') ?? '',
      request.header('Idempotency-Key') ?? '',
    ];
    const aad = new TextEncoder().encode([...additionalLines, 'request'].join('\n'));
    let sealed: Uint8Array<ArrayBuffer>;
    if (request.body === undefined || request.body === null) {
      sealed = decodeBase64(need('X-QV-Crypto-Request-Tag'));
    } else {
      const { ciphertext } = JSON.parse(String(request.body)) as { ciphertext: string };
      sealed = decodeBase64(ciphertext);
    }
    const opened = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv: nonce, additionalData: aad },
      aesKey,
      sealed,
    );
    const plaintext = opened.byteLength === 0 ? undefined : new TextDecoder().decode(opened);
    return { aesKey, requestId, nonce, additionalLines, plaintext };
  }

  /** Seals a response body for an opened request; overrides let a test break one rule. */
  async seal(
    opened: OpenedRequest,
    status: number,
    content: { body: string; contentType?: string; contentDisposition?: string },
    overrides: {
      requestId?: string;
      nonce?: Uint8Array<ArrayBuffer>;
      omit?: string;
      aadStatus?: number;
    } = {},
  ): Promise<Response> {
    const nonce = overrides.nonce ?? crypto.getRandomValues(new Uint8Array(12));
    const aad = new TextEncoder().encode(
      [...opened.additionalLines, 'response', String(overrides.aadStatus ?? status)].join('\n'),
    );
    const container = {
      body: btoa(String.fromCharCode(...new TextEncoder().encode(content.body))),
      ...(content.contentType ? { contentType: content.contentType } : {}),
      ...(content.contentDisposition ? { contentDisposition: content.contentDisposition } : {}),
    };
    const sealed = new Uint8Array(
      await crypto.subtle.encrypt(
        { name: 'AES-GCM', iv: nonce, additionalData: aad },
        opened.aesKey,
        new TextEncoder().encode(JSON.stringify(container)),
      ),
    );
    const headers: Record<string, string> = {
      'Content-Type': 'application/json',
      'X-QV-Crypto-Version': '1',
      'X-QV-Crypto-Key-Id': 'test-key',
      'X-QV-Crypto-Request-Id': overrides.requestId ?? opened.requestId,
      'X-QV-Crypto-Nonce': encodeBase64Url(nonce),
    };
    if (overrides.omit) delete headers[overrides.omit];
    return new Response(JSON.stringify({ ciphertext: encodeBase64Url(sealed) }), { status, headers });
  }
}

export function adminUrl(path: string): string {
  return `${getAdminApiBaseUrl()}${path}`;
}
