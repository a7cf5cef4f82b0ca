// The console's own source files that an entry reaches through its imports, static and
// dynamic, so that the build can give a window a style sheet made from its own sources only.
// Runs in the build (vite.config.ts), never in a page.

// `import … from 'x'`, `import 'x'`, `export … from 'x'` and `import('x')`, across lines.
const importSpecifier =
  /\b(?:import|export)\s*(?:type\s+)?(?:[\w*{}\s,$]+?\s+from\s*)?['"]([^'"\n]+)['"]|\bimport\(\s*['"]([^'"\n]+)['"]\s*\)/g;

const sourceFile = /\.tsx?$/;

function parentDir(file: string): string {
  return file.slice(0, file.lastIndexOf('/'));
}

function normalise(path: string): string {
  const parts: string[] = [];
  for (const part of path.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  return parts.join('/');
}

/**
 * Every `.ts`/`.tsx` file under `srcDir` that `entry` reaches, the entry first. `read` gives a
 * file's text, or null when there is no such file. Package imports are not followed, and an
 * import that names no source file (a style sheet, an image) is left out.
 */
export function reachableSources(
  entry: string,
  srcDir: string,
  read: (file: string) => string | null,
): string[] {
  const seen = new Set<string>();
  const pending = [entry];
  const resolve = (from: string, specifier: string): string | null => {
    let base: string;
    if (specifier.startsWith('@/')) base = `${srcDir}/${specifier.slice(2)}`;
    else if (specifier.startsWith('./') || specifier.startsWith('../'))
      base = `${parentDir(from)}/${specifier}`;
    else return null;
    base = normalise(base);
    const candidates = sourceFile.test(base)
      ? [base]
      : [`${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`];
    return candidates.find((file) => read(file) !== null) ?? null;
  };
  while (pending.length > 0) {
    const file = pending.pop() as string;
    if (seen.has(file)) continue;
    const text = read(file);
    if (text === null) continue;
    seen.add(file);
    for (const match of text.matchAll(importSpecifier)) {
      const specifier = match[1] ?? match[2];
      const target = specifier ? resolve(file, specifier) : null;
      if (target && !seen.has(target)) pending.push(target);
    }
  }
  return [...seen];
}
