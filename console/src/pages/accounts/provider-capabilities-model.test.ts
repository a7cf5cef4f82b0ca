import { describe, expect, it } from 'vitest';
import type { AttributeNode } from '@/pages/catalog/catalog-api';
import type { ServiceProviderRateBinding } from '@/pages/finance/commission-withdrawal-types';
import {
  attributeGameOf,
  capabilitiesRequest,
  editCapabilities,
  editorFromDetail,
  flattenAttributeTree,
  isPlanChange,
  packagesOfType,
  ratePercent,
  reasonTooShort,
  showcaseFormFor,
  showcaseRequest,
  type CapabilityEdit,
  type CapabilityEditor,
  type ProviderCapabilityDetail,
  type ShowcaseItem,
} from './provider-capabilities-model';

const node = (id: string, children: AttributeNode[] = [], options: string[] = []): AttributeNode => ({
  documentId: id,
  code: id.toUpperCase(),
  name: `属性${id}`,
  description: null,
  selectionMode: 'SINGLE',
  requiredOnCustomOrder: false,
  matchingBehavior: 'MATCH_REQUIRED',
  status: 'ENABLED',
  sortOrder: 0,
  options: options.map((option) => ({
    documentId: option,
    code: option.toUpperCase(),
    name: `选项${option}`,
    description: null,
    status: 'ENABLED',
    sortOrder: 0,
  })),
  children,
});

const detail = (change: Partial<ProviderCapabilityDetail> = {}) =>
  ({
    documentId: 'p1',
    profileVersion: 7,
    capabilities: [],
    attributeBindings: [],
    strictGameAttributeMatch: false,
    ...change,
  }) as ProviderCapabilityDetail;

const apply = (editor: CapabilityEditor, ...edits: CapabilityEdit[]) =>
  edits.reduce(editCapabilities, editor);
const body = (editor: CapabilityEditor) => {
  const request = capabilitiesRequest(detail(), editor);
  if (!request.ok) throw new Error(request.error);
  return request.body;
};

describe('attributes of one game', () => {
  it('lists the tree depth first, parents before children, with the game name and options', () => {
    const tree = { nodes: [node('a', [node('b', [node('c')], ['o1', 'o2'])]), node('d')] };
    const flat = flattenAttributeTree(tree, 'g1', [
      { gameId: 'g0', gameName: '别的游戏' },
      { gameId: 'g1', gameName: '王者荣耀' },
    ]);
    expect(flat.map((attribute) => attribute.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(flat[1]).toEqual({
      id: 'b',
      name: '属性b',
      code: 'B',
      gameId: 'g1',
      gameName: '王者荣耀',
      options: [
        { id: 'o1', name: '选项o1', code: 'O1' },
        { id: 'o2', name: '选项o2', code: 'O2' },
      ],
    });
    expect(flattenAttributeTree(tree, 'g9')[0]?.gameName).toBeNull();
  });

  it.each([
    [
      'the first game domain before the game ids',
      { gameDomains: [{ gameId: 'g2', gameName: 'B' }], gameIds: ['g1'] },
      'g2',
    ],
    ['the first game id without domains', { gameDomains: [], gameIds: ['g1', 'g2'] }, 'g1'],
    ['no game at all', { gameDomains: [], gameIds: [] }, null],
  ])('reads the tree of %s', (_, games, expected) => {
    expect(attributeGameOf(detail(games))).toBe(expected);
  });
});

describe('the capability editor', () => {
  const loaded = editorFromDetail(
    detail({
      capabilities: [
        {
          scope: 'PACKAGE',
          serviceTypeId: 't2',
          packageId: 'k2',
          primary: false,
          sortOrder: 2,
          status: 'ACTIVE',
        },
        {
          scope: 'SERVICE',
          serviceTypeId: 'tx',
          packageId: null,
          primary: true,
          sortOrder: 0,
          status: 'INACTIVE',
        },
        {
          scope: 'SERVICE',
          serviceTypeId: 't1',
          packageId: null,
          primary: true,
          sortOrder: 1,
          status: 'ACTIVE',
        },
      ],
      attributeBindings: [
        {
          attributeId: null,
          optionId: 'o1',
          proficiency: 'EXPERT',
          primary: false,
          sortOrder: 1,
          status: 'ACTIVE',
        },
        {
          attributeId: 'ax',
          optionId: null,
          proficiency: 'FAMILIAR',
          primary: false,
          sortOrder: 0,
          status: 'DISABLED',
        },
      ],
      strictGameAttributeMatch: true,
    }),
  );

  it('edits only the ACTIVE entries, in their order, and never sends the others', () => {
    expect(body(loaded)).toEqual({
      capabilities: [
        { scope: 'SERVICE', serviceTypeId: 't1', packageId: null, primary: true, sortOrder: 1 },
        { scope: 'PACKAGE', serviceTypeId: 't2', packageId: 'k2', primary: false, sortOrder: 2 },
      ],
      attributeBindings: [{ optionId: 'o1', proficiency: 'EXPERT', primary: false, sortOrder: 1 }],
      strictGameAttributeMatch: true,
      expectedProfileVersion: 7,
    });
  });

  it('sends packageId null once a PACKAGE entry becomes SERVICE, and a new type drops the package', () => {
    const switched = apply(loaded, { type: 'scope', index: 1, scope: 'SERVICE' });
    expect(body(switched).capabilities[1]).toMatchObject({ scope: 'SERVICE', packageId: null });
    // Back to PACKAGE the dropped package stays dropped: the check asks for a new one.
    expect(
      capabilitiesRequest(detail(), apply(switched, { type: 'scope', index: 1, scope: 'PACKAGE' })),
    ).toEqual({
      ok: false,
      error: '请为所有能力项选择服务类型（若为指定套餐还需选择套餐）',
    });
    expect(
      apply(loaded, { type: 'service-type', index: 1, serviceTypeId: 't9' }).capabilities[1]?.packageId,
    ).toBe('');
    expect(
      apply(loaded, { type: 'service-type', index: 1, serviceTypeId: 't2' }).capabilities[1]?.packageId,
    ).toBe('k2');
  });

  it('numbers the entries by their screen position after a removal', () => {
    const edited = apply(
      loaded,
      { type: 'add-capability' },
      { type: 'service-type', index: 2, serviceTypeId: 't3' },
      { type: 'remove-capability', index: 0 },
    );
    expect(body(edited).capabilities.map((c) => [c.serviceTypeId, c.sortOrder])).toEqual([
      ['t2', 1],
      ['t3', 2],
    ]);
  });

  it('makes only the first added capability primary, and presets the first binding', () => {
    const empty = editorFromDetail(detail());
    const added = apply(empty, { type: 'add-capability' }, { type: 'add-capability' });
    expect(added.capabilities.map((c) => [c.scope, c.primary])).toEqual([
      ['SERVICE', true],
      ['SERVICE', false],
    ]);
    expect(new Set(added.capabilities.map((c) => c.key)).size).toBe(2);
    const first = apply(empty, { type: 'add-binding', first: true, attributeId: 'a1' });
    expect(first.bindings[0]).toMatchObject({
      attributeId: 'a1',
      optionId: '',
      proficiency: 'FAMILIAR',
      primary: true,
    });
    expect(apply(empty, { type: 'add-binding' }).bindings[0]).toMatchObject({
      attributeId: '',
      primary: false,
    });
  });

  it('clears the option when another attribute is chosen', () => {
    const withOption = apply(
      editorFromDetail(detail()),
      { type: 'add-binding', attributeId: 'a1' },
      { type: 'option', index: 0, optionId: 'o1' },
    );
    expect(apply(withOption, { type: 'attribute', index: 0, attributeId: 'a1' }).bindings[0]?.optionId).toBe(
      'o1',
    );
    expect(apply(withOption, { type: 'attribute', index: 0, attributeId: 'a2' }).bindings[0]?.optionId).toBe(
      '',
    );
  });

  it.each<[string, CapabilityEdit[], string]>([
    [
      'an entry without service type',
      [{ type: 'add-capability' }],
      '请为所有能力项选择服务类型（若为指定套餐还需选择套餐）',
    ],
    [
      'a PACKAGE entry without package',
      [
        { type: 'add-capability' },
        { type: 'service-type', index: 0, serviceTypeId: 't1' },
        { type: 'scope', index: 0, scope: 'PACKAGE' },
      ],
      '请为所有能力项选择服务类型（若为指定套餐还需选择套餐）',
    ],
    [
      'a binding with neither attribute nor option (blank text counts as none)',
      [{ type: 'add-binding' }, { type: 'option', index: 0, optionId: '   ' }],
      '属性绑定项至少需要选择属性或选项',
    ],
  ])('refuses %s', (_, edits, error) => {
    expect(capabilitiesRequest(detail(), apply(editorFromDetail(detail()), ...edits))).toEqual({
      ok: false,
      error,
    });
  });

  it('refuses to save before the detail has loaded', () => {
    expect(capabilitiesRequest(undefined, editorFromDetail(detail()))).toEqual({
      ok: false,
      error: '打手资料尚未加载完成',
    });
  });

  it('keeps a binding with only a typed attribute id, trimmed, and leaves the empty option out', () => {
    const typed = apply(
      editorFromDetail(detail()),
      { type: 'add-binding' },
      { type: 'attribute', index: 0, attributeId: ' a7 ' },
    );
    expect(body(typed).attributeBindings).toEqual([
      { attributeId: 'a7', proficiency: 'FAMILIAR', primary: false, sortOrder: 1 },
    ]);
  });

  it('offers the packages of the chosen type by either field', () => {
    const packages = [
      { documentId: 'k1', serviceTypeId: 't1' },
      { documentId: 'k2', serviceTypeIds: ['t0', 't1'] },
      { documentId: 'k3', serviceTypeIds: ['t2'] },
    ];
    expect(packagesOfType(packages, 't1').map((p) => p.documentId)).toEqual(['k1', 'k2']);
    expect(packagesOfType(packages, '')).toEqual([]);
  });
});

describe('the showcase form', () => {
  const item: ShowcaseItem = {
    documentId: 's1',
    title: '赛季高光',
    description: null,
    imageUrl: 'https://img/1.png',
    itemType: 'ACHIEVEMENT',
    status: 'HIDDEN',
    sortOrder: 4,
  };

  it('starts a new item visible after the listed ones, and an item from its own values', () => {
    expect(showcaseFormFor(null, 3)).toEqual({
      itemId: null,
      title: '',
      description: '',
      imageFileId: '',
      visible: true,
      sortOrder: '3',
    });
    expect(showcaseFormFor(item, 3)).toMatchObject({
      itemId: 's1',
      title: '赛季高光',
      visible: false,
      sortOrder: '4',
    });
  });

  it.each([
    ['-1', false],
    ['2.5', false],
    ['1e2', false],
    ['', false],
    ['0x1', false],
    ['99999999999999999999', false],
    ['0', true],
    [' 12 ', true],
  ])('sort order %j accepted: %s', (sortOrder, accepted) => {
    const request = showcaseRequest({ ...showcaseFormFor(item, 0), sortOrder }, true);
    expect(request.ok ? request.body.sortOrder : request.error).toEqual(
      accepted ? Number(sortOrder) : '排序必须是非负整数',
    );
  });

  it('keeps the image of an edit without a new file id, and sends a given one trimmed', () => {
    const edit = { ...showcaseFormFor(item, 0), title: ' 新标题 ', description: '  ' };
    expect(showcaseRequest(edit, true)).toEqual({
      ok: true,
      body: { title: '新标题', description: null, status: 'HIDDEN', sortOrder: 4 },
    });
    const replaced = showcaseRequest({ ...edit, imageFileId: ' f9 ', visible: true }, true);
    expect(replaced.ok && replaced.body).toMatchObject({ imageFileId: 'f9', status: 'VISIBLE' });
  });

  it.each([
    ['without the right', { title: '标题', imageFileId: 'f1' }, false, '当前账号没有展示素材管理权限'],
    ['with a blank title', { title: '  ', imageFileId: 'f1' }, true, '请填写展示标题'],
    ['a new item without file id', { title: '标题', imageFileId: ' ' }, true, '新展示项必须填写图片文件 ID'],
  ])('refuses %s', (_, change, canManage, error) => {
    expect(showcaseRequest({ ...showcaseFormFor(null, 0), ...change }, canManage)).toEqual({
      ok: false,
      error,
    });
  });
});

describe('the commission plan change', () => {
  const plan = (id: string, status = 'ENABLED', isDefault = false) => ({
    documentId: id,
    planCode: id.toUpperCase(),
    name: `方案${id}`,
    rateBps: 1000,
    status,
    isDefault,
    version: 1,
  });
  const binding = (
    explicit: ReturnType<typeof plan> | null,
    effective: ReturnType<typeof plan> | null,
  ): ServiceProviderRateBinding => ({
    serviceProviderId: 'p1',
    serviceProviderNo: 'D10001',
    displayName: '打手',
    bindingType: explicit ? 'EXPLICIT' : 'DEFAULT',
    commissionRatePlan: explicit,
    effectivePlan: effective,
    profileVersion: 3,
  });

  it.each([
    ['the explicit plan itself', false, binding(plan('x'), plan('x')), 'x'],
    ['another plan than the explicit one', true, binding(plan('x'), plan('x')), 'y'],
    // A disabled explicit plan fell back to the default: keeping the default is a new binding.
    [
      'the default a disabled explicit plan fell back to',
      true,
      binding(plan('x', 'DISABLED'), plan('d', 'ENABLED', true)),
      'd',
    ],
    ['the effective default without an explicit plan', false, binding(null, plan('d', 'ENABLED', true)), 'd'],
    ['another plan without an explicit one', true, binding(null, plan('d', 'ENABLED', true)), 'y'],
    ['nothing chosen', false, binding(null, null), ''],
    ['a plan for a provider without binding row', true, null, 'y'],
  ])('choosing %s is a change: %s', (_, expected, current, planId) => {
    expect(isPlanChange(current, planId)).toBe(expected);
  });

  it.each([
    [1250, '12.5%'],
    [1234, '12.34%'],
    [10000, '100%'],
    [0, '0%'],
    [12345678, '123,456.78%'],
  ])('shows %i basis points as %s', (bps, text) => {
    expect(ratePercent(bps)).toBe(text);
  });

  it.each([
    ['', false],
    ['   ', true],
    [' 四个字啊 ', true],
    [' 五个字以上 ', false],
  ])('reason %j is too short: %s', (reason, short) => {
    expect(reasonTooShort(reason)).toBe(short);
  });
});
