// The seam the admin API traffic leaves through: the shell's native fetch, or a test's script.
import { fetch as shellFetch } from '@/shell/http';
import { syncServerClock } from './server-clock';

export type AdminTransport = (url: string, init: RequestInit) => Promise<Response>;

const defaultTransport: AdminTransport = (url, init) => shellFetch(url, init);
let transport: AdminTransport = defaultTransport;

/** Replaces the transport; returns a function that restores the previous one. */
export function setAdminTransport(next: AdminTransport): () => void {
  const previous = transport;
  transport = next;
  return () => {
    if (transport === next) transport = previous;
  };
}

export function resetAdminTransport(): void {
  transport = defaultTransport;
}

/** Sends through the native transport and follows the server clock from the reply. */
export async function nativeFetch(url: string, init: RequestInit): Promise<Response> {
  const response = await transport(url, init);
  syncServerClock(response.headers.get('Date'));
  return response;
}

/**
 * Resolves or rejects with the promise, or rejects as soon as the signal aborts: a transport
 * need not end its reply when the client gives up on it.
 */
export function untilAborted<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) {
    promise.catch(() => undefined);
    return Promise.reject(signal.reason as unknown);
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason as unknown);
    signal.addEventListener('abort', onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}
