#!/usr/bin/env node
// Cost of the console's admin API pipeline per request, plain and encrypted, against the bare
// transport call, measured in one run. The transport is in-process, with an RSA-3072 key like
// the real server's; the time spent inside it (including the stand-in server's own RSA and AES
// work) is subtracted from each pipeline call. It measures the console's code in Node, not the
// engine: what the shell's engine adds is the shell benchmark's (bench/shell).
// Usage: node bench/console-api/run.mjs [plainIterations] [encryptedIterations]
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const consoleDir = path.resolve(here, '../../console');
const require = createRequire(path.join(consoleDir, 'package.json'));
const { runnerImport } = await import(require.resolve('vite'));

const { module: api } = await runnerImport(path.join(here, 'pipeline-entry.ts'), {
  root: consoleDir,
  logLevel: 'error',
  resolve: { alias: { '@': path.join(consoleDir, 'src') } },
});

const plainIterations = Number(process.argv[2] ?? 20000);
const encryptedIterations = Number(process.argv[3] ?? 2000);
const operationId = api.operationIds.ordersGet;
const peer = await api.CryptoPeer.create(3072);
let bootstrap = peer.bootstrap([]);
const envelope = JSON.stringify({ data: { id: 'o-1', status: 'PAID', amountMinor: '12800' }, requestId: 'r-1' });

let insideTransportMs = 0;
let encryptedReplies = false;
async function serve(url, init) {
  const started = performance.now();
  try {
    if (new URL(url).pathname === '/admin/api-encryption/v1/bootstrap') {
      return new Response(JSON.stringify({ data: bootstrap }), { headers: { 'Content-Type': 'application/json' } });
    }
    if (!encryptedReplies) {
      return new Response(envelope, { headers: { 'Content-Type': 'application/json', 'X-Request-Id': 'r-1' } });
    }
    const pairs = init.headers;
    const request = {
      url: new URL(url),
      method: init.method ?? 'GET',
      headers: pairs,
      body: init.body,
      init,
      header: (name) => pairs.find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1],
    };
    const opened = await peer.open(request, operationId);
    return await peer.seal(opened, 200, { body: envelope, contentType: 'application/json' });
  } finally {
    insideTransportMs += performance.now() - started;
  }
}
api.setAdminTransport(serve);

async function measure(label, iterations, call) {
  for (let index = 0; index < Math.min(200, iterations); index += 1) await call();
  insideTransportMs = 0;
  const started = performance.now();
  for (let index = 0; index < iterations; index += 1) await call();
  const totalMs = performance.now() - started;
  const perCall = totalMs / iterations;
  const transportPerCall = insideTransportMs / iterations;
  return { label, iterations, perCall, transportPerCall, overhead: perCall - transportPerCall };
}

const bare = await measure('bare transport call', plainIterations, async () => {
  const response = await serve('http://127.0.0.1:10337/esports/v1/orders/o-1', {
    method: 'GET',
    headers: [['Accept', 'application/json']],
  });
  await response.json();
});

const plain = await measure('adminRequest, plain', plainIterations, () =>
  api.adminRequest('/esports/v1/orders/o-1', { operationId }),
);

bootstrap = peer.bootstrap([operationId]);
api.clearEncryptionCaches();
encryptedReplies = true;
const encrypted = await measure('adminRequest, encrypted', encryptedIterations, () =>
  api.adminRequest('/esports/v1/orders/o-1', { operationId }),
);

const ms = (value) => value.toFixed(4).padStart(10);
console.log(`console API pipeline per request (node ${process.version}; times in ms)`);
console.log('case                       calls       total   in transport   pipeline own');
for (const row of [bare, plain, encrypted]) {
  console.log(
    `${row.label.padEnd(24)} ${String(row.iterations).padStart(7)}  ${ms(row.perCall)}     ${ms(row.transportPerCall)}     ${ms(row.overhead)}`,
  );
}
console.log(`plain adminRequest over the bare transport call: +${(plain.perCall - bare.perCall).toFixed(4)} ms`);
console.log(`encrypted pipeline own cost (the stand-in server's RSA-3072/AES excluded): ${encrypted.overhead.toFixed(4)} ms`);
console.log(`ratio encrypted / plain pipeline own cost: ${(encrypted.overhead / plain.overhead).toFixed(1)}`);
