import { reachableSources } from './reachable-sources';

const src = '/c/src';

function reach(files: Record<string, string>, entry = `${src}/app/entry.tsx`) {
  const read = (file: string) => files[file] ?? null;
  return reachableSources(entry, src, read).map((file) => file.slice(src.length + 1));
}

describe('reachableSources', () => {
  it.each([
    [
      'an aliased named import',
      `import { Button } from '@/components/ui/button';`,
      'components/ui/button.tsx',
    ],
    ['a relative default import', `import Page from '../pages/Page';`, 'pages/Page.tsx'],
    ['a side-effect import', `import './setup';`, 'app/setup.ts'],
    ['a dynamic import', `void import('@/pages/Later').then(() => 1);`, 'pages/Later.tsx'],
    ['a re-export', `export { thing } from './things';`, 'app/things/index.ts'],
    ['a type-only import', `import type { Shape } from '@/lib/shape';`, 'lib/shape.ts'],
    [
      'a named import over several lines',
      `import {\n  First,\n  type Second,\n} from '@/lib/shape';`,
      'lib/shape.ts',
    ],
  ])('follows %s', (_name, line, reached) => {
    const files = {
      [`${src}/app/entry.tsx`]: line,
      [`${src}/components/ui/button.tsx`]: '',
      [`${src}/pages/Page.tsx`]: '',
      [`${src}/pages/Later.tsx`]: '',
      [`${src}/app/setup.ts`]: '',
      [`${src}/app/things/index.ts`]: '',
      [`${src}/lib/shape.ts`]: '',
    };
    expect(reach(files)).toEqual(['app/entry.tsx', reached]);
  });

  it('walks on through what it reaches, once per file, and leaves out what is not a source file', () => {
    const files = {
      [`${src}/app/entry.tsx`]: [
        `import { createRoot } from 'react-dom/client';`,
        `import './entry.css';`,
        `import hero from '@/pages/hero.webp';`,
        `import { View } from '@/pages/View';`,
      ].join('\n'),
      [`${src}/app/entry.css`]: '.x {}',
      [`${src}/pages/View.tsx`]: `import { cn } from '@/lib/utils';\nimport { entry } from '../app/entry';`,
      [`${src}/lib/utils.ts`]: `import { View } from '@/pages/View';`,
      [`${src}/pages/Unused.tsx`]: '',
    };
    expect(reach(files).sort()).toEqual(['app/entry.tsx', 'lib/utils.ts', 'pages/View.tsx']);
  });

  it('leaves out an import whose file does not exist', () => {
    expect(reach({ [`${src}/app/entry.tsx`]: `import { gone } from './gone';` })).toEqual(['app/entry.tsx']);
  });
});
