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
