// The built files that every window's entry loads before it runs: named in the page itself, they
// are fetched and compiled while the start script still loads, instead of after it has run.
// Runs in the build (vite.config.ts), never in a page.

/** What the build says of one of its scripts; a subset of the bundler's output chunk. */
export interface BuiltChunk {
  fileName: string;
  name: string;
  isEntry: boolean;
  isDynamicEntry: boolean;
  /** The chunks it imports statically, by file name. */
  imports: readonly string[];
  /** The style sheets it brings, by file name. */
  css: readonly string[];
}

function loadedBefore(start: BuiltChunk, byFile: Map<string, BuiltChunk>): Set<string> {
  const files = new Set<string>();
  const visit = (chunk: BuiltChunk) => {
    for (const css of chunk.css) files.add(css);
    for (const file of chunk.imports) {
      if (files.has(file)) continue;
      files.add(file);
      const imported = byFile.get(file);
      if (imported) visit(imported);
    }
  };
  visit(start);
  return files;
}

/**
 * The chunks and style sheets that each of the dynamic entries named `entries` loads, that all
 * of them share, less the page's own start script. Empty when an entry is not in the build, so
 * that a renamed entry never sends one window another window's files.
 */
export function sharedEntryFiles(chunks: readonly BuiltChunk[], entries: readonly string[]): string[] {
  const byFile = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
  const reached = entries.map((name) => {
    const start = chunks.find((chunk) => chunk.isDynamicEntry && chunk.name === name);
    return start ? loadedBefore(start, byFile) : new Set<string>();
  });
  const [first = new Set<string>(), ...rest] = reached;
  return [...first].filter((file) => !byFile.get(file)?.isEntry && rest.every((files) => files.has(file)));
}
