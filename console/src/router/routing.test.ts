import { describe, expect, it } from 'vitest';
import type { ComponentType } from 'react';
import { meetsRequirement, type AccessSnapshot } from './access';
import { buildBreadcrumb, buildMenuModel, findActiveMenuPath, type MenuModel } from './menu-model';
import {
  adminRouteDefinitions,
  menuGroups,
  menuParents,
  type AdminPageName,
  type AdminRouteDefinition,
} from './route-definitions';
import { buildRouteTable, preloadAllPages, selectMenuRoutes } from './route-table';
import type { PageLoaders } from './page-modules';

const Blank: ComponentType = () => null;

// Every page present, as once all page modules exist.
const everyPage = new Proxy({} as PageLoaders, {
  get: () => () => Promise.resolve(Blank),
});
const fullTable = buildRouteTable(adminRouteDefinitions, everyPage);
const fullTables = {
  routeTable: fullTable,
  menuRoutes: selectMenuRoutes(fullTable),
  menuGroups,
  menuParents,
};

function access(codes: string[] | null, superAdmin = false): AccessSnapshot {
  const held = new Set(codes ?? []);
  const has = (code: string) => held.has('*') || held.has(code);
  return {
    ready: codes !== null,
    superAdmin,
    hasAny: (list) => held.has('*') || list.some(has),
    hasAll: (list) => held.has('*') || list.every(has),
  };
}

function menuLabels(model: MenuModel): string[] {
  return [
    ...model.topLevel.map((route) => route.menu!.label),
    ...model.groups.flatMap((group) => [
      `[${group.group.label}]`,
      ...group.items.flatMap((item) =>
        item.kind === 'page'
          ? [item.route.menu!.label]
          : [`<${item.parent.parent.label}>`, ...item.parent.routes.map((route) => route.menu!.label)],
      ),
    ]),
  ];
}

describe('route table', () => {
  it('keeps consistent references between redirects, breadcrumbs, menus and jump-list entries', () => {
    const pages = new Set(adminRouteDefinitions.filter((d) => d.kind === 'page').map((d) => d.path));
    const menuPages = new Set(adminRouteDefinitions.filter((d) => d.menu).map((d) => d.path));
    const problems: string[] = [];
    for (const definition of adminRouteDefinitions) {
      if (definition.kind === 'redirect' && !pages.has(definition.redirectTo)) problems.push(definition.path);
      if (definition.breadcrumb && !menuPages.has(definition.breadcrumb.parentPath))
        problems.push(definition.path);
      const menu = definition.menu;
      if (menu?.groupId && !menuGroups.some((group) => group.id === menu.groupId))
        problems.push(definition.path);
      if (
        menu?.parentId &&
        menuParents.find((parent) => parent.id === menu.parentId)?.groupId !== menu.groupId
      ) {
        problems.push(definition.path);
      }
    }
    expect(problems).toEqual([]);
    const jumpIds = adminRouteDefinitions.flatMap((d) => (d.windowsJumpList ? [d.windowsJumpList.id] : []));
    expect(new Set(jumpIds).size).toBe(jumpIds.length);
    expect(new Set(adminRouteDefinitions.map((d) => d.path)).size).toBe(adminRouteDefinitions.length);
  });

  it('runs only built pages and the redirects that lead to them', () => {
    const definitions: AdminRouteDefinition[] = [
      { kind: 'page', path: '/home', page: 'HomeDashboard' },
      { kind: 'page', path: '/order-operations/reviews/list', page: 'ReviewListPage' },
      { kind: 'page', path: '/order-operations/quotes', page: 'QuoteWorkbenchPage' },
      { kind: 'redirect', path: '/order-operations/reviews', redirectTo: '/order-operations/reviews/list' },
      { kind: 'redirect', path: '/old-home', redirectTo: '/home' },
    ];
    const loaders: Partial<Record<AdminPageName, () => Promise<ComponentType>>> = {
      HomeDashboard: () => Promise.resolve(Blank),
      QuoteWorkbenchPage: () => Promise.resolve(Blank),
    };
    const table = buildRouteTable(definitions, loaders);
    expect(table.map((route) => route.path)).toEqual(['/home', '/order-operations/quotes', '/old-home']);
    expect(table[2]).toMatchObject({ redirectTo: '/home' });
    expect(table[2]!.component).toBeUndefined();
    expect(table[0]!.preload).toBeTypeOf('function');
  });
});

describe('page preload', () => {
  it('loads one page module at a time, each after an idle period, past failures', async () => {
    const log: string[] = [];
    const loader =
      (name: string, fails = false) =>
      () => {
        log.push(`load ${name}`);
        return new Promise<ComponentType>((resolve, reject) =>
          setTimeout(() => {
            log.push(`loaded ${name}`);
            if (fails) reject(new Error(`${name} failed to download`));
            else resolve(Blank);
          }, 1),
        );
      };
    const routes = buildRouteTable(adminRouteDefinitions, {
      HomeDashboard: loader('home', true),
      OrdersPage: loader('orders'),
    });
    await preloadAllPages(routes, async () => {
      log.push('idle');
    });
    expect(log).toEqual(['idle', 'load home', 'loaded home', 'idle', 'load orders', 'loaded orders']);
  });
});

describe('permission requirement', () => {
  it.each([
    ['no requirement', undefined, access(null), true],
    ['super admin only, not super', { codes: [], superAdminOnly: true }, access(['*']), false],
    ['super admin only, super, store idle', { codes: [], superAdminOnly: true }, access(null, true), true],
    ['codes before the store is ready', { codes: ['order.read'] }, access(null), false],
    [
      'all of two, holding one',
      { codes: ['acceptance.manage', 'order.read'] },
      access(['order.read']),
      false,
    ],
    [
      'all of two, holding both',
      { codes: ['acceptance.manage', 'order.read'] },
      access(['order.read', 'acceptance.manage']),
      true,
    ],
    [
      'any of two, holding one',
      { codes: ['catalog.read', 'catalog.manage'], mode: 'any' as const },
      access(['catalog.manage']),
      true,
    ],
    [
      'any of two, holding neither',
      { codes: ['catalog.read', 'catalog.manage'], mode: 'any' as const },
      access(['order.read']),
      false,
    ],
    ['wildcard', { codes: ['audit.read'] }, access(['*']), true],
  ])('%s', (_name, requirement, snapshot, expected) => {
    expect(meetsRequirement(requirement, snapshot)).toBe(expected);
  });
});

describe('active menu entry', () => {
  const routes = [
    { path: '/order-operations/orders' },
    { path: '/order-operations/orders/views' },
    { path: '/order-operations/orders/views' },
    { path: '/home' },
  ];
  it.each([
    ['/order-operations/orders', '/order-operations/orders'],
    ['/order-operations/orders/12345', '/order-operations/orders'],
    ['/order-operations/orders/views/pending', '/order-operations/orders/views'],
    ['/order-operations/orders-archive', null],
    ['/homepage', null],
    ['/', null],
  ])('%s → %s', (pathname, expected) => {
    expect(findActiveMenuPath(pathname, routes)).toBe(expected);
  });

  it('keeps the earlier of two equally long matches', () => {
    const tied = [
      { path: '/a/b', tag: 1 },
      { path: '/a/b', tag: 2 },
    ];
    expect(findActiveMenuPath('/a/b/c', tied)).toBe('/a/b');
  });

  it('lights the order list for detail and view routes of the real table', () => {
    for (const pathname of ['/order-operations/orders/A1', '/order-operations/orders/views/pending']) {
      const model = buildMenuModel(pathname, access(['*']), fullTables);
      expect(model.activePath).toBe('/order-operations/orders');
      expect(model.groups.find((group) => group.active)?.group.id).toBe('order-operations');
    }
  });
});

describe('menu model', () => {
  it('shows only the home page until permissions are ready', () => {
    expect(menuLabels(buildMenuModel('/home', access(null), fullTables))).toEqual(['首页']);
  });

  it('orders a group by entry order, pages and parents merged', () => {
    const labels = menuLabels(buildMenuModel('/home', access(['*']), fullTables));
    const start = labels.indexOf('[订单运营]');
    expect(labels.slice(start, labels.indexOf('[财务与增长]'))).toEqual([
      '[订单运营]',
      '订单管理',
      '<客服验收>',
      '待平台初验',
      '验收仲裁',
      '<评价管理>',
      '评价列表',
      '评价申诉',
      '报价工作台',
      '售后处理',
      '订单与客服沟通',
    ]);
    expect(labels.filter((label) => label.startsWith('['))).toEqual([
      '[商品管理]',
      '[订单运营]',
      '[财务与增长]',
      '[权限管理]',
      '[系统管理]',
    ]);
  });

  it('offers "any" entries with one code and hides super-admin pages and emptied groups', () => {
    const labels = menuLabels(buildMenuModel('/home', access(['order.monitor']), fullTables));
    expect(labels).toEqual(['首页', '[订单运营]', '订单管理']);
  });

  it('keeps a parent with a single visible page and hides super-admin entries from others', () => {
    const labels = menuLabels(
      buildMenuModel('/home', access(['configuration.catalog.read', 'user.read']), fullTables),
    );
    expect(labels).toEqual([
      '首页',
      '[权限管理]',
      '老板账号',
      '[系统管理]',
      '<配置域>',
      '配置域管理',
      '配置变更历史',
      '可访问配置域',
      '运维中心',
    ]);
    const superLabels = menuLabels(buildMenuModel('/home', access(['user.read'], true), fullTables));
    expect(superLabels).toEqual(expect.arrayContaining(['管理员账号', '角色权限']));
  });

  it('puts a page before a parent of equal order', () => {
    const route = fullTable.find((entry) => entry.path === '/system-management/dictionaries')!;
    const tied = { ...route, menu: { ...route.menu!, order: 0 } };
    const model = buildMenuModel('/home', access(['*']), {
      ...fullTables,
      menuRoutes: [tied, ...fullTables.menuRoutes.filter((entry) => entry !== route)],
    });
    const system = model.groups.find((group) => group.group.id === 'system-management')!;
    expect(system.items.slice(0, 2).map((item) => item.kind)).toEqual(['page', 'parent']);
  });

  it('marks the parent and group of the active page', () => {
    const model = buildMenuModel(
      '/system-management/configuration-domains/history',
      access(['*']),
      fullTables,
    );
    const system = model.groups.find((group) => group.group.id === 'system-management')!;
    const parents = system.items.flatMap((item) => (item.kind === 'parent' ? [item.parent] : []));
    expect(system.active).toBe(true);
    expect(parents.map((parent) => [parent.parent.id, parent.active])).toEqual([
      ['configuration-domains', true],
      ['security-configuration', false],
    ]);
    expect(model.groups.filter((group) => group.active)).toHaveLength(1);
  });
});

describe('breadcrumb', () => {
  it.each([
    ['/home', [['current', '首页']]],
    [
      '/order-operations/orders/SO-1001',
      [
        ['link', '首页'],
        ['text', '订单运营'],
        ['link', '订单管理'],
        ['current', '订单详情'],
      ],
    ],
    [
      '/order-operations/reviews/list',
      [
        ['link', '首页'],
        ['text', '订单运营'],
        ['text', '评价管理'],
        ['current', '评价列表'],
      ],
    ],
    [
      '/order-operations/orders/views/anomalies',
      [
        ['link', '首页'],
        ['text', '订单运营'],
        ['link', '订单管理'],
        ['current', '异常监控'],
      ],
    ],
    [
      '/order-operations/dispatch-monitoring',
      [
        ['link', '首页'],
        ['current', '当前页面'],
      ],
    ],
  ])('%s', (pathname, expected) => {
    const items = buildBreadcrumb(pathname, fullTables);
    expect(items.map((item) => [item.kind, item.label])).toEqual(expected);
  });

  it('links to the parent route and home by hash', () => {
    const items = buildBreadcrumb('/product-management/games/7/attributes', fullTables);
    expect(items.filter((item) => item.kind === 'link')).toEqual([
      { kind: 'link', label: '首页', href: '#/home' },
      { kind: 'link', label: '游戏管理', href: '#/product-management' },
    ]);
  });
});
