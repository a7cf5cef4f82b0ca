// File uploads that bypass the JSON pipeline: attachments through the shell's native command,
// materials straight to the object store with the browser engine's own fetch.
import { invoke } from '@/shell/invoke';
import { ApiError, clientErrors, clientError } from './api-error';
import { HeaderList } from './headers';
import { syncServerClock } from './server-clock';

/** The native command's reply: the whole HTTP response of the upload. */
export interface UploadResponse {
  body: string;
  headers: [name: string, value: string][];
  status: number;
  statusText: string;
}

export const uploadAttachmentCommand = 'upload_admin_attachment';

function throwIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw signal.reason;
}

export async function uploadAttachmentThroughShell(
  url: string | URL,
  file: File,
  headers: HeaderList | HeadersInit,
  signal?: AbortSignal,
): Promise<Response> {
  throwIfAborted(signal);
  const target = new URL(url);
  target.searchParams.set('filename', file.name);
  target.searchParams.set('mime', file.type);
  const bytes = new Uint8Array(await file.arrayBuffer());
  throwIfAborted(signal);

  const requestHeaders = headers instanceof HeaderList ? headers : new HeaderList(headers);
  const reply = await invoke<UploadResponse>(uploadAttachmentCommand, bytes, {
    headers: {
      'x-quvo-upload-authorization': requestHeaders.get('Authorization') ?? '',
      'x-quvo-upload-url': target.toString(),
    },
  });

  const responseHeaders = new Headers();
  for (const [name, value] of reply.headers) responseHeaders.append(name, value);
  const nullBody = reply.status === 204 || reply.status === 205 || reply.status === 304;
  const response = new Response(nullBody ? null : reply.body, {
    status: reply.status,
    statusText: reply.statusText,
    headers: responseHeaders,
  });
  syncServerClock(response.headers.get('Date'));
  return response;
}

/** Posts a file with the storage's own form fields; no admin credentials go along. */
export async function uploadMaterialDirect(
  url: string,
  fields: Readonly<Record<string, string | Blob>>,
  file: File,
): Promise<void> {
  let target: URL;
  try {
    target = new URL(url);
  } catch (error) {
    throw clientError(clientErrors.uploadUrlInvalid, { cause: error });
  }
  if (target.protocol !== 'http:' && target.protocol !== 'https:')
    throw clientError(clientErrors.uploadUrlInvalid);

  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) form.append(name, value);
  form.append('file', file, file.name);

  let response: Response;
  try {
    response = await globalThis.fetch(target, { method: 'POST', body: form, credentials: 'omit' });
  } catch (error) {
    throw new ApiError(
      { status: 0, code: 'MATERIAL_DIRECT_UPLOAD_FAILED', message: '无法连接素材存储服务' },
      { cause: error },
    );
  }
  if (!response.ok) {
    throw new ApiError({
      status: response.status,
      code: 'MATERIAL_DIRECT_UPLOAD_FAILED',
      message: '素材直传失败，请重试',
    });
  }
}
