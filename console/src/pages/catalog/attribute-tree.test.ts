import { describe, expect, it } from 'vitest';
import type { AttributeNode, AttributeTree } from './catalog-api';
import {
  appendAssets,
  buildSaveBody,
  descendantCounts,
  emptyNodeForm,
  nodeFormFromNode,
  treeRows,
  validateNodeForm,
  visibleNodeIds,
  type NodeForm,
} from './attribute-tree';

const base = {
  description: null,
  selectionMode: 'SINGLE',
  requiredOnCustomOrder: false,
  matchingBehavior: 'INFORMATIONAL',
  status: 'ENABLED',
  sortOrder: 0,
} as const;

// zone (L1) → map (L2, with an option, a type and selection limits) → hard (L3); war (L1).
const hard: AttributeNode = { ...base, documentId: 'n-hard', code: 'hard', name: '困难', children: [] };
const map: AttributeNode = {
  ...base,
  documentId: 'n-map',
  code: 'map',
  name: '航天基地',
  icon: { documentId: 'f-icon' },
  assets: [{ documentId: 'f-a' }],
  minSelections: 1,
  maxSelections: 2,
  metadata: { hot: true },
  serviceTypes: [{ documentId: 't-1', name: '陪玩', code: 'peiwan' }],
  options: [
    { documentId: 'o-1', code: 'day', name: '白天', description: null, status: 'ENABLED', sortOrder: 0 },
  ],
  children: [hard],
};
const zone: AttributeNode = {
  ...base,
  documentId: 'n-zone',
  code: 'zone',
  name: '烽火地带',
  selectionMode: 'GROUP',
  children: [map],
};
const war: AttributeNode = {
  ...base,
  documentId: 'n-war',
  code: 'war',
  name: '全面战场',
  status: 'DISABLED',
  children: [],
};
const tree: AttributeTree = { configVersion: 7, nodes: [zone, war], optionLinks: [{ fromOptionId: 'o-1' }] };

// The loaded tree as the server gets it back, written out once.
const wire = (node: string, moveToRoot: boolean) => ({
  description: null,
  iconFileId: null,
  assetFileIds: [],
  selectionMode: 'SINGLE',
  requiredOnCustomOrder: false,
  matchingBehavior: 'INFORMATIONAL',
  minSelections: null,
  maxSelections: null,
  metadata: null,
  status: 'ENABLED',
  sortOrder: 0,
  moveToRoot,
  serviceTypeIds: [],
  options: [],
  children: [],
  ...{
    hard: { documentId: 'n-hard', code: 'hard', name: '困难' },
    map: {
      documentId: 'n-map',
      code: 'map',
      name: '航天基地',
      iconFileId: 'f-icon',
      assetFileIds: ['f-a'],
      minSelections: 1,
      maxSelections: 2,
      metadata: { hot: true },
      serviceTypeIds: ['t-1'],
      options: [
        {
          documentId: 'o-1',
          code: 'day',
          name: '白天',
          description: null,
          iconFileId: null,
          assetFileIds: [],
          metadata: null,
          status: 'ENABLED',
          sortOrder: 0,
        },
      ],
    },
    zone: { documentId: 'n-zone', code: 'zone', name: '烽火地带', selectionMode: 'GROUP' },
    war: { documentId: 'n-war', code: 'war', name: '全面战场', status: 'DISABLED' },
  }[node],
});
const loaded = (hardChildren: unknown[] = []) => [
  {
    ...wire('zone', true),
    children: [{ ...wire('map', false), children: [{ ...wire('hard', false), children: hardChildren }] }],
  },
  wire('war', true),
];

const form: NodeForm = {
  ...emptyNodeForm,
  name: ' 专家模式 ',
  code: 'Expert_Mode',
  selectionMode: 'MULTIPLE',
  sortOrder: '3',
  serviceTypeIds: ['t-2'],
};
const newNode = {
  clientKey: 'attribute-k1',
  code: 'expert_mode',
  name: '专家模式',
  description: null,
  iconFileId: null,
  assetFileIds: [],
  selectionMode: 'MULTIPLE',
  requiredOnCustomOrder: false,
  matchingBehavior: 'INFORMATIONAL',
  status: 'ENABLED',
  sortOrder: 3,
  serviceTypeIds: ['t-2'],
  options: [],
  children: [],
};
const key = () => 'attribute-k1';

describe('buildSaveBody', () => {
  it('appends a child of a depth-3 node without moveToRoot', () => {
    expect(buildSaveBody(tree, { kind: 'create-child', parent: hard }, form, key)).toEqual({
      expectedVersion: 7,
      nodes: loaded([newNode]),
      optionLinks: [{ fromOptionId: 'o-1' }],
    });
  });

  it('edits a depth-2 node in place, keeping its children and options and leaving out min, max and metadata', () => {
    const edited = { ...nodeFormFromNode(map), name: '航天基地（新）', description: ' 夜间 ' };
    const body = buildSaveBody(tree, { kind: 'edit', node: map }, edited, key);
    const { minSelections: _min, maxSelections: _max, metadata: _metadata, ...mapWire } = wire('map', false);
    expect(body).toEqual({
      expectedVersion: 7,
      nodes: [
        {
          ...wire('zone', true),
          children: [
            { ...mapWire, name: '航天基地（新）', description: '夜间', children: [wire('hard', false)] },
          ],
        },
        wire('war', true),
      ],
      optionLinks: [{ fromOptionId: 'o-1' }],
    });
    expect(body?.nodes[0]?.children[0]).not.toHaveProperty('minSelections');
  });

  it('appends a new root with moveToRoot true, and does nothing without a tree or an action', () => {
    expect(buildSaveBody(tree, { kind: 'create-root' }, form, key)?.nodes).toEqual([
      ...loaded(),
      { ...newNode, moveToRoot: true },
    ]);
    expect(buildSaveBody(undefined, { kind: 'create-root' }, form, key)).toBeUndefined();
    expect(buildSaveBody(tree, { kind: 'none' }, form, key)).toBeUndefined();
  });

  it('makes client keys of "attribute-" and a UUID by default', () => {
    const body = buildSaveBody(tree, { kind: 'create-root' }, form);
    expect(body?.nodes[2]?.clientKey).toMatch(
      /^attribute-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
  });
});

describe('validateNodeForm', () => {
  const codeMessage = '以小写字母开头，仅含小写字母、数字、下划线或中划线(最多80字符)';
  it.each<[string, string, string | undefined]>([
    ['two words with a blank', 'zone beacon', codeMessage],
    ['joined by a hyphen', 'zone-beacon', undefined],
    ['joined by an underscore', 'Zone_Beacon', undefined],
    ['a leading digit', '1zone', codeMessage],
    ['empty', ' ', '请填写属性编码'],
  ])('code %s', (_, code, message) => {
    expect(validateNodeForm({ ...emptyNodeForm, name: '名称', code }).code).toBe(message);
  });

  it.each([
    ['', true],
    ['1.5', true],
    ['-1', true],
    ['1e2', true],
    ['0x10', true],
    ['12', false],
  ])('sort order %j', (sortOrder, refused) => {
    expect(
      validateNodeForm({ ...emptyNodeForm, name: '名称', code: 'a', sortOrder }).sortOrder !== undefined,
    ).toBe(refused);
  });
});

describe('visibleNodeIds', () => {
  it('finds a service-type code and keeps the ancestors that do not match', () => {
    expect([...visibleNodeIds(tree.nodes, 'PEIWAN', 'ALL')]).toEqual(['n-zone', 'n-map']);
  });

  it('hides enabled children of a disabled node, and a disabled child with its enabled parent', () => {
    const disabledParent: AttributeNode = { ...war, children: [{ ...hard, documentId: 'n-child' }] };
    const enabledParent: AttributeNode = { ...zone, children: [{ ...war, documentId: 'n-off' }] };
    expect([...visibleNodeIds([disabledParent, enabledParent], '', 'DISABLED')]).toEqual(['n-war']);
  });
});

describe('treeRows', () => {
  const all = new Set(['n-zone', 'n-map', 'n-hard', 'n-war']);
  const rows = (visible: Set<string>, expanded: string[]) =>
    treeRows(tree.nodes, visible, new Set(expanded)).map(
      (row) => `${row.node.code}:L${row.depth}:${row.position}/${row.siblings}${row.open ? '+' : ''}`,
    );

  it.each([
    [
      'everything expanded',
      all,
      ['n-zone', 'n-map'],
      ['zone:L1:1/2+', 'map:L2:1/1+', 'hard:L3:1/1', 'war:L1:2/2'],
    ],
    ['a collapsed node hides its subtree', all, ['n-zone'], ['zone:L1:1/2+', 'map:L2:1/1', 'war:L1:2/2']],
    ['a filtered sibling leaves the count', new Set(['n-war']), ['n-zone'], ['war:L1:1/1']],
  ])('%s', (_, visible, expanded, expected) => {
    expect(rows(visible, expanded)).toEqual(expected);
  });

  it('counts every descendant of every node', () => {
    expect(Object.fromEntries(descendantCounts(tree.nodes))).toEqual({
      'n-zone': 2,
      'n-map': 1,
      'n-hard': 0,
      'n-war': 0,
    });
  });
});

describe('appendAssets', () => {
  it('adds uploaded ids after the existing ones without repeats', () => {
    expect(appendAssets(['a', 'b'], ['c', 'a', 'd'])).toEqual(['a', 'b', 'c', 'd']);
  });
});
