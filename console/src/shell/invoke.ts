// Page side of the shell's invoke channel. JSON calls go as a message with a reply; byte bodies
// and calls with headers as a POST to the app origin. Both carry the per-process invoke key.
import { shellInternals, type PostedCall } from './internals';

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
  /** The caller knows the reply is small: a byte reply may then come as a message too. */
  smallReply?: boolean;
}

// The engine copies a request body whole, and a large one costs far more than its size in time
// and memory: larger byte bodies go as chunks of this size after the call, each sent once the
// shell has taken the one before.
export const BODY_CHUNK_BYTES = 8 * 1024 * 1024;

// Byte replies cross the message channel only as base64; the hot ones take the invoke URL.
const BYTE_REPLY_COMMANDS: ReadonlySet<string> = new Set(['plugin:http|fetch_read_body']);

export function isShell(): boolean {
  return shellInternals() !== undefined;
}

// Resolves with the reply (JSON, or a Uint8Array for byte replies); rejects with the command's
// error value (one sentence) or an Error when the shell refused the call itself.
export async function invoke<T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  const shell = shellInternals();
  if (!shell) throw new Error(`desktop shell unavailable: ${cmd}`);
  const bytes = args instanceof Uint8Array || args instanceof ArrayBuffer;
  const byMessage = options?.smallReply === true || !BYTE_REPLY_COMMANDS.has(cmd);
  if (!bytes && !options?.headers && shell.postInvoke && byMessage) {
    return postedCall<T>(shell.postInvoke, { cmd, key: shell.invokeKey, args: JSON.stringify(args ?? {}) });
  }
  const headers = new Headers(options?.headers);
  let body: BodyInit;
  let chunked: Uint8Array<ArrayBuffer> | undefined;
  if (bytes) {
    // Bytes travel as the request body itself, never as a JSON array of numbers.
    const view = args instanceof ArrayBuffer ? new Uint8Array(args) : (args as Uint8Array<ArrayBuffer>);
    headers.set('Content-Type', 'application/octet-stream');
    if (view.byteLength > BODY_CHUNK_BYTES && shell.bodyUrl) {
      chunked = view;
      body = new Uint8Array(0);
      headers.set('X-Quvo-Body-Id', crypto.randomUUID());
      headers.set('X-Quvo-Body-Length', String(view.byteLength));
    } else {
      body = args instanceof ArrayBuffer ? args : view;
    }
  } else {
    body = JSON.stringify(args ?? {});
    headers.set('Content-Type', 'application/json');
  }
  headers.set('X-Quvo-Invoke-Key', shell.invokeKey);
  const call = window.fetch(shell.invokeUrl + encodeURIComponent(cmd), {
    method: 'POST',
    body,
    headers,
    cache: 'no-store',
  });
  if (chunked && shell.bodyUrl) {
    await sendChunks(shell.bodyUrl, shell.invokeKey, headers.get('X-Quvo-Body-Id') ?? '', chunked);
  }
  const response = await call;
  switch (response.headers.get('X-Quvo-Reply')) {
    case 'json':
      return (await response.json()) as T;
    case 'bytes':
      return new Uint8Array(await response.arrayBuffer()) as T;
    case 'error':
      // The command's own error value is the rejection, as the console's callers expect.
      throw (await response.json()) as unknown;
    default:
      throw new Error(`invoke ${cmd} refused by the shell: ${await response.text()}`);
  }
}

// Two chunks in flight, so the engine copies the next while the shell takes one. The shell
// answers each once it has taken it, and any other answer (after the call refused the body, say)
// stops the rest.
const CHUNKS_IN_FLIGHT = 2;

async function sendChunks(
  bodyUrl: string,
  key: string,
  id: string,
  bytes: Uint8Array<ArrayBuffer>,
): Promise<void> {
  const send = async (at: number): Promise<boolean> => {
    const response = await window.fetch(bodyUrl + encodeURIComponent(id), {
      method: 'POST',
      body: bytes.subarray(at, at + BODY_CHUNK_BYTES),
      headers: {
        'Content-Type': 'application/octet-stream',
        'X-Quvo-Invoke-Key': key,
        'X-Quvo-Body-Offset': String(at),
      },
      cache: 'no-store',
    });
    await response.arrayBuffer();
    return response.headers.get('X-Quvo-Reply') === 'body';
  };
  const inFlight: Promise<boolean>[] = [];
  for (let at = 0; at < bytes.byteLength; at += BODY_CHUNK_BYTES) {
    if (inFlight.length === CHUNKS_IN_FLIGHT && !(await inFlight.shift())) break;
    inFlight.push(send(at));
  }
  await Promise.all(inFlight);
}

// Replies: [0, value] resolves, [1, value] rejects with the command's error value, [2, base64]
// is a byte reply; the channel itself rejects only when the shell refused the call.
async function postedCall<T>(post: (call: PostedCall) => Promise<unknown>, call: PostedCall): Promise<T> {
  let reply: unknown;
  try {
    reply = await post(call);
  } catch (refusal) {
    const why = refusal instanceof Error ? refusal.message : String(refusal);
    throw new Error(`invoke ${call.cmd} refused by the shell: ${why}`);
  }
  if (Array.isArray(reply) && reply.length === 2) {
    if (reply[0] === 0) return reply[1] as T;
    if (reply[0] === 1) throw reply[1];
    if (reply[0] === 2 && typeof reply[1] === 'string') return decodeBase64(reply[1]) as T;
  }
  throw new Error(`invoke ${call.cmd}: the shell's reply is malformed`);
}

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
