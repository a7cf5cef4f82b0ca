// Shared by the console benchmarks: the console's own packages and a production build of it.
import { mkdtempSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const consoleDir = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../../console",
);
export const resultsDir = path.resolve(consoleDir, "../bench/results");
const requireFromConsole = createRequire(path.join(consoleDir, "package.json"));

export async function importFromConsole(name) {
  return import(pathToFileURL(requireFromConsole.resolve(name)).href);
}

/** Builds the console (optionally with another HTML entry) into a fresh temporary folder. */
export async function buildConsole(input) {
  const { build } = await importFromConsole("vite");
  const outDir = mkdtempSync(path.join(tmpdir(), "quvo-console-bench-"));
  await build({
    root: consoleDir,
    logLevel: "warn",
    build: {
      outDir,
      emptyOutDir: true,
      chunkSizeWarningLimit: 4096,
      ...(input ? { rollupOptions: { input } } : {}),
    },
  });
  return outDir;
}
