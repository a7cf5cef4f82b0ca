import { describe, expect, it } from 'vitest';
import type { AttributeNode } from './catalog-api';
import {
  emptyServiceTypeForm,
  flattenAttributeOptions,
  referenceCounts,
  selectVisible,
  statusReason,
  validateServiceTypeForm,
  type ServiceTypeForm,
} from './types';

const form = (patch: Partial<ServiceTypeForm>): ServiceTypeForm => ({
  ...emptyServiceTypeForm,
  code: 'peiwan',
  name: '陪玩',
  ...patch,
});
const codeMessage =
  '服务编码需以小写字母开头，仅含小写字母、数字和短横线，共 2-50 位（如: meng-gong, peiwan）';

describe('validateServiceTypeForm', () => {
  it.each<[string, Partial<ServiceTypeForm>, string]>([
    ['one character', { code: 'm' }, codeMessage],
    ['a leading digit', { code: '1meng' }, codeMessage],
    ['an empty name', { name: '  ' }, '服务名称需填写 1-80 个字'],
    ['a long intro', { intro: 'x'.repeat(1001) }, '服务简介不能超过 1000 个字'],
    ['sort 1e2', { sortOrder: '1e2' }, '展示排序必须是大于等于 0 的整数'],
    ['sort 1.0', { sortOrder: '1.0' }, '展示排序必须是大于等于 0 的整数'],
  ])('refuses %s', (_, patch, message) => {
    expect(() => validateServiceTypeForm(form(patch))).toThrow(message);
  });

  it('accepts the code its message cites, lower-cased', () => {
    expect(validateServiceTypeForm(form({ code: 'Meng-Gong', sortOrder: '', gameIds: ['g1'] }))).toEqual({
      attributeIds: [],
      code: 'meng-gong',
      gameIds: ['g1'],
      intro: null,
      name: '陪玩',
      sortOrder: 0,
    });
  });
});

const node = (documentId: string, name: string, children: AttributeNode[] = []): AttributeNode => ({
  documentId,
  code: documentId,
  name,
  description: null,
  selectionMode: 'GROUP',
  requiredOnCustomOrder: false,
  matchingBehavior: 'INFORMATIONAL',
  status: 'ENABLED',
  sortOrder: 0,
  children,
});

describe('flattenAttributeOptions', () => {
  it('lists the nodes in pre-order with their depth and path', () => {
    const tree = [
      node('zone', '烽火地带', [node('base', '航天基地', [node('hard', '困难')])]),
      node('war', '全面战场'),
    ];
    expect(
      flattenAttributeOptions(tree, 'g1', '三角洲行动').map((o) => [o.name, o.depth, o.pathLabel]),
    ).toEqual([
      ['烽火地带', 0, '烽火地带'],
      ['航天基地', 1, '烽火地带 / 航天基地'],
      ['困难', 2, '烽火地带 / 航天基地 / 困难'],
      ['全面战场', 0, '全面战场'],
    ]);
    expect(flattenAttributeOptions(tree, 'g1', '三角洲行动')[1]).toMatchObject({
      id: 'base',
      gameId: 'g1',
      gameName: '三角洲行动',
    });
  });
});

describe('selection and references', () => {
  it('"全选" adds what is visible and keeps bindings that are not', () => {
    // "far" is bound in a tree still loading: it must survive.
    expect(selectVisible(['far', 'a'], ['a', 'b', 'c'])).toEqual(['far', 'a', 'b', 'c']);
  });

  it('counts references from the lists, else the ids', () => {
    expect(
      referenceCounts({
        documentId: 't',
        code: 't',
        name: 't',
        intro: null,
        status: 'ENABLED',
        gameIds: ['g'],
        packageCount: 2,
      }),
    ).toEqual({
      games: 1,
      attributes: 0,
      packages: 2,
      total: 3,
    });
  });

  it('sends the default reason when none was typed', () => {
    expect(statusReason('  ', 'DISABLED')).toBe('停用服务类型');
    expect(statusReason(' 季节调整 ', 'ENABLED')).toBe('季节调整');
  });
});
