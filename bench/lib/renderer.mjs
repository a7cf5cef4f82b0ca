// The engine's renderer as the shell chooses it (framework/render_mode_linux.cpp), for the
// programs the benchmarks run beside it or instead of it.
import fs from 'node:fs';

const chosen = 'WEBKIT_DISABLE_DMABUF_RENDERER';

function hasRenderNode() {
  try {
    return fs.readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  } catch {
    return false;
  }
}

/** For a bare page: CPU painting where the shell would paint on the CPU (no GPU render node). */
export function cpuPaintingEnv() {
  return process.env[chosen] === undefined && !hasRenderNode() ? { [chosen]: '1' } : {};
}

/** For the shell under the end-to-end helpers (which choose CPU painting): its own choice. */
export const shellRendererEnv = { [chosen]: process.env[chosen] };
