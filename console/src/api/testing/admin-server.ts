// Starts the real admin API server binary for integration tests, with a cookie-keeping
// transport standing in for the shell's native HTTP.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const serverBinary =
  process.env.QUVO_ADMIN_SERVER_BIN ??
  path.resolve(import.meta.dirname, '../../../../build/linux/server/quvo-admin-server');

export interface RunningAdminServer {
  origin: string;
  dataDir: string;
  password: string;
  /** What the server printed so far. */
  log(): string;
  cookies: Map<string, string>;
  fetch(url: string, init: RequestInit): Promise<Response>;
  stop(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address();
      probe.close(() =>
        typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port')),
      );
    });
  });
}

export interface AdminServerOptions {
  /** Extra arguments, such as a TLS listener or "--test-control". */
  args?: readonly string[];
}

/** A free loopback port, for listeners a test names itself. */
export { freePort };

export async function startAdminServer(options: AdminServerOptions = {}): Promise<RunningAdminServer> {
  if (!existsSync(serverBinary)) {
    throw new Error(`quvo-admin-server is missing at ${serverBinary}; build the linux preset first`);
  }
  const port = await freePort();
  const dataDir = mkdtempSync(path.join(tmpdir(), 'quvo-admin-it-'));
  const password = `it-${crypto.randomUUID()}`;
  let log = '';
  const child: ChildProcess = spawn(
    serverBinary,
    ['--listen', `127.0.0.1:${port}`, '--data', dataDir, '--seed', 'demo', ...(options.args ?? [])],
    { env: { ...process.env, QUVO_DEMO_ADMIN_PASSWORD: password }, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  child.stdout?.on('data', (chunk: Buffer) => (log += chunk.toString()));
  child.stderr?.on('data', (chunk: Buffer) => (log += chunk.toString()));
  const origin = `http://127.0.0.1:${port}`;

  const deadline = Date.now() + 30_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`quvo-admin-server exited early:\n${log}`);
    try {
      if ((await fetch(`${origin}/_health`)).ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`quvo-admin-server did not become healthy:\n${log}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  // Node's fetch keeps no cookies; the shell's native client does, so this one does too.
  const cookies = new Map<string, string>();
  const cookieFetch = async (url: string, init: RequestInit): Promise<Response> => {
    const headers = new Headers(init.headers);
    if (cookies.size > 0)
      headers.set('Cookie', [...cookies].map(([name, value]) => `${name}=${value}`).join('; '));
    const response = await fetch(url, { ...init, headers });
    for (const line of response.headers.getSetCookie()) {
      const [pair = '', ...attributes] = line.split(';');
      const separator = pair.indexOf('=');
      const name = pair.slice(0, separator).trim();
      const value = pair.slice(separator + 1).trim();
      const expired = attributes.some((attribute) => {
        const [key = '', setting = ''] = attribute.split('=').map((part) => part.trim());
        if (key.toLowerCase() === 'max-age') return Number(setting) <= 0;
        if (key.toLowerCase() === 'expires') return Date.parse(setting) <= Date.now();
        return false;
      });
      if (expired || value === '') cookies.delete(name);
      else cookies.set(name, value);
    }
    return response;
  };

  return {
    origin,
    dataDir,
    password,
    log: () => log,
    cookies,
    fetch: cookieFetch,
    stop: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
