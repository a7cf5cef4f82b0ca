// The one error value of every admin API call, and how a failed response becomes one.
import { isRecord } from '@/lib/guards';
import { serverNow } from './server-clock';

export interface ApiErrorInit {
  status: number;
  code: string;
  message: string;
  details?: unknown;
  requestId?: string;
  retryAfterMs?: number;
}

export class ApiError extends Error {
  override readonly name = 'ApiError';
  readonly status: number;
  readonly code: string;
  readonly details: unknown;
  readonly requestId: string | undefined;
  readonly retryAfterMs: number | undefined;

  constructor(init: ApiErrorInit, options?: { cause?: unknown }) {
    super(init.message, options);
    this.status = init.status;
    this.code = init.code;
    this.details = init.details;
    this.requestId = init.requestId;
    this.retryAfterMs = init.retryAfterMs;
  }
}

export function isApiError(value: unknown): value is ApiError {
  return value instanceof ApiError;
}

/** A request the caller (or a newer step) cancelled: the client's code, or the platform's abort. */
export function isAbort(error: unknown): boolean {
  return (
    (error instanceof ApiError && error.code === 'REQUEST_ABORTED') ||
    (error instanceof DOMException && error.name === 'AbortError')
  );
}

export const fallbackStatusMessage = '请求失败，请稍后重试';

export const apiStatusMessages: Readonly<Record<number, string>> = {
  400: '请求参数不正确',
  401: '登录状态已失效，请重新登录',
  403: '当前账号没有操作权限',
  404: '请求的资源不存在',
  405: '请求方法不受支持，请确认后端版本与接口地址',
  409: '数据状态已发生变化，请刷新后重试',
  422: '提交内容不符合要求，请检查后重试',
  426: '接口需要启用加密协议',
  429: '请求过于频繁，请稍后重试',
  500: '服务暂时不可用，请稍后重试',
  502: '上游服务响应异常，请稍后重试',
  503: '服务暂时不可用，请稍后重试',
  504: '服务响应超时，请稍后重试',
};

export const clientErrors = {
  pathInvalid: { code: 'ADMIN_API_PATH_INVALID', message: 'Admin API 必须使用站内绝对路径' },
  uploadInvalid: { code: 'ADMIN_UPLOAD_INVALID', message: 'Admin 附件上传参数无效' },
  uploadEncrypted: { code: 'API_ENCRYPTION_INVALID', message: '加密协议 v1 不支持附件上传' },
  timeout: { code: 'REQUEST_TIMEOUT', message: '请求超时，请稍后重试' },
  aborted: { code: 'REQUEST_ABORTED', message: '请求已取消' },
  network: { code: 'NETWORK_ERROR', message: '无法连接 Admin 后台服务，请检查服务状态' },
  uploadUrlInvalid: { code: 'UPLOAD_URL_INVALID', message: '素材上传地址无效' },
} as const;

/** An error raised on the console's side, before or without a server answer. */
export function clientError(
  kind: { code: string; message: string },
  options?: { cause?: unknown; status?: number },
): ApiError {
  return new ApiError(
    { status: options?.status ?? 0, code: kind.code, message: kind.message },
    { cause: options?.cause },
  );
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** Milliseconds to wait from a Retry-After value: delta seconds or an HTTP date. */
export function parseRetryAfter(text: string | null | undefined): number | undefined {
  const value = text?.trim();
  if (!value) return undefined;
  if (/^\d+$/.test(value)) {
    const ms = Number(value) * 1000;
    return Number.isSafeInteger(ms) ? ms : undefined;
  }
  const at = Date.parse(value);
  if (Number.isNaN(at)) return undefined;
  // The date is the server's, so measure it against the server clock.
  return Math.max(0, Math.round(at - serverNow()));
}

export function apiErrorFromResponse(response: Response, payload: unknown): ApiError {
  const body = isRecord(payload) ? payload : {};
  const error = isRecord(body.error) ? body.error : {};
  const status = response.status;
  const code = nonEmptyText(error.code) ?? nonEmptyText(error.name) ?? `HTTP_${status}`;
  const message =
    nonEmptyText(error.message) ??
    nonEmptyText(body.message) ??
    apiStatusMessages[status] ??
    fallbackStatusMessage;
  const headerRequestId = response.headers.get('X-Request-Id')?.trim();
  const requestId = nonEmptyText(body.requestId) ?? (headerRequestId || undefined);
  return new ApiError({
    status,
    code,
    message,
    details: error.details,
    requestId,
    retryAfterMs: parseRetryAfter(response.headers.get('Retry-After')),
  });
}
