// The provider options every picker loads: the console's own `loadAllServiceProviderOptions`
// (page 1 of 100, then every further page at once) over every demo provider, in the real shell's
// admin window against the real server, beside loading page 1 alone through the same pipeline,
// interleaved A B B A. One server and shell per demo size (--seed-scale N seeds max(120, N / 6)
// providers). Figures are medians and 90th percentiles of the page's own clock; only the ratio
// to page 1 alone means much on a shared machine. Not a test; prints figures.
//
//   bench/accounts/options.sh [--preset linux-release] [--scales 240,6000,60000] [--rounds 20]
import assert from 'node:assert/strict';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { startAdminWindow } from '../../tests/e2e/lib/admin-window.mjs';
import { buildDir } from '../../tests/e2e/lib/shell.mjs';

const { values: options } = parseArgs({
  options: {
    preset: { type: 'string', default: 'linux-release' },
    scales: { type: 'string', default: '240,6000,60000' },
    rounds: { type: 'string', default: '20' },
  },
});
const rounds = Math.max(2, Number(options.rounds));
const scales = options.scales.split(',').map(Number);
// The harness reads its preset and server from the environment.
process.env.QUVO_E2E_PRESET = options.preset;
process.env.QUVO_ADMIN_SERVER ??= path.join(buildDir(options.preset), 'server', 'quvo-admin-server');
const password = 'Options-Bench-2026';

// Page-side: the console's own calls, taken from the chunk the providers page loaded. The
// bundler renames exports, so they are found by what they do: the loader is the export that
// reads page 1 and then the rest, and page 1 alone goes through the request function and the
// operation table that chunk imports for its options call.
const findCallsInPage = async () => {
  const url = [...document.querySelectorAll('link[href], script[src]')]
    .map((node) => node.href || node.src)
    .find((href) => /\/assets\/service-providers-api-[\w-]+\.js$/.test(href));
  if (!url) throw new Error('the providers chunk is not loaded');
  const source = await (await fetch(url)).text();
  const call = /await (\w+)\(`\/esports\/v1\/service-providers\/options`,\{operationId:(\w+)\.serviceProvidersOptions/.exec(
    source,
  );
  if (!call) throw new Error('no options call in the providers chunk');
  const imported = (local) => {
    for (const [, names, from] of source.matchAll(/import\{([^}]*)\}from"([^"]+)"/g)) {
      for (const name of names.split(',')) {
        const [exported, as = exported] = name.trim().split(/\s+as\s+/);
        if (as === local) return { exported, from: new URL(from, url).href };
      }
    }
    throw new Error(`${local} is not imported by the providers chunk`);
  };
  const request = imported(call[1]);
  const table = imported(call[2]);
  const chunk = await import(url);
  const loadAll = Object.values(chunk).find(
    (value) => typeof value === 'function' && /\(1,100,/.test(String(value)) && /pageCount-1/.test(String(value)),
  );
  if (!loadAll) throw new Error('no options loader among the chunk exports');
  const adminRequest = (await import(request.from))[request.exported];
  const operationIds = (await import(table.from))[table.exported];
  window.__optionsBench = {
    loadAll,
    pageOne: () =>
      adminRequest('/esports/v1/service-providers/options', {
        operationId: operationIds.serviceProvidersOptions,
        query: { page: 1, pageSize: 100 },
      }),
  };
  const first = await window.__optionsBench.pageOne();
  return { total: first.meta.total, pageCount: first.meta.pageCount };
};

// Page-side: one timed call; the loader's result is checked to be every provider in page order.
const timeInPage = async (which) => {
  const bench = window.__optionsBench;
  const started = performance.now();
  const result = which === 'all' ? await bench.loadAll() : await bench.pageOne();
  const ms = performance.now() - started;
  const items = which === 'all' ? result : result.data;
  const numbers = items.map((item) => item.serviceProviderNo);
  const ordered = numbers.every((number, i) => i === 0 || numbers[i - 1] < number);
  return { ms, count: new Set(items.map((item) => item.documentId)).size, ordered };
};

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const results = [];
for (const scale of scales) {
  const session = await startAdminWindow({
    password,
    name: `options-bench-${scale}`,
    serverArgs: ['--seed-scale', String(scale), '--access-token-ttl', '3600'],
    seedMs: 1800000,
  });
  try {
    const { page } = session;
    await page.signIn('admin@quvo.local', password);
    await page.open('#/system-management/service-provider-accounts', '[data-provider-card]');
    const found = await session.shell.inPage('main', findCallsInPage);
    if (!found.ok) throw new Error(found.error);
    const { total, pageCount } = found.value;
    const times = { all: [], one: [] };
    const run = async (which) => {
      const reply = await session.shell.inPage('main', timeInPage, which);
      if (!reply.ok) throw new Error(reply.error);
      const { ms, count, ordered } = reply.value;
      assert.equal(count, which === 'all' ? total : Math.min(total, 100), `${which}: every provider once`);
      assert.ok(ordered, `${which}: in page order`);
      return ms;
    };
    for (const which of ['all', 'one', 'all', 'one']) await run(which); // warm-up
    for (let round = 0; round < rounds; ++round) {
      const order = round % 2 === 0 ? ['all', 'one'] : ['one', 'all'];
      for (const which of order) times[which].push(await run(which));
    }
    results.push({ scale, total, pageCount, times });
    console.log(
      `  providers ${total} (${pageCount} pages): all ${median(times.all).toFixed(1)} ms, page 1 ` +
        `${median(times.one).toFixed(1)} ms`,
    );
  } finally {
    await session.stop();
  }
}

console.log(`loadAllServiceProviderOptions in the real shell (${options.preset}), ${rounds} rounds each, A B B A`);
console.log('providers  pages   all: median    p90   page 1: median    p90   ratio of medians');
for (const { total, pageCount, times } of results) {
  const cells = [
    String(total).padStart(9),
    String(pageCount).padStart(6),
    `${median(times.all).toFixed(1)} ms`.padStart(15),
    `${quantile(times.all, 0.9).toFixed(1)}`.padStart(7),
    `${median(times.one).toFixed(1)} ms`.padStart(17),
    `${quantile(times.one, 0.9).toFixed(1)}`.padStart(7),
    `${(median(times.all) / median(times.one)).toFixed(2)}x`.padStart(19),
  ];
  console.log(cells.join(''));
}
