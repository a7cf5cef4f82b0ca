// The headless preview's machinery: a preview build of a console entry, the real admin API
// server, and one origin that serves the build, proxies the API and answers the window bridge.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const repo = path.resolve(import.meta.dirname, '../../..');
const consoleDir = path.join(repo, 'console');
const requireFromConsole = createRequire(path.join(consoleDir, 'package.json'));
const serverBinary = process.env.QUVO_ADMIN_SERVER ?? path.join(repo, 'build/linux/server/quvo-admin-server');

export async function freePort() {
  const probe = net.createServer();
  probe.listen(0, '127.0.0.1');
  await once(probe, 'listening');
  const { port } = probe.address();
  probe.close();
  return port;
}

/** Builds the preview entry in `root` (its packages resolved as the console's) into `outDir`. */
export async function buildPreview(root, outDir) {
  const { build } = await import(requireFromConsole.resolve('vite'));
  const { default: react } = await import(requireFromConsole.resolve('@vitejs/plugin-react'));
  const { default: tailwindcss } = await import(requireFromConsole.resolve('@tailwindcss/vite'));
  // The entry lives here but its packages are the console's: resolve them from there.
  await build({
    configFile: false,
    logLevel: 'warn',
    root,
    plugins: [
      {
        name: 'console-packages',
        enforce: 'pre',
        // Resolved as if a console module imported them, so both share one copy.
        resolveId(source, importer, options) {
          if (
            !importer?.startsWith(path.join(repo, 'tests/')) ||
            source.startsWith('.') ||
            source.startsWith('@/')
          ) {
            return null;
          }
          return this.resolve(source, path.join(consoleDir, 'src/main.tsx'), {
            ...options,
            skipSelf: true,
          });
        },
      },
      react(),
      tailwindcss(),
    ],
    resolve: { alias: { '@': path.join(consoleDir, 'src') } },
    build: { outDir, emptyOutDir: true, target: 'es2022' },
  });
}

/** The real admin API server with the demo world; its origin. */
export async function startApiServer(password, cleanups) {
  const data = await mkdtemp(path.join(os.tmpdir(), 'preview-api-'));
  const port = await freePort();
  const child = spawn(
    serverBinary,
    ['--listen', `127.0.0.1:${port}`, '--tls-listen', 'off', '--data', data, '--seed', 'demo', '--admin-password', password],
    { stdio: ['ignore', 'inherit', 'inherit'] },
  );
  cleanups.push(async () => {
    child.kill('SIGTERM');
    await once(child, 'exit').catch(() => undefined);
    await rm(data, { recursive: true, force: true });
  });
  const origin = `http://127.0.0.1:${port}`;
  for (let attempt = 0; attempt < 200; attempt += 1) {
    try {
      const reply = await fetch(`${origin}/_health`);
      if (reply.ok) return origin;
    } catch {
      /* not listening yet */
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('admin API server did not come up');
}

const contentTypes = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
};

/** Static preview, the API proxy and the window bridge's stand-in, on one origin. */
export async function startPreviewServer(apiOrigin, previewDir, cleanups) {
  const bridge = { calls: [], maximized: false, listeners: [] };
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://preview');
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const body = Buffer.concat(chunks);

    if (url.pathname.startsWith('/__api/')) {
      const headers = { ...request.headers };
      delete headers.host;
      delete headers.origin;
      const upstream = await fetch(`${apiOrigin}${url.pathname.slice('/__api'.length)}${url.search}`, {
        method: request.method,
        headers,
        body: ['GET', 'HEAD'].includes(request.method) ? undefined : body,
      });
      const replyHeaders = {};
      upstream.headers.forEach((value, name) => {
        if (name !== 'content-encoding' && name !== 'content-length') replyHeaders[name] = value;
      });
      const cookies = upstream.headers.getSetCookie?.() ?? [];
      if (cookies.length) replyHeaders['set-cookie'] = cookies;
      response.writeHead(upstream.status, replyHeaders);
      response.end(Buffer.from(await upstream.arrayBuffer()));
      return;
    }

    if (url.pathname.startsWith('/__invoke/')) {
      const command = decodeURIComponent(url.pathname.slice('/__invoke/'.length));
      const args = body.length ? JSON.parse(body.toString('utf8')) : {};
      bridge.calls.push({ command, args });
      let reply = null;
      if (command === 'plugin:event|listen') bridge.listeners.push(args);
      if (command === 'plugin:window|is_maximized') reply = bridge.maximized;
      if (command === 'plugin:window|toggle_maximize') bridge.maximized = !bridge.maximized;
      if (command === 'plugin:window|get_all_windows') reply = ['login', 'main'];
      response.writeHead(200, {
        'content-type': 'application/json',
        'x-quvo-reply': 'json',
      });
      response.end(JSON.stringify(reply));
      return;
    }

    const file = path.join(previewDir, url.pathname === '/' ? 'index.html' : url.pathname);
    if (!file.startsWith(previewDir)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const content = await readFile(file);
      response.writeHead(200, {
        'content-type': contentTypes[path.extname(file)] ?? 'application/octet-stream',
      });
      response.end(content);
    } catch {
      response.writeHead(404).end();
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  cleanups.push(() => new Promise((resolve) => server.close(resolve)));
  return { origin: `http://127.0.0.1:${server.address().port}`, bridge };
}

/** A headless Chromium page as the admin window, in the given size and theme appearance. */
export async function openPreviewPage(chromium, { width, height, appearance }, cleanups) {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'preview-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width, height },
    deviceScaleFactor: 1,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  cleanups.push(async () => {
    await context.close().catch(() => undefined);
    await rm(profile, { recursive: true, force: true });
  });
  await context.addInitScript(
    ({ appearance }) => {
      window.__QUVO_INTERNALS__ = {
        label: 'main',
        invokeKey: 'preview',
        invokeUrl: '/__invoke/',
        listeners: new Map(),
      };
      localStorage.setItem(
        'quvo-admin-theme',
        JSON.stringify({ appearance, color: 'emerald', radius: 'medium' }),
      );
    },
    { appearance },
  );
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page };
}
