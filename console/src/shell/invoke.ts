// Page side of the shell's invoke channel: a POST to the app origin carrying the command name,
// the per-process invoke key and either JSON arguments or a raw byte body.
import { shellInternals } from './internals';

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export function isShell(): boolean {
  return shellInternals() !== undefined;
}

// Resolves with the reply (JSON, or a Uint8Array for byte replies); rejects with the command's
// error value (one sentence) or an Error when the shell refused the call itself.
export async function invoke<T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  const shell = shellInternals();
  if (!shell) throw new Error(`desktop shell unavailable: ${cmd}`);
  const headers = new Headers(options?.headers);
  let body: BodyInit;
  if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
    // Bytes travel as the request body itself, never as a JSON array of numbers.
    body = args instanceof ArrayBuffer ? args : (args as Uint8Array<ArrayBuffer>);
    headers.set('Content-Type', 'application/octet-stream');
  } else {
    body = JSON.stringify(args ?? {});
    headers.set('Content-Type', 'application/json');
  }
  headers.set('X-Quvo-Invoke-Key', shell.invokeKey);
  const response = await window.fetch(shell.invokeUrl + encodeURIComponent(cmd), {
    method: 'POST',
    body,
    headers,
    cache: 'no-store',
  });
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
