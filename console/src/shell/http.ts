// The shell's native HTTP transport, shaped like the browser's fetch: the request leaves
// through the native client (allow-list, cookie jar, keep-alive); bodies cross the bridge as
// raw bytes in both directions.
import { invoke } from './invoke';

interface NativeHead {
  rid: number;
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

// The rest of a body known to be no larger than this is read as a message: a read over the
// invoke URL is one more request of the page's, and at start-up it waits behind the page's
// images and fonts.
export const SMALL_BODY_BYTES = 64 * 1024;

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

// Names and file names in a part header, escaped as browsers do.
function partHeaderText(text: string): string {
  return text.replace(/"/g, '%22').replace(/\r/g, '%0D').replace(/\n/g, '%0A');
}

// A multipart body (RFC 7578) written here: WebKitGTK cannot read a FormData that holds a file
// back out of a Request ("Unable to read form data blob"), so its own serialisation is not
// available to a page that hands the bytes to the native side.
async function encodeFormData(form: FormData): Promise<{ bytes: Uint8Array; type: string }> {
  const boundary = `----QuvoFormBoundary${crypto.randomUUID().replace(/-/g, '')}`;
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${partHeaderText(name)}"`;
    if (typeof value === 'string') {
      chunks.push(encoder.encode(`${head}\r\n\r\n`), encoder.encode(value), encoder.encode('\r\n'));
      continue;
    }
    head += `; filename="${partHeaderText(value.name)}"\r\nContent-Type: ${value.type || 'application/octet-stream'}`;
    chunks.push(
      encoder.encode(`${head}\r\n\r\n`),
      new Uint8Array(await value.arrayBuffer()),
      encoder.encode('\r\n'),
    );
  }
  chunks.push(encoder.encode(`--${boundary}--\r\n`));
  const bytes = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return { bytes, type: `multipart/form-data; boundary=${boundary}` };
}

// The browser's own serialisation for text, bytes, Blob and URLSearchParams, and ours for
// FormData, each with the Content-Type its fetch would send.
async function serialiseBody(
  body: BodyInit | null | undefined,
  headers: Headers,
): Promise<Uint8Array | null> {
  if (body === null || body === undefined) return null;
  if (body instanceof Uint8Array) return body;
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (body instanceof FormData) {
    const encoded = await encodeFormData(body);
    if (!headers.has('Content-Type')) headers.set('Content-Type', encoded.type);
    return encoded.bytes;
  }
  const request = new Request('http://localhost/', { method: 'POST', body });
  const type = request.headers.get('Content-Type');
  if (type !== null && !headers.has('Content-Type')) headers.set('Content-Type', type);
  return new Uint8Array(await request.arrayBuffer());
}

function responseHeaders(pairs: [string, string][]): Headers {
  const headers = new Headers();
  for (const [name, value] of pairs) {
    try {
      headers.append(name, value);
    } catch {
      // A value the Headers class cannot hold (not Latin-1) is left out rather than failing
      // the whole response.
    }
  }
  return headers;
}

export async function fetch(input: string | URL, init?: RequestInit): Promise<Response> {
  const signal = init?.signal ?? undefined;
  if (signal?.aborted) throw abortError(signal);
  // The URL goes out as given: signed requests bind its path and query byte for byte.
  const url = typeof input === 'string' ? input : input.href;
  const headers = new Headers(init?.headers);
  const body = await serialiseBody(init?.body, headers);
  const meta = {
    url,
    method: (init?.method ?? 'GET').toUpperCase(),
    headers: [...headers.entries()],
    credentials: init?.credentials ?? 'include',
    redirect: init?.redirect ?? 'follow',
  };
  const created =
    body === null
      ? await invoke<{ rid: number }>('plugin:http|fetch', meta)
      : await invoke<{ rid: number }>('plugin:http|fetch', body, {
          headers: { 'x-quvo-fetch': encodeURIComponent(JSON.stringify(meta)) },
        });
  const rid = created.rid;
  let finished = false;
  const cancel = (op: 'fetch_cancel' | 'fetch_cancel_body') => {
    invoke(`plugin:http|${op}`, { rid }).catch(() => undefined);
  };
  if (signal?.aborted) {
    cancel('fetch_cancel');
    throw abortError(signal);
  }
  let onAbort: (() => void) | undefined;
  const aborted = new Promise<never>((_, reject) => {
    if (!signal) return;
    onAbort = () => {
      if (!finished) cancel('fetch_cancel');
      reject(abortError(signal));
    };
    signal.addEventListener('abort', onAbort, { once: true });
  });
  aborted.catch(() => undefined);
  let head: NativeHead;
  try {
    head = await Promise.race([invoke<NativeHead>('plugin:http|fetch_send', { rid }), aborted]);
  } catch (error) {
    if (signal?.aborted) throw abortError(signal);
    throw new TypeError(`fetch failed: ${String(error)}`);
  }
  const noBody = meta.method === 'HEAD' || NULL_BODY_STATUSES.has(head.status);
  const stop = () => {
    finished = true;
    if (onAbort) signal?.removeEventListener('abort', onAbort);
  };
  // With a Content-Length the native side ends the body after that many bytes, so the last
  // read is the one that reaches it.
  const lengthHeader = head.headers.find(([name]) => name.toLowerCase() === 'content-length')?.[1];
  const length = lengthHeader !== undefined && /^\d+$/.test(lengthHeader) ? Number(lengthHeader) : null;
  let received = 0;
  let stream: ReadableStream<Uint8Array> | null = null;
  if (noBody) {
    stop();
    cancel('fetch_cancel_body');
  } else {
    stream = new ReadableStream<Uint8Array>({
      async pull(controller) {
        if (length !== null && received >= length) {
          stop();
          controller.close();
          return;
        }
        try {
          const small = length !== null && length - received <= SMALL_BODY_BYTES;
          const chunk = await Promise.race([
            invoke<Uint8Array>(
              'plugin:http|fetch_read_body',
              { rid },
              small ? { smallReply: true } : undefined,
            ),
            aborted,
          ]);
          if (chunk.byteLength === 0) {
            stop();
            controller.close();
          } else {
            received += chunk.byteLength;
            controller.enqueue(chunk);
            if (length !== null && received >= length) {
              stop();
              controller.close();
            }
          }
        } catch (error) {
          stop();
          controller.error(signal?.aborted ? abortError(signal) : new TypeError(String(error)));
        }
      },
      cancel() {
        stop();
        cancel('fetch_cancel_body');
      },
    });
  }
  if (head.status < 200 || head.status > 599) {
    cancel('fetch_cancel_body');
    throw new TypeError(`fetch failed: unsupported status ${head.status}`);
  }
  const response = new Response(stream, {
    status: head.status,
    statusText: head.statusText,
    headers: responseHeaders(head.headers),
  });
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}
