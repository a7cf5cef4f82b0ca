// End-to-end harness: starts the real shell under WebKitWebDriver (optionally with the admin API
// server), and drives its windows over the WebDriver protocol.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';

export const repoRoot = path.resolve(import.meta.dirname, '../../..');

export function buildDir(preset = process.env.QUVO_E2E_PRESET ?? 'linux') {
  return path.join(repoRoot, 'build', preset);
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(check, { timeoutMs = 30000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await delay(intervalMs);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

class WebDriverError extends Error {}

// A WebDriver session on one shell process.
export class ShellSession {
  constructor({ base, sessionId, driver, exitFile, dataDir, server }) {
    Object.assign(this, { base, sessionId, driver, exitFile, dataDir, server });
    this.handlesByLabel = new Map();
  }

  async command(method, route, body) {
    // A press or keystroke waits, as the operator would, for an element not on screen yet: a
    // page may hold its elements out of layout for a moment (the sign-in page until its
    // typeface has arrived). Nothing has happened to an element WebDriver found not interactable.
    const interaction = method === 'POST' && /^\/element\/[^/]+\/(click|clear|value)$/.test(route);
    // Switching windows right after the shell started was once refused with an "unknown error"
    // and no message; a switch changes nothing in the pages, so it is simply tried again.
    const switching = method === 'POST' && route === '/window';
    const deadline = Date.now() + 5000;
    for (let attempt = 1; ; ++attempt) {
      const response = await fetch(`${this.base}/session/${this.sessionId}${route}`, {
        method,
        signal: AbortSignal.timeout(30000),
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const reply = await response.json();
      if (response.ok) return reply.value;
      const retry =
        (interaction && reply.value?.error === 'element not interactable' && Date.now() < deadline) ||
        (switching && reply.value?.error === 'unknown error' && attempt < 3);
      if (retry) {
        await delay(50);
        continue;
      }
      throw new WebDriverError(`${method} ${route}: ${JSON.stringify(reply.value)}`);
    }
  }

  // Window handles by label, read from each page's injected label.
  async windows() {
    const handles = await this.command('GET', '/window/handles');
    for (const handle of handles) {
      if ([...this.handlesByLabel.values()].includes(handle)) continue;
      await this.command('POST', '/window', { handle });
      const label = await waitFor(() => this.execute('return window.__QUVO_INTERNALS__?.label ?? null'), {
        what: `the shell bridge in window ${handle}`,
      });
      this.handlesByLabel.set(label, handle);
    }
    return this.handlesByLabel;
  }

  async switchTo(label) {
    const handles = await this.windows();
    const handle = handles.get(label);
    if (!handle) throw new Error(`no window labelled ${label} (have ${[...handles.keys()].join(', ')})`);
    await this.command('POST', '/window', { handle });
  }

  async execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // Runs `body` (an async function's source taking `args`) in the page of `label`.
  async inPage(label, body, ...args) {
    await this.switchTo(label);
    const script = `const done = arguments[arguments.length - 1];
      (${body})(...Array.prototype.slice.call(arguments, 0, -1)).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error: error instanceof Error ? error.message : error }));`;
    return this.command('POST', '/execute/async', { script, args });
  }

  // The page-side invoke protocol, spoken from inside the page of `label`.
  async invoke(label, cmd, args = {}) {
    return this.inPage(label, invokeInPage, cmd, args);
  }

  async windowRect(label) {
    await this.switchTo(label);
    return this.command('GET', '/window/rect');
  }

  // Resolves with the shell's exit status once it has ended.
  async exitStatus({ timeoutMs = 15000 } = {}) {
    const text = await waitFor(() => fs.existsSync(this.exitFile) && fs.readFileSync(this.exitFile, 'utf8'), {
      timeoutMs,
      what: 'the shell to exit',
    });
    return Number(text.trim());
  }

  async close() {
    try {
      await fetch(`${this.base}/session/${this.sessionId}`, {
        method: 'DELETE',
        signal: AbortSignal.timeout(10000),
      });
    } catch {
      // the shell may have ended already
    }
    // Closing the session closes the windows, which ends the shell; make sure it has ended.
    try {
      await this.exitStatus({ timeoutMs: 10000 });
    } catch {
      const pid = Number(fs.readFileSync(`${this.exitFile}.pid`, 'utf8'));
      if (pid > 0) process.kill(pid, 'SIGKILL');
      await this.exitStatus({ timeoutMs: 5000 }).catch(() => undefined);
    }
    for (const child of [this.driver, this.server]) {
      if (!child || child.exitCode !== null || child.signalCode !== null) continue;
      child.kill('SIGTERM');
      await new Promise((resolve) => child.once('exit', resolve));
    }
    fs.rmSync(this.dataDir, { recursive: true, force: true, maxRetries: 5 });
  }
}

// Page-side: the same request the console's invoke() makes.
export const invokeInPage = async (cmd, args) => {
  const shell = window.__QUVO_INTERNALS__;
  const response = await fetch(shell.invokeUrl + encodeURIComponent(cmd), {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      'X-Quvo-Invoke-Key': shell.invokeKey,
    },
    body: JSON.stringify(args),
  });
  const kind = response.headers.get('X-Quvo-Reply');
  if (kind === 'json') return response.json();
  if (kind === 'error') throw await response.json();
  throw new Error(`refused (${response.status}): ${await response.text()}`);
};

// Page-side: records every `event` this window hears in window.__heard, each with the wall
// clock time (ms, sub-ms precision) it arrived.
export const recordEventsInPage = async (event) => {
  const shell = window.__QUVO_INTERNALS__;
  window.__heard = [];
  const id = 9001;
  shell.listeners.set(id, (raw) =>
    window.__heard.push({ payload: raw.payload, at: performance.timeOrigin + performance.now() }),
  );
  const response = await fetch(shell.invokeUrl + encodeURIComponent('plugin:event|listen'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Quvo-Invoke-Key': shell.invokeKey },
    body: JSON.stringify({ event, eventId: id }),
  });
  if (response.headers.get('X-Quvo-Reply') !== 'json') throw new Error(await response.text());
  return true;
};
export const heardInPage = async () => window.__heard;

// The environment of a later launch that finds the session's shell running.
export function secondLaunchEnv(session) {
  return {
    ...process.env,
    XDG_RUNTIME_DIR: path.join(session.dataDir, 'run'),
    XDG_DATA_HOME: path.join(session.dataDir, 'data'),
    XDG_CACHE_HOME: path.join(session.dataDir, 'cache'),
    ASAN_OPTIONS: 'detect_leaks=0',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  };
}

// Starts WebKitWebDriver, which starts the shell. With `server: true` and a built server binary,
// the admin API server runs on a free port first (its URL is session.server.url).
export async function startShell({ preset, args = [], env = {}, server = false } = {}) {
  const build = buildDir(preset);
  const binary = path.join(build, 'src', 'quvo-admin');
  if (!fs.existsSync(binary)) throw new Error(`${binary} is not built`);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quvo-e2e-'));
  const exitFile = path.join(dataDir, 'exit-status');
  // A private runtime folder per shell: the single-instance lock and socket live there, so
  // shells of other tests (or other checkouts) never hand over to each other.
  const runtimeDir = path.join(dataDir, 'run');
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  const childEnv = {
    XDG_RUNTIME_DIR: runtimeDir,
    ...process.env,
    XDG_DATA_HOME: path.join(dataDir, 'data'),
    XDG_CACHE_HOME: path.join(dataDir, 'cache'),
    XDG_CONFIG_HOME: path.join(dataDir, 'config'),
    // GTK and WebKit keep caches for the process lifetime, which LeakSanitizer reports.
    ASAN_OPTIONS: 'detect_leaks=0',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    QUVO_E2E_SHELL_BINARY: binary,
    QUVO_E2E_EXIT_FILE: exitFile,
    ...env,
  };

  let serverProcess;
  const serverBinary = path.join(build, 'server', 'quvo-admin-server');
  if (server && fs.existsSync(serverBinary)) {
    const port = await freePort();
    const serverData = path.join(dataDir, 'server');
    fs.mkdirSync(serverData);
    serverProcess = spawn(
      serverBinary,
      ['--listen', `127.0.0.1:${port}`, '--data', serverData, '--seed', 'demo'],
      {
        env: childEnv,
        stdio: ['ignore', 'inherit', 'inherit'],
      },
    );
    serverProcess.url = `http://127.0.0.1:${port}`;
    await waitFor(
      async () =>
        (
          await fetch(`${serverProcess.url}/_health`).catch(() => ({
            ok: false,
          }))
        ).ok,
      { what: 'the admin API server' },
    );
  }

  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: childEnv,
    stdio: [
      'ignore',
      process.env.QUVO_E2E_VERBOSE ? 'inherit' : 'ignore',
      process.env.QUVO_E2E_VERBOSE ? 'inherit' : 'ignore',
    ],
  });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/status`)).ok, {
    what: 'WebKitWebDriver',
  });
  const response = await fetch(`${base}/session`, {
    method: 'POST',
    signal: AbortSignal.timeout(60000),
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': {
            binary: path.join(import.meta.dirname, 'run-shell.sh'),
            args,
          },
        },
      },
    }),
  });
  const reply = await response.json();
  if (!response.ok) {
    driver.kill('SIGTERM');
    serverProcess?.kill('SIGTERM');
    throw new Error(`WebDriver session refused: ${JSON.stringify(reply.value)}`);
  }
  return new ShellSession({
    base,
    sessionId: reply.value.sessionId,
    driver,
    exitFile,
    dataDir,
    server: serverProcess,
  });
}
