import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { consoleFontFaces, fontFaceRules, fontPackage } from './src/theme/font-faces';

const repoRoot = path.resolve(import.meta.dirname, '..');
const fontsSheet = path.resolve(import.meta.dirname, 'src/theme/fonts.css');

// Fills src/theme/fonts.css with the font package's slices under the console's family name;
// the slices then go through the build into the shell's embedded asset table like any asset.
function consoleFonts(): Plugin {
  const require = createRequire(import.meta.url);
  return {
    name: 'quvo-console-fonts',
    enforce: 'pre',
    load(id) {
      if (id.split('?')[0] !== fontsSheet) return null;
      return consoleFontFaces
        .map(({ sheet, weight }) =>
          fontFaceRules(readFileSync(require.resolve(`${fontPackage}/${sheet}`), 'utf8'), weight),
        )
        .join('\n');
    },
  };
}

export default defineConfig({
  plugins: [consoleFonts(), react(), tailwindcss()],
  resolve: { alias: { '@': path.resolve(import.meta.dirname, 'src') } },
  // The shell serves dist/ from its compiled-in asset table under "/".
  base: '/',
  server: { port: 1420, strictPort: true, fs: { allow: [repoRoot] } },
  build: { outDir: 'dist', emptyOutDir: true, assetsDir: 'assets', sourcemap: false, target: 'es2022' },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./vitest.setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    testTimeout: 60_000,
  },
});
