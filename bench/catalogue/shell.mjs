// The catalogue pages in the real shell against the real server, in the shell's own engine:
//   - the service-types page's reference data (the first 100 games, then one tree query per
//     game): wall time from opening the page until every reference tree's options are listed
//     in its create dialog, beside one tree loaded the same way (the workbench of a small tree);
//   - the workbench with a 1,000-node tree: the longest gap between two frames (a main-thread
//     task the operator sees as a stall) while it loads and while a search is typed, beside the
//     same page standing idle. Target: at most 100 ms.
// Each load uses a game of its own, so no run reads a tree the page has cached. Figures are
// medians of --runs; only the ratios mean anything on a shared machine. Not a test.
//
//   bench/catalogue/shell_run.sh [--preset linux-release] [--runs 5]
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';
import { startAdminWindow, apiPort } from '../../tests/e2e/lib/admin-window.mjs';
import { eventually } from '../../tests/e2e/lib/eventually.mjs';
import { buildDir } from '../../tests/e2e/lib/shell.mjs';

const { values: options } = parseArgs({
  options: {
    preset: { type: 'string', default: 'linux-release' },
    runs: { type: 'string', default: '5' },
  },
});
const runs = Math.max(1, Number(options.runs));
process.env.QUVO_E2E_PRESET = options.preset;
const password = 'Catalogue-Bench-2026';
const api = `http://127.0.0.1:${apiPort}`;
const settleMs = 1500;
const searchText = 'peiwan';

// Polls closely, since the wall time is what is measured.
async function until(check, what, timeoutMs = 120000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check().catch(() => false)) return;
    await delay(10);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (value) => Math.round(value * 10) / 10;

// 10 roots × 9 children × 10 grandchildren: 1,000 nodes, every sixth bound to a service type,
// every third with a description, the single and multiple choices with options.
function bigTree(typeIds) {
  let counter = 0;
  const node = (code, depth, children) => {
    counter += 1;
    const mode = depth === 0 ? 'GROUP' : counter % 2 ? 'SINGLE' : 'MULTIPLE';
    return {
      clientKey: `attribute-${crypto.randomUUID()}`,
      code,
      name: `${['模式', '地图', '难度'][depth]} ${code}`,
      description: counter % 3 === 0 ? `${code} 的适用说明与准入门槛` : null,
      iconFileId: null,
      assetFileIds: [],
      selectionMode: mode,
      requiredOnCustomOrder: false,
      matchingBehavior: counter % 5 === 0 ? 'MATCH_REQUIRED' : 'INFORMATIONAL',
      status: counter % 11 === 0 ? 'DISABLED' : 'ENABLED',
      sortOrder: 0,
      moveToRoot: depth === 0,
      serviceTypeIds: counter % 6 === 0 ? [typeIds[counter % typeIds.length]] : [],
      options:
        mode === 'GROUP'
          ? []
          : [1, 2].map((i) => ({
              code: `opt_${i}`,
              name: `选项 ${i}`,
              description: null,
              iconFileId: null,
              assetFileIds: [],
              metadata: null,
              status: 'ENABLED',
              sortOrder: i,
            })),
      children,
    };
  };
  const nodes = [];
  for (let r = 1; r <= 10; r += 1) {
    const children = [];
    for (let c = 1; c <= 9; c += 1) {
      const leaves = [];
      for (let l = 1; l <= 10; l += 1) leaves.push(node(`n${r}_${c}_${l}`, 2, []));
      children.push(node(`n${r}_${c}`, 1, leaves));
    }
    nodes.push(node(`n${r}`, 0, children));
  }
  return nodes;
}

async function call(token, method, target, body) {
  const response = await fetch(`${api}${target}`, {
    method,
    headers: {
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/json',
      ...(method === 'GET' ? {} : { 'Idempotency-Key': crypto.randomUUID() }),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json();
  if (!response.ok) throw new Error(`${method} ${target}: ${response.status} ${JSON.stringify(reply.error)}`);
  return reply;
}

// A frame-gap probe in the page: the longest gap between two animation frames since `reset`.
const probeScript = `
  if (!window.__frameProbe) {
    const probe = { longest: 0, last: performance.now() };
    window.__frameProbe = probe;
    const tick = (now) => {
      probe.longest = Math.max(probe.longest, now - probe.last);
      probe.last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }
  window.__frameProbe.longest = 0;
  window.__frameProbe.last = performance.now();`;
const readProbe = 'return window.__frameProbe.longest;';

const session = await startAdminWindow({ password, name: 'catalogue-bench' });
const { page, shell } = session;
try {
  const client = path.join(buildDir(options.preset), 'bench', 'server', 'quvo-server-bench-client');
  const login = spawnSync(client, ['--port', String(apiPort), '--login', 'admin@quvo.local', password], {
    encoding: 'utf8',
  });
  if (login.status !== 0) throw new Error(`bench client: ${login.stderr}`);
  const token = login.stdout.trim();

  const types = (await call(token, 'GET', '/esports/v1/service-types?pageSize=100&status=ENABLED')).data;
  const typeIds = types.map((type) => type.documentId);
  const reference = (await call(token, 'GET', '/esports/v1/games?page=1&pageSize=100')).data;
  const referenceOptions = reference.reduce((sum, game) => sum + game.extraAttributes.length, 0);
  // The small tree of the baseline: a reference game with a few nodes.
  const small = reference.find(
    (game) => game.extraAttributes.length > 0 && game.extraAttributes.length <= 12,
  );
  // The bench's own games sort after the reference hundred.
  const bigGames = [];
  for (let i = 0; i < runs; i += 1) {
    const game = (
      await call(token, 'POST', '/esports/v1/games', {
        code: `bench-tree-${i + 1}`,
        name: `千节点基准 ${i + 1}`,
        intro: null,
        featured: false,
        sortOrder: 2000000000,
      })
    ).data;
    await call(token, 'POST', `/esports/v1/games/${game.documentId}/attribute-tree/batch`, {
      expectedVersion: game.attributeConfigVersion,
      nodes: bigTree(typeIds),
      optionLinks: [],
    });
    bigGames.push(game.documentId);
  }

  await page.signIn('admin@quvo.local', password);
  await shell.switchTo('main');
  await shell.command('POST', '/window/rect', { width: 1400, height: 860 });

  const home = async () => {
    await page.run(`location.hash = '#/home'; setTimeout(() => location.reload(), 50);`);
    await delay(800);
    await eventually(
      () => page.run(`return document.querySelector('section[aria-label="首页内容区域"]') !== null;`),
      'the home page',
      60000,
    );
  };

  // The reference load, and one tree loaded the same way: opened from a freshly loaded window.
  const referenceMs = [];
  const oneTreeMs = [];
  for (let run = 0; run < runs; run += 1) {
    await home();
    let started = Date.now();
    await page.run(
      `location.hash = '#/product-management/games/' + arguments[0] + '/attributes';`,
      small.documentId,
    );
    await until(
      () => page.run('return document.querySelectorAll("[data-node-code]").length > 0;'),
      'the small tree',
    );
    oneTreeMs.push(Date.now() - started);

    await home();
    started = Date.now();
    await page.run(`location.hash = '#/product-management/service-types';`);
    await page.press('button', { text: '新增服务类型' });
    await page.press('[role="dialog"] [role="tab"]', { text: '挂载属性节点', prefix: true });
    // A long list mounts only the rows near its view; it names how many it holds.
    await until(
      () =>
        page.run(
          `const list = document.querySelector('[aria-label="挂载属性节点"] ul');
           return list?.querySelector('li input') != null && Number(list.dataset.items) >= arguments[0];`,
          referenceOptions,
        ),
      'every reference tree',
    );
    referenceMs.push(Date.now() - started);
    await page.press('[role="dialog"] button', { text: '取消' });
  }

  // The workbench of 1,000 nodes: loading, then typing a search, each against the idle page.
  await home();
  const idleMs = [];
  const loadMs = [];
  const searchMs = [];
  const nodeCount = () => page.run('return document.querySelectorAll("[data-node-code]").length;');
  for (let run = 0; run < runs; run += 1) {
    // From another page, so the workbench mounts afresh with an empty search.
    await page.open('#/home', 'section[aria-label="首页内容区域"]');
    // The home page draws its own figures after its section shows; that is not the workbench.
    await delay(settleMs);
    await page.run(probeScript);
    await page.run(
      `location.hash = '#/product-management/games/' + arguments[0] + '/attributes';`,
      bigGames[run],
    );
    await until(async () => (await nodeCount()) > 0, 'the big tree');
    await delay(settleMs);
    loadMs.push(await page.run(readProbe));

    await page.run(probeScript);
    await delay(settleMs);
    idleMs.push(await page.run(readProbe));

    const found = await shell.command('POST', '/element', {
      using: 'css selector',
      value: 'input[aria-label="搜索属性"]',
    });
    const input = Object.values(found)[0];
    await page.run(probeScript);
    for (const key of searchText) await shell.command('POST', `/element/${input}/value`, { text: key });
    await delay(settleMs);
    searchMs.push(await page.run(readProbe));
  }

  const idle = median(idleMs);
  const oneTree = median(oneTreeMs);
  console.log(`machine load: ${spawnSync('uptime', { encoding: 'utf8' }).stdout.trim()}`);
  console.log(
    `types page reference load (${reference.length} games, ${referenceOptions} attribute options): ` +
      `${median(referenceMs)} ms, ${round(median(referenceMs) / oneTree)}x one tree (${oneTree} ms, ` +
      `${small.extraAttributes.length} nodes); runs ${referenceMs.join(', ')} / ${oneTreeMs.join(', ')}`,
  );
  console.log(
    `workbench, 1000 nodes, longest frame gap: load ${round(median(loadMs))} ms, search ${round(median(searchMs))} ms, ` +
      `idle ${round(idle)} ms (load ${round(median(loadMs) / idle)}x idle, search ${round(median(searchMs) / idle)}x); ` +
      `target <= 100 ms; runs load ${loadMs.map(round).join(', ')}, search ${searchMs.map(round).join(', ')}`,
  );
} finally {
  await session.stop().catch(() => undefined);
}
