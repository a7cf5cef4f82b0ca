// One share of the benchmark's sockets, on a thread of its own so that reading 500 sockets is
// not one event loop's queue. It opens its URLs and hands every frame on with the moment it
// arrived (performance.timeOrigin + now is one clock across the threads).
import { parentPort, workerData } from 'node:worker_threads';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(workerData.consoleDir, 'package.json'));
const { default: WebSocket } = await import(require.resolve('ws'));

const now = () => performance.timeOrigin + performance.now();

await Promise.all(
  workerData.urls.map(
    (url) =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(url, { ca: workerData.certificate, perMessageDeflate: false });
        socket.on('message', (data) => {
          const at = now();
          const text = String(data);
          const title = /"title":"(bench-\d+)"/.exec(text)?.[1] ?? null;
          parentPort.postMessage({ kind: 'frame', title, at, text });
        });
        socket.once('open', () => resolve());
        socket.once('unexpected-response', (_request, response) =>
          reject(new Error(`upgrade refused: HTTP ${response.statusCode}`)),
        );
        socket.once('error', reject);
      }),
  ),
);
parentPort.postMessage({ kind: 'open' });

