// The request pipeline every admin API call goes through: URL and headers, encryption,
// time limits, one token refresh, and one ApiError for every failure.
import { ApiError, apiErrorFromResponse, clientError, clientErrors } from './api-error';
import { getEncryptionBootstrap, unwrapEncryptedResponse, wrapEncryptedRequest } from './encryption';
import type { CryptoRequestContext } from './encryption';
import type { ApiEnvelope } from './envelope';
import { HeaderList } from './headers';
import { operationIds } from './operations';
import { getAdminApiBaseUrl } from './origin';
import { getSessionPort } from './session-port';
import { nativeFetch, untilAborted } from './transport';
import { uploadAttachmentThroughShell } from './upload';

export {
  ApiError,
  apiErrorFromResponse,
  apiStatusMessages,
  isAbort,
  isApiError,
  parseRetryAfter,
} from './api-error';
export { formatAdminTime, type AdminTimeLabel } from './admin-time';
export { getAdminApiBaseUrl } from './origin';
export { getServerClockSnapshot, serverNow, subscribeServerClock, syncServerClock } from './server-clock';
export { nativeFetch } from './transport';
export { uploadAttachmentThroughShell, uploadMaterialDirect, type UploadResponse } from './upload';

export type AdminResponseType = 'auto' | 'json' | 'text' | 'blob' | 'arrayBuffer';
export type AdminQueryScalar = string | number | boolean | bigint | null | undefined;
export type AdminQuery = Readonly<Record<string, AdminQueryScalar | readonly AdminQueryScalar[]>>;

export interface AdminRequestOptions extends Omit<RequestInit, 'method' | 'body' | 'headers' | 'signal'> {
  method?: string;
  query?: AdminQuery;
  /** null/absent = no body; FormData, Blob, binary or text as is; anything else as JSON. */
  body?: unknown;
  headers?: HeadersInit;
  /** false: no Authorization header, and a 401 is not an expired session. */
  auth?: boolean;
  encryption?: 'auto' | 'required';
  operationId?: string;
  idempotencyKey?: string;
  multipartFile?: File;
  responseType?: AdminResponseType;
  retryOnUnauthorized?: boolean;
  signal?: AbortSignal;
  /** Milliseconds for the whole attempt; absent or 0 means the default. */
  timeout?: number;
}

export interface AdminAttempt {
  response: Response;
  payload: unknown;
  /** The session's access token that the attempt carried, if any. */
  sentToken?: string;
}

export const defaultRequestTimeoutMs = 15_000;
export const alwaysEncryptedOperationIds: ReadonlySet<string> = new Set([
  'api_encryption_admin_patch_policy',
]);
export const encryptionRetryCodes: ReadonlySet<string> = new Set([
  'API_ENCRYPTION_EXPIRED',
  'API_ENCRYPTION_KEY_ID_INVALID',
  'API_ENCRYPTION_REQUIRED',
]);
export const permissionsRefreshEvent = 'quvo:admin-permissions-refresh-requested';

export function newIdempotencyKey(): string {
  return crypto.randomUUID();
}

// "." and ".." in any spelling the URL parser folds to them; the parser also drops tabs and
// line breaks, so a control character could hide one.
function hasUnsafePathText(path: string): boolean {
  const pathOnly = path.split(/[?#]/, 1)[0] ?? '';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(pathOnly)) return true;
  return pathOnly.split(/[/\\]/).some((segment) => {
    const folded = segment.replace(/%2e/gi, '.');
    return folded === '.' || folded === '..';
  });
}

/** The request URL: a site-absolute path on the configured origin, plus the query in order. */
export function buildAdminUrl(path: string, query?: AdminQuery): URL {
  const invalidPath = () => clientError(clientErrors.pathInvalid);
  if (typeof path !== 'string' || !path.startsWith('/') || path.startsWith('//')) throw invalidPath();
  if (hasUnsafePathText(path)) throw invalidPath();
  const origin = getAdminApiBaseUrl();
  let url: URL;
  try {
    url = new URL(path, `${origin}/`);
  } catch {
    throw invalidPath();
  }
  // The bearer token goes only to the configured origin.
  if (url.origin !== origin) throw invalidPath();
  for (const [name, value] of Object.entries(query ?? {})) {
    const values: readonly AdminQueryScalar[] = Array.isArray(value) ? value : [value as AdminQueryScalar];
    for (const item of values) {
      if (item === null || item === undefined) continue;
      url.searchParams.append(name, String(item));
    }
  }
  return url;
}

function encodeBody(body: unknown, headers: HeaderList): BodyInit | undefined {
  if (body === undefined || body === null) return undefined;
  if (typeof body === 'string' || body instanceof FormData || body instanceof Blob) return body;
  // Binary buffers travel as bytes; JSON would turn them into "{}".
  if (body instanceof ArrayBuffer) return body;
  if (ArrayBuffer.isView(body)) return body as ArrayBufferView<ArrayBuffer>;
  headers.set('Content-Type', 'application/json');
  return JSON.stringify(body);
}

async function parsePayload(response: Response, responseType: AdminResponseType): Promise<unknown> {
  if (response.status === 204) return undefined;
  if (response.ok) {
    switch (responseType) {
      case 'json':
        return response.json();
      case 'text':
        return response.text();
      case 'blob':
        return response.blob();
      case 'arrayBuffer':
        return response.arrayBuffer();
      default:
        break;
    }
  }
  const text = await response.text();
  if (text === '') return undefined;
  const isJson = (response.headers.get('Content-Type') ?? '').toLowerCase().includes('application/json');
  if (!isJson) return text;
  if (response.ok) return JSON.parse(text) as unknown;
  // A failure keeps its status even when its body is not the envelope it claims to be.
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** One attempt: no refresh, no retries and no error mapping of the response. */
export async function sendAdminRequestOnce(
  path: string,
  options: AdminRequestOptions = {},
  forceEncryption = false,
): Promise<AdminAttempt> {
  const {
    method: givenMethod,
    query,
    body,
    headers: givenHeaders,
    auth,
    encryption: _encryption,
    operationId,
    idempotencyKey,
    multipartFile,
    responseType = 'auto',
    retryOnUnauthorized: _retryOnUnauthorized,
    signal: callerSignal,
    timeout,
    ...transportOptions
  } = options;

  const headers = new HeaderList(givenHeaders);
  headers.set('Accept', 'application/json');
  if (idempotencyKey) headers.set('Idempotency-Key', idempotencyKey);
  const sentToken = auth !== false ? (getSessionPort().getAccessToken() ?? undefined) : undefined;
  if (sentToken) headers.set('Authorization', `Bearer ${sentToken}`);

  const url = buildAdminUrl(path, query);
  const method = givenMethod ?? 'GET';
  const upperMethod = method.toUpperCase();

  if (multipartFile && ((body !== undefined && body !== null) || upperMethod !== 'POST')) {
    throw clientError(clientErrors.uploadInvalid);
  }
  let requestBody = encodeBody(body, headers);

  // Every call reads the (cached) bootstrap: the server decides which operations to encrypt.
  const bootstrap = await getEncryptionBootstrap();
  const encrypt =
    forceEncryption ||
    (operationId !== undefined && alwaysEncryptedOperationIds.has(operationId)) ||
    (operationId !== undefined && operationId !== '' && bootstrap.requiredOperationIds.includes(operationId));
  if (encrypt && multipartFile) throw clientError(clientErrors.uploadEncrypted);

  let context: CryptoRequestContext | undefined;
  let sendHeaders = headers;
  if (encrypt) {
    const wrapped = await wrapEncryptedRequest({
      bootstrap,
      body: requestBody,
      headers,
      method: upperMethod,
      operationId,
      pathAndSearch: `${url.pathname}${url.search}`,
    });
    requestBody = wrapped.body;
    sendHeaders = wrapped.headers;
    context = wrapped.context;
  }

  const controller = new AbortController();
  const onCallerAbort = () => controller.abort(callerSignal?.reason);
  if (callerSignal?.aborted) controller.abort(callerSignal.reason);
  else callerSignal?.addEventListener('abort', onCallerAbort, { once: true });
  let timedOut = false;
  const limitMs =
    timeout !== undefined && Number.isFinite(timeout) && timeout > 0 ? timeout : defaultRequestTimeoutMs;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort(new DOMException('The admin API request timed out', 'TimeoutError'));
  }, limitMs);

  try {
    if (controller.signal.aborted) throw controller.signal.reason;
    let response: Response;
    if (multipartFile) {
      // The native upload cannot be cancelled once it runs; an abort shows when it ends.
      response = await uploadAttachmentThroughShell(url, multipartFile, sendHeaders, controller.signal);
      if (controller.signal.aborted) throw controller.signal.reason;
    } else {
      const init: RequestInit = {
        ...transportOptions,
        method,
        headers: sendHeaders.toPairs(),
        credentials: 'include',
        signal: controller.signal,
      };
      if (requestBody !== undefined) init.body = requestBody;
      response = await untilAborted(nativeFetch(url.toString(), init), controller.signal);
    }
    const opened = await untilAborted(unwrapEncryptedResponse(response, context), controller.signal);
    const payload = await untilAborted(parsePayload(opened, responseType), controller.signal);
    return sentToken ? { response: opened, payload, sentToken } : { response: opened, payload };
  } catch (error) {
    if (controller.signal.aborted) {
      throw clientError(timedOut ? clientErrors.timeout : clientErrors.aborted, { cause: error });
    }
    throw error;
  } finally {
    clearTimeout(timer);
    callerSignal?.removeEventListener('abort', onCallerAbort);
  }
}

// A 401 ends the session only when it answered the session's own current token: a request
// still in flight at a sign-out, or sent before another session began, ends nothing.
function endsCurrentSession(attempt: AdminAttempt): boolean {
  return (
    attempt.response.status === 401 &&
    attempt.sentToken !== undefined &&
    attempt.sentToken === getSessionPort().getAccessToken()
  );
}

function requestPermissionsRefresh(status: number, authenticated: boolean): void {
  if (status !== 403 || !authenticated || !getSessionPort().getAccessToken()) return;
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(permissionsRefreshEvent));
}

async function runAdminRequest(path: string, options: AdminRequestOptions): Promise<unknown> {
  let encryptionRetryUsed = false;
  const attempt = async (attemptOptions: AdminRequestOptions): Promise<AdminAttempt> => {
    let result = await sendAdminRequestOnce(path, attemptOptions);
    if (!result.response.ok && !encryptionRetryUsed) {
      const error = apiErrorFromResponse(result.response, result.payload);
      if (encryptionRetryCodes.has(error.code)) {
        encryptionRetryUsed = true;
        await getEncryptionBootstrap(true);
        result = await sendAdminRequestOnce(path, attemptOptions, true);
      }
    }
    return result;
  };

  const authenticated = options.auth !== false;
  const first = await attempt(options);
  if (first.response.ok) return first.payload;

  if (
    first.response.status === 401 &&
    authenticated &&
    options.retryOnUnauthorized !== false &&
    (await refreshAccessToken())
  ) {
    const second = await attempt({ ...options, retryOnUnauthorized: false });
    if (second.response.ok) return second.payload;
    requestPermissionsRefresh(second.response.status, authenticated);
    if (endsCurrentSession(second)) getSessionPort().clearSession(true);
    throw apiErrorFromResponse(second.response, second.payload);
  }

  requestPermissionsRefresh(first.response.status, authenticated);
  if (authenticated && endsCurrentSession(first)) getSessionPort().clearSession(true);
  throw apiErrorFromResponse(first.response, first.payload);
}

/** Calls the admin API; resolves with the parsed body and fails only with ApiError. */
export async function adminRequest<T = unknown>(path: string, options: AdminRequestOptions = {}): Promise<T> {
  try {
    return (await runAdminRequest(path, options)) as T;
  } catch (error) {
    if (error instanceof ApiError) throw error;
    throw clientError(clientErrors.network, { cause: error });
  }
}

let refreshInFlight: Promise<boolean> | undefined;

/** Renews the access token from the refresh cookie; concurrent callers share one call. */
export function refreshAccessToken(): Promise<boolean> {
  if (refreshInFlight) return refreshInFlight;
  const refresh = (async () => {
    try {
      const { response, payload } = await sendAdminRequestOnce('/admin/access-token', {
        method: 'POST',
        auth: false,
        encryption: 'auto',
        operationId: operationIds.accessToken,
        retryOnUnauthorized: false,
      });
      if (!response.ok) return false;
      const token = (payload as Partial<ApiEnvelope<{ token?: unknown }>> | undefined)?.data?.token;
      if (typeof token !== 'string' || token === '') return false;
      const port = getSessionPort();
      // Without a session the token has nowhere to go, and a retry would carry none.
      if (port.getAccessToken() === null) return false;
      port.replaceAccessToken(token);
      return true;
    } catch {
      return false;
    }
  })();
  refreshInFlight = refresh;
  void refresh.finally(() => {
    if (refreshInFlight === refresh) refreshInFlight = undefined;
  });
  return refresh;
}

async function fetchCurrentUser(): Promise<unknown> {
  const envelope = await adminRequest<ApiEnvelope<unknown>>('/admin/users/me', {
    operationId: operationIds.user,
  });
  return envelope.data;
}

/** Signs the console in with a sign-in reply's token and the freshly read user. */
export async function establishSession<TUser>(
  token: string,
  user: TUser,
): Promise<{ token: string; user: TUser }> {
  const port = getSessionPort();
  port.setSession({ token, user });
  try {
    const fresh = await (port.refreshCurrentUser ? port.refreshCurrentUser() : fetchCurrentUser());
    return { token: port.getAccessToken() ?? token, user: fresh as TUser };
  } catch (error) {
    port.clearSession(false);
    throw error;
  }
}
