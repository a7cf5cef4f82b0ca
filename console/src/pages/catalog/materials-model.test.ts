import { describe, expect, it } from 'vitest';
import type { MaterialFolder } from './materials-api';
import {
  assetListQuery,
  defaultFilters,
  flattenFolders,
  formatMaterialSize,
  parentOptions,
  parseFolderWeight,
  parseTagsText,
  specLabel,
} from './materials-model';

const folder = (
  documentId: string,
  parentId: string | null,
  children: MaterialFolder[] = [],
): MaterialFolder => ({
  documentId,
  name: documentId,
  parentId,
  path: documentId,
  sortOrder: 0,
  version: 1,
  children,
});

describe('parseTagsText', () => {
  it.each<[string, string, string[]]>([
    ['both commas, a repeat, an empty entry', '英雄, 轮播图，英雄,, 促销', ['英雄', '轮播图', '促销']],
    ['only separators and blanks', ' ,，  ', []],
    [
      'eleven distinct tags keep the first ten',
      'a,b,c,d,e,f,g,h,i,j,k',
      ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'],
    ],
    [
      'a repeat does not use up a place',
      'a,a,b,c,d,e,f,g,h,i,j,k',
      ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'],
    ],
  ])('%s', (_, text, tags) => {
    expect(parseTagsText(text)).toEqual(tags);
  });
});

describe('parentOptions', () => {
  const tree = [folder('a', null, [folder('b', 'a', [folder('c', 'b')])]), folder('d', null)];
  const flat = flattenFolders(tree);

  it('flattens depth first with parents before children', () => {
    expect(flat.map(({ folder: f, depth }) => `${f.documentId}${depth}`)).toEqual(['a0', 'b1', 'c2', 'd0']);
  });

  it.each<[string, string | undefined, string[]]>([
    ['a new folder may go anywhere', undefined, ['ROOT', 'a', 'b', 'c', 'd']],
    ['a folder leaves out itself and every descendant', 'a', ['ROOT', 'd']],
    ['a middle folder keeps its ancestors', 'b', ['ROOT', 'a', 'd']],
  ])('%s', (_, editing, values) => {
    expect(parentOptions(flat, editing).map((option) => option.value)).toEqual(values);
  });
});

describe('parseFolderWeight', () => {
  it.each<[string, number | undefined]>([
    ['10', 10],
    ['-3', -3],
    ['1e2', undefined],
    ['0x10', undefined],
    ['1.5', undefined],
    ['2147483647', 2147483647],
    ['2147483648', undefined],
    ['', undefined],
  ])('%s', (text, value) => {
    expect(parseFolderWeight(text)).toBe(value);
  });
});

describe('sizes and specs', () => {
  it.each<[string | number | null, string]>([
    [null, '0 B'],
    ['', '0 B'],
    ['abc', '0 B'],
    [-5, '0 B'],
    [0, '0 B'],
    [1023, '1023 B'],
    ['1536', '1.5 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 3, '3.00 GB'],
  ])('%s bytes read %s', (value, text) => {
    expect(formatMaterialSize(value)).toBe(text);
  });

  it.each<[Parameters<typeof specLabel>[0], string]>([
    [{ width: 1920, height: 1080, durationSeconds: null, extension: 'png' }, '1920×1080'],
    [{ width: null, height: null, durationSeconds: 65, extension: 'mp4' }, '1:05'],
    [{ width: null, height: null, durationSeconds: 0, extension: 'pdf' }, 'PDF'],
  ])('spec %#', (asset, text) => {
    expect(specLabel(asset)).toBe(text);
  });
});

describe('assetListQuery', () => {
  it('sends ROOT for the uncategorised folder and leaves defaults out', () => {
    expect(assetListQuery({ ...defaultFilters, folder: 'ROOT' }, 1, 'grid')).toEqual({
      page: 1,
      pageSize: 16,
      status: 'ACTIVE',
      folderId: 'ROOT',
    });
    expect(
      assetListQuery({ ...defaultFilters, kind: 'VIDEO', tag: '英雄', search: 'kv' }, 2, 'list'),
    ).toEqual({
      page: 2,
      pageSize: 20,
      status: 'ACTIVE',
      kind: 'VIDEO',
      tags: '英雄',
      query: 'kv',
    });
  });
});
