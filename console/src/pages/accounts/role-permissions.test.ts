import { describe, expect, it } from 'vitest';
import type { PermissionCatalogEntry, RoleTemplate } from './admin-roles-api';
import {
  applyTemplate,
  groupPermissions,
  normalizeRolePermissions,
  toggleGroup,
  togglePermission,
} from './role-permissions';

const entry = (key: string, group: string, available = true): PermissionCatalogEntry => ({
  key,
  name: key,
  description: '',
  group,
  available,
});

const catalog = [
  entry('order.read', '订单'),
  entry('catalog.read', '商品'),
  entry('catalog.manage', '商品'),
  entry('referral.read', '分销', false),
  entry('referral.manage', '分销', false),
  entry('material-library.read', '商品'),
];
const byKey = (key: string) => catalog.find((e) => e.key === key)!;

describe('permission snapshots', () => {
  it('keeps catalogue order and adds the read sibling of a manage key', () => {
    expect(normalizeRolePermissions(['catalog.manage', 'order.read'], catalog)).toEqual([
      'order.read',
      'catalog.read',
      'catalog.manage',
    ]);
  });

  it.each([
    [[], 'catalog.manage', ['catalog.read', 'catalog.manage']],
    [['catalog.read', 'catalog.manage'], 'catalog.read', []],
    [['catalog.read', 'catalog.manage'], 'catalog.manage', ['catalog.read']],
    // An unavailable entry never changes, even when held.
    [['referral.read'], 'referral.read', ['referral.read']],
    [[], 'referral.manage', []],
  ])('toggling from %j: %s', (selected, key, expected) => {
    expect(togglePermission(selected, byKey(key), catalog)).toEqual(expected);
  });

  it.each([
    ['商品', [], ['catalog.read', 'catalog.manage', 'material-library.read']],
    ['商品', ['catalog.read', 'catalog.manage', 'material-library.read'], []],
    // Only available entries move; the held unavailable one stays.
    ['分销', ['referral.read'], ['referral.read']],
  ])('group %s from %j', (group, selected, expected) => {
    const entries = catalog.filter((e) => e.group === group);
    expect(toggleGroup(selected, entries, catalog)).toEqual(expected);
  });

  it('merges only a template’s available keys and keeps them when it is unchecked', () => {
    const template: RoleTemplate = {
      code: 'order-operator',
      name: '订单运营',
      description: null,
      permissions: [byKey('catalog.manage'), byKey('referral.read')],
    };
    const merged = applyTemplate({ keys: ['order.read'], templateCodes: [] }, template, catalog);
    expect(merged).toEqual({
      keys: ['order.read', 'catalog.read', 'catalog.manage'],
      templateCodes: ['order-operator'],
    });
    expect(applyTemplate(merged, template, catalog)).toEqual({ keys: merged.keys, templateCodes: [] });
  });

  it('groups by first-seen group after search and the only-selected filter', () => {
    expect(groupPermissions(catalog, ['order.read'], '', true)).toEqual([
      { group: '订单', entries: [byKey('order.read')] },
    ]);
    expect(groupPermissions(catalog, [], 'CATALOG', false).map((g) => g.entries.length)).toEqual([2]);
  });
});
