import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { reachableSources } from './src/app/reachable-sources';
import { sharedEntryFiles } from './src/app/shared-entry-files';
import { signInOpeningCharacters } from './src/pages/login/sign-in-opening-text';
import { consoleFaceRules, fontPackage } from './src/theme/font-faces';

const repoRoot = path.resolve(import.meta.dirname, '..');
const srcDir = path.resolve(import.meta.dirname, 'src');
const fontsSheet = path.join(srcDir, 'theme/fonts.css');
const signInSheet = path.join(srcDir, 'app/sign-in.css');
const signInFontsSheet = path.join(srcDir, 'app/sign-in-fonts.css');
const signInMoreFontsSheet = path.join(srcDir, 'app/sign-in-more-fonts.css');
const signInEntry = path.join(srcDir, 'app/sign-in-entry.tsx');

// Fills src/theme/fonts.css with the font package's slices under the console's family name;
// the slices then go through the build into the shell's embedded asset table like any asset.
// The sign-in window takes them in two sheets: the slices of its opening text, which its first
// frame waits for, and the rest once it is on screen. Every face rule costs the engine's thread
// while the page is laid out.
function consoleFonts(): Plugin {
  const require = createRequire(import.meta.url);
  const readPackageSheet = (sheet: string) =>
    readFileSync(require.resolve(`${fontPackage}/${sheet}`), 'utf8');
  const sheets = new Map([
    [fontsSheet, () => consoleFaceRules(readPackageSheet)],
    [
      signInFontsSheet,
      () => consoleFaceRules(readPackageSheet, { text: signInOpeningCharacters, slices: 'holding' }),
    ],
    [
      signInMoreFontsSheet,
      () => consoleFaceRules(readPackageSheet, { text: signInOpeningCharacters, slices: 'others' }),
    ],
  ]);
  return {
    name: 'quvo-console-fonts',
    enforce: 'pre',
    load(id) {
      return sheets.get(id.split('?')[0] ?? '')?.() ?? null;
    },
  };
}

// Fills src/app/sign-in.css: Tailwind's utilities from only the sources the sign-in entry
// reaches, so the sign-in window does not download the admin pages' utilities. Made from the
// imports at each build, so a new part of the sign-in page brings its classes along.
function signInStyles(): Plugin {
  const read = (file: string) => (existsSync(file) ? readFileSync(file, 'utf8') : null);
  return {
    name: 'quvo-sign-in-styles',
    enforce: 'pre',
    load(id) {
      if (id.split('?')[0] !== signInSheet) return null;
      const sources = reachableSources(signInEntry, srcDir, read);
      for (const file of sources) this.addWatchFile(file);
      const relative = (file: string) => {
        const from = path.relative(path.dirname(signInSheet), file);
        return `'${from.startsWith('.') ? from : `./${from}`}'`;
      };
      return [
        `@import 'tailwindcss' source(none);`,
        ...sources.map((file) => `@source ${relative(file)};`),
        `@import '../theme/console-base.css';`,
      ].join('\n');
    },
  };
}

// Names in the page what both windows' entries load before they run (the shared chunk with
// React and its sheet), so that the engine fetches and compiles it beside the start script.
function sharedEntryPreload(): Plugin {
  return {
    name: 'quvo-shared-entry-preload',
    transformIndexHtml: {
      order: 'post',
      handler(_html, { bundle }) {
        if (!bundle) return [];
        const chunks = Object.values(bundle).flatMap((item) =>
          item.type === 'chunk' ? [{ ...item, css: [...(item.viteMetadata?.importedCss ?? [])] }] : [],
        );
        return sharedEntryFiles(chunks, ['sign-in-entry', 'admin-entry']).map((file) => ({
          tag: 'link',
          attrs: {
            rel: file.endsWith('.css') ? 'stylesheet' : 'modulepreload',
            href: `/${file}`,
            crossorigin: '',
          },
          injectTo: 'head',
        }));
      },
    },
  };
}

export default defineConfig({
  plugins: [consoleFonts(), signInStyles(), react(), tailwindcss(), sharedEntryPreload()],
  resolve: { alias: { '@': path.resolve(import.meta.dirname, 'src') } },
  // The shell serves dist/ from its compiled-in asset table under "/".
  base: '/',
  server: { port: 1420, strictPort: true, fs: { allow: [repoRoot] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
    target: 'es2022',
    // A font slice inlined into the faces' sheet would be downloaded by every window, whether
    // its text needs the slice or not.
    assetsInlineLimit: (file) => (file.endsWith('.woff2') ? false : undefined),
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./vitest.setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    testTimeout: 60_000,
  },
});
