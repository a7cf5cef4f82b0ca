// The admin API server's test control socket (only with --test-control): one JSON command a
// connection, answered with one JSON reply.
import net from 'node:net';
import path from 'node:path';

export const testControl = (dataDir, command) =>
  new Promise((resolve, reject) => {
    const socket = net.createConnection(path.join(dataDir, 'test-control.sock'));
    let text = '';
    socket.on('data', (chunk) => (text += chunk));
    socket.on('end', () => {
      try {
        resolve(JSON.parse(text));
      } catch (error) {
        reject(error);
      }
    });
    socket.on('error', reject);
    socket.write(`${JSON.stringify(command)}\n`);
  });
