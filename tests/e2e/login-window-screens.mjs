#!/usr/bin/env node
// Screen grabs of the sign-in window in the real shell against the real server, with motion
// and with reduced motion (GTK's animations setting, which the engine reports to the page as
// prefers-reduced-motion), two frames each, two seconds apart, so the hero's movement shows.
// The shell marks the moment its form is usable through the trace setting.
//
//   unshare --net sh -c 'ip link set lo up; xvfb-run -a -s "-screen 0 1920x1080x24" \
//     dbus-run-session -- node tests/e2e/login-window-screens.mjs [--preset linux-release] [--out DIR]'
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';
import { buildDir, repoRoot } from './lib/shell.mjs';

const { values: options } = parseArgs({
  options: {
    preset: { type: 'string', default: 'linux-release' },
    out: { type: 'string', default: path.join(repoRoot, 'build', 'screenshots') },
  },
});
const build = buildDir(options.preset);
fs.mkdirSync(options.out, { recursive: true });
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quvo-login-screens-'));
const apiOrigin = 'http://127.0.0.1:10337';

fs.mkdirSync(path.join(root, 'server'));
const server = spawn(
  path.join(build, 'server', 'quvo-admin-server'),
  ['--listen', '127.0.0.1:10337', '--data', path.join(root, 'server'), '--seed', 'demo'],
  { stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } },
);

async function shoot(name, reducedMotion) {
  const dir = path.join(root, name);
  const config = path.join(dir, 'config');
  fs.mkdirSync(path.join(config, 'gtk-3.0'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'run'), { mode: 0o700 });
  fs.writeFileSync(
    path.join(config, 'gtk-3.0', 'settings.ini'),
    `[Settings]\ngtk-enable-animations=${reducedMotion ? 0 : 1}\n`,
  );
  const shell = spawn(path.join(build, 'src', 'quvo-admin'), [], {
    env: {
      ...process.env,
      XDG_RUNTIME_DIR: path.join(dir, 'run'),
      XDG_DATA_HOME: path.join(dir, 'data'),
      XDG_CACHE_HOME: path.join(dir, 'cache'),
      XDG_CONFIG_HOME: config,
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      QUVO_TRACE_STARTUP: '1',
      ASAN_OPTIONS: 'detect_leaks=0',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no usable form in 30 s: ${stderr}`)), 30000);
    shell.stderr.on('data', (chunk) => {
      stderr += chunk;
      if (stderr.includes('quvo: window login mark sign-in-form-usable')) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  await delay(1500); // the hero's images and the remembered-account read settle
  // The window is centred on the 1920 × 1080 screen.
  const crop = `440x616+${(1920 - 440) / 2}+${(1080 - 616) / 2}`;
  const files = [];
  for (const frame of [1, 2]) {
    const file = path.join(options.out, `login-shell-${name}-${frame}.png`);
    execFileSync('import', ['-window', 'root', '-crop', crop, '+repage', file]);
    files.push(file);
    await delay(2000);
  }
  shell.kill('SIGKILL');
  return files;
}

try {
  for (let i = 0; ; ++i) {
    if (await fetch(`${apiOrigin}/_health`).then((r) => r.ok, () => false)) break;
    if (i > 200) throw new Error('the admin API server did not start');
    await delay(50);
  }
  for (const file of [...(await shoot('motion', false)), ...(await shoot('reduced-motion', true))]) console.log(file);
} finally {
  server.kill('SIGTERM');
  await delay(300);
  fs.rmSync(root, { recursive: true, force: true, maxRetries: 5 });
}
