// The console build as the windows fetch it: which script chunk reaches which (static imports,
// dynamic imports and the preload lists the bundler writes), and what each window may fetch.
import fs from 'node:fs';
import path from 'node:path';
import { repoRoot } from './shell.mjs';

export const consoleDist = path.join(repoRoot, 'console', 'dist');

/** Map of "/assets/x.js" to the set of "/assets/…" files it names. */
export function chunkGraph(dist = consoleDist) {
  const assets = path.join(dist, 'assets');
  const names = new Set(fs.readdirSync(assets));
  const graph = new Map();
  for (const name of names) {
    if (!name.endsWith('.js')) continue;
    const text = fs.readFileSync(path.join(assets, name), 'utf8');
    const refs = new Set();
    for (const [, ref] of text.matchAll(/["'`](?:\.\/|\/?assets\/)([\w.-]+\.(?:js|css))["'`]/g)) {
      if (names.has(ref) && ref !== name) refs.add(`/assets/${ref}`);
    }
    graph.set(`/assets/${name}`, refs);
  }
  return graph;
}

const namedByPage = (dist, pattern) =>
  [...fs.readFileSync(path.join(dist, 'index.html'), 'utf8').matchAll(pattern)].map((m) => m[1]);

/** The files named by index.html: the page's own script, and what it preloads for every window. */
export const pageFiles = (dist = consoleDist) => namedByPage(dist, /(?:src|href)="(\/assets\/[^"]+)"/g);

/** The page's own start script, which names both windows' entries. */
export const pageScripts = (dist = consoleDist) => namedByPage(dist, /<script\b[^>]*\ssrc="(\/assets\/[^"]+)"/g);

// Files reached from `roots`; the page's own script is counted but not followed, since it
// names both windows' entries and loads only one.
export function reachable(graph, roots, dist = consoleDist) {
  const stops = new Set(pageScripts(dist));
  const seen = new Set();
  const stack = [...roots];
  while (stack.length > 0) {
    const file = stack.pop();
    if (seen.has(file)) continue;
    seen.add(file);
    if (!stops.has(file)) for (const ref of graph.get(file) ?? []) stack.push(ref);
  }
  return seen;
}

/**
 * What a window loads before its entry runs: the page's files and the chunks and stylesheets
 * the bundler preloads with the entry's import (its preload list, "__vite__mapDeps").
 */
export function windowFiles(entry, dist = consoleDist) {
  const files = new Set(pageFiles(dist));
  for (const script of pageScripts(dist)) {
    const text = fs.readFileSync(path.join(dist, script), 'utf8');
    const list = /m\.f=\[([^\]]*)\]/.exec(text)?.[1] ?? '';
    const deps = [...list.matchAll(/"([^"]+)"/g)].map((m) => `/${m[1]}`);
    const site = new RegExp(
      `import\\([\`'"]\\./${entry}-[\\w-]+\\.js[\`'"]\\)(?:(?!import\\()[^])*?__vite__mapDeps\\(\\[([\\d,]*)\\]\\)`,
    ).exec(text);
    if (!site) throw new Error(`${script} does not import ${entry}`);
    for (const index of site[1].split(',')) files.add(deps[Number(index)]);
  }
  return files;
}

/** The chunk a window's entry module became, e.g. "sign-in-entry" → "/assets/sign-in-entry-…js". */
export function entryChunk(graph, name) {
  const found = [...graph.keys()].filter((file) => new RegExp(`^/assets/${name}-[\\w-]+\\.js$`).test(file));
  if (found.length !== 1) throw new Error(`expected one chunk for ${name}, found ${found.length}`);
  return found[0];
}

/** Files only the admin window's entry reaches: none of them belongs in the sign-in window. */
export function adminOnlyFiles(graph = chunkGraph(), dist = consoleDist) {
  const signIn = new Set([
    ...windowFiles('sign-in-entry', dist),
    ...reachable(graph, [entryChunk(graph, 'sign-in-entry')], dist),
  ]);
  return [...reachable(graph, [entryChunk(graph, 'admin-entry')], dist)].filter((file) => !signIn.has(file));
}

// Page-side: the app-origin paths this page has loaded so far. The engine keeps no resource
// timing for a custom scheme, so the scripts and style sheets come from the document: index.html
// names its own, and the bundler's loader adds a link for every chunk and sheet it fetches.
export const fetchedPathsInPage = async () => {
  const own = `${window.location.protocol}//${window.location.host}`;
  const urls = [
    window.location.href,
    ...performance.getEntriesByType('resource').map((entry) => entry.name),
    ...[...document.querySelectorAll('script[src]')].map((element) => element.src),
    ...[...document.querySelectorAll('link[href]')].map((element) => element.href),
  ];
  // URL.origin is "null" for a custom scheme; compare scheme and host instead.
  return [...new Set(urls)]
    .map((url) => new URL(url))
    .filter((url) => `${url.protocol}//${url.host}` === own)
    .map((url) => url.pathname);
};

// Page-side: how many of the console's font slices this page has fetched or is fetching.
export const fontSlicesInPage = async () =>
  [...document.fonts].filter((face) => face.family.includes('QUVO PingFang SC') && face.status !== 'unloaded').length;
