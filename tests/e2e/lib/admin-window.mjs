// The admin window of the real shell against a real admin API server with the demo world:
// start both, sign in, and act on the admin window's page from inside it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildDir, startShell } from './shell.mjs';
import { eventually } from './eventually.mjs';

// The embedded console calls its build-time origin, the loopback default.
export const apiPort = Number(process.env.QUVO_E2E_API_PORT ?? 10337);

/**
 * Starts the server with the demo world and the shell against it. With `realtime`, the server
 * also serves its secure socket and the shell trusts its certificate, so the channel connects.
 * `seedMs` bounds the wait for the seeded server (a benchmark's large demo world seeds longer).
 */
export async function startAdminWindow({
  password,
  name,
  shellArgs = [],
  shellEnv = {},
  serverArgs = [],
  realtime = false,
  seedMs = 120000,
}) {
  const serverBinary = process.env.QUVO_ADMIN_SERVER ?? path.join(buildDir(), 'server', 'quvo-admin-server');
  assert.ok(fs.existsSync(serverBinary), `${serverBinary} is not built`);
  const serverData = fs.mkdtempSync(path.join(os.tmpdir(), `${name}-server-`));
  const realtimeEnv = realtime
    ? {
        QUVO_ADMIN_API_CERTIFICATE: path.join(serverData, 'tls-certificate.pem'),
        // A private network namespace has no default route, which GLib's monitor calls
        // offline; the base monitor always reports the network as there.
        GIO_USE_NETWORK_MONITOR: 'base',
      }
    : {};
  const server = spawn(
    serverBinary,
    [
      '--listen',
      `127.0.0.1:${apiPort}`,
      '--tls-listen',
      realtime ? `127.0.0.1:${apiPort + 1}` : 'off',
      '--data',
      serverData,
      '--seed',
      'demo',
      '--admin-password',
      password,
      ...serverArgs,
    ],
    { stdio: ['ignore', 'inherit', 'inherit'] },
  );
  await eventually(
    async () => (await fetch(`http://127.0.0.1:${apiPort}/_health`)).ok,
    'the admin API server',
    // Seeding the demo world takes a while on a busy or small machine.
    seedMs,
  );
  const shell = await startShell({
    args: shellArgs,
    env: {
      UBSAN_OPTIONS: process.env.UBSAN_OPTIONS ?? '',
      ...realtimeEnv,
      ...shellEnv,
    },
  });
  await shell.windows();
  const page = new AdminPage(shell);
  return {
    shell,
    page,
    serverData,
    async stop() {
      await shell.close();
      server.kill('SIGTERM');
      await once(server, 'exit').catch(() => undefined);
      fs.rmSync(serverData, { recursive: true, force: true });
    },
  };
}

/** The "email secret" lines the demo world wrote at the server's first start, such as its
 * "demo-account-passwords" or "demo-payment-passwords". */
export function demoSecrets(serverData, name) {
  return Object.fromEntries(
    fs
      .readFileSync(path.join(serverData, name), 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => line.split(' ')),
  );
}

/** Grabs the window `label`'s rectangle of the virtual screen (ImageMagick's import). */
export async function grabWindow(shell, label, file) {
  await fs.promises.mkdir(path.dirname(file), { recursive: true });
  const rect = await shell.windowRect(label);
  const grab = spawn('import', [
    '-window',
    'root',
    '-crop',
    `${rect.width}x${rect.height}+${rect.x}+${rect.y}`,
    '+repage',
    file,
  ]);
  const [status] = await once(grab, 'exit');
  assert.equal(status, 0, `screen grab of ${file}`);
}

export class AdminPage {
  constructor(shell) {
    this.shell = shell;
  }

  async run(script, ...args) {
    await this.shell.switchTo('main');
    return this.shell.execute(script, args);
  }

  /** Signs in and waits for the home page, or for `landing` (a hash) when the window goes on. */
  async signIn(account, password, { landing = null } = {}) {
    const { shell } = this;
    await shell.switchTo('login');
    await eventually(
      () => shell.execute('return document.querySelector(\'input[aria-label="账号"]\') !== null'),
      'the sign-in form',
    );
    for (const [css, text] of [
      ['input[aria-label="账号"]', account],
      ['input[placeholder="请输入密码"]', password],
    ]) {
      const found = await shell.command('POST', '/element', {
        using: 'css selector',
        value: css,
      });
      const id = Object.values(found)[0];
      await shell.command('POST', `/element/${id}/clear`, {});
      await shell.command('POST', `/element/${id}/value`, { text });
    }
    await shell.execute('document.querySelector(\'form[aria-label="登录"] button[type="submit"]\').click();');
    await eventually(
      () =>
        landing === null
          ? this.run(`return document.querySelector('section[aria-label="首页内容区域"]') !== null`)
          : this.run('return location.hash === arguments[0]', landing),
      landing ?? 'the home page',
      60000,
    );
  }

  async open(hash, readyCss) {
    await this.run('location.hash = arguments[0];', hash);
    await eventually(
      () => this.run('return document.querySelector(arguments[0]) !== null;', readyCss),
      `${hash} to show`,
      30000,
    );
  }

  /** Presses the first element matching `css` (inside `within`), optionally by its exact text
   * or the start of it. */
  async press(css, { text = null, prefix = false, within = 'body' } = {}) {
    await eventually(
      () =>
        this.run(
          `const scope = document.querySelector(arguments[2]);
           const all = scope ? [...scope.querySelectorAll(arguments[0])] : [];
           const matches = (node) => arguments[3] ? node.textContent.trim().startsWith(arguments[1]) : node.textContent.trim() === arguments[1];
           const target = arguments[1] === null ? all[0] : all.find(matches);
           if (!target || target.closest('[disabled], [data-disabled]')) return false;
           target.click();
           return true;`,
          css,
          text,
          within,
          prefix,
        ),
      `${css} ${text ?? ''} to press`,
    );
  }

  /** Types into an input or text area the way React sees a user typing. */
  async fill(css, value) {
    await eventually(
      () =>
        this.run(
          `const field = document.querySelector(arguments[0]);
           if (!field) return false;
           const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
           Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, arguments[1]);
           field.dispatchEvent(new Event('input', { bubbles: true }));
           return true;`,
          css,
          value,
        ),
      `${css} to fill`,
    );
  }

  /** Waits for a toast holding `text` and returns its type ("success", "error"...); a
   * timeout names the toasts that did show. */
  async toast(text, timeoutMs = 30000) {
    try {
      return await eventually(
        () =>
          this.run(
            `const hit = [...document.querySelectorAll('[data-slot="global-message"]')].find((node) => node.textContent.includes(arguments[0]));
             return hit ? hit.dataset.type : null;`,
            text,
          ),
        `the toast "${text}"`,
        timeoutMs,
      );
    } catch (error) {
      const shown = await this.run(
        `return [...document.querySelectorAll('[data-slot="global-message"]')].map((node) => node.textContent);`,
      );
      throw new Error(`${error.message} (shown: ${JSON.stringify(shown)})`);
    }
  }

  /** Reloads the admin window in the light or dark theme and waits for the home page. */
  async useAppearance(appearance) {
    await this.run(
      `localStorage.setItem('quvo-admin-theme', JSON.stringify({ appearance: arguments[0], color: 'emerald', radius: 'medium' }));
       location.hash = '#/home';
       setTimeout(() => location.reload(), 50);`,
      appearance,
    );
    await new Promise((resolve) => setTimeout(resolve, 800));
    await eventually(
      () => this.run(`return document.querySelector('section[aria-label="首页内容区域"]') !== null;`),
      'the home page',
      60000,
    );
  }

  async text(css) {
    return this.run('return document.querySelector(arguments[0])?.textContent ?? null;', css);
  }

  /** Grabs the admin window's rectangle of the virtual screen. */
  async screenshot(file) {
    await grabWindow(this.shell, 'main', file);
  }
}
