import { type BuiltChunk, sharedEntryFiles } from './shared-entry-files';

function chunk(fileName: string, parts: Partial<BuiltChunk> = {}): BuiltChunk {
  return { fileName, name: fileName, isEntry: false, isDynamicEntry: false, imports: [], css: [], ...parts };
}

// The start script both entries import from, a shared chunk with its sheet and one it imports,
// and a chunk and sheets of each window's own.
const build = [
  chunk('index.js', { isEntry: true }),
  chunk('sign-in.js', {
    name: 'sign-in',
    isDynamicEntry: true,
    imports: ['index.js', 'shared.js'],
    css: ['sign-in.css', 'fonts.css'],
  }),
  chunk('admin.js', {
    name: 'admin',
    isDynamicEntry: true,
    imports: ['index.js', 'shared.js', 'admin-only.js'],
    css: ['admin.css'],
  }),
  chunk('shared.js', { imports: ['index.js', 'deep.js'], css: ['shared.css'] }),
  chunk('deep.js'),
  chunk('admin-only.js', { imports: ['shared.js'], css: ['admin-only.css'] }),
];

describe('sharedEntryFiles', () => {
  it('lists what every entry loads before it runs, down the imports, without the start script', () => {
    expect(sharedEntryFiles(build, ['sign-in', 'admin']).sort()).toEqual([
      'deep.js',
      'shared.css',
      'shared.js',
    ]);
  });

  it.each([
    ['one entry alone', ['sign-in'], ['deep.js', 'fonts.css', 'shared.css', 'shared.js', 'sign-in.css']],
    ['an entry not in the build', ['sign-in', 'renamed'], []],
    ['no entry', [], []],
  ])('gives, for %s, only what all of them load', (_case, entries, files) => {
    expect(sharedEntryFiles(build, entries).sort()).toEqual(files);
  });

  it('ends on an import cycle', () => {
    const cycle = [
      chunk('a.js', { name: 'a', isDynamicEntry: true, imports: ['b.js'] }),
      chunk('b.js', { imports: ['c.js'] }),
      chunk('c.js', { imports: ['b.js'] }),
    ];
    expect(sharedEntryFiles(cycle, ['a']).sort()).toEqual(['b.js', 'c.js']);
  });
});
