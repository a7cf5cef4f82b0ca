// The sidebar's menu model: visible entries, their grouping and the active entry,
// derived from the route table on every render (no request is made for it).
import { matchPath } from 'react-router';
import { isMenuEntryVisible, type AccessSnapshot } from './access';
import {
  menuGroups as definedMenuGroups,
  menuParents as definedMenuParents,
  type MenuGroup,
  type MenuParent,
} from './route-definitions';
import {
  menuRoutes as runningMenuRoutes,
  routeTable as runningRouteTable,
  type AdminRoute,
} from './route-table';

/**
 * The entry whose path equals the location or is its prefix followed by "/"; the longest
 * such path wins and the earlier entry stays on equal length.
 */
export function findActiveMenuPath(
  pathname: string,
  routes: readonly Pick<AdminRoute, 'path'>[],
): string | null {
  let active: string | null = null;
  for (const { path } of routes) {
    const matches = pathname === path || pathname.startsWith(path.endsWith('/') ? path : `${path}/`);
    if (matches && (active === null || path.length > active.length)) active = path;
  }
  return active;
}

export interface MenuParentModel {
  parent: MenuParent;
  routes: AdminRoute[];
  active: boolean;
}

export type MenuGroupItem = { kind: 'page'; route: AdminRoute } | { kind: 'parent'; parent: MenuParentModel };

export interface MenuGroupModel {
  group: MenuGroup;
  items: MenuGroupItem[];
  active: boolean;
}

export interface MenuModel {
  activePath: string | null;
  topLevel: AdminRoute[];
  groups: MenuGroupModel[];
}

export interface MenuTables {
  menuRoutes: readonly AdminRoute[];
  menuGroups: readonly MenuGroup[];
  menuParents: readonly MenuParent[];
}

const runningTables: MenuTables = {
  menuRoutes: runningMenuRoutes,
  menuGroups: definedMenuGroups,
  menuParents: definedMenuParents,
};

export function buildMenuModel(
  pathname: string,
  access: AccessSnapshot,
  tables: MenuTables = runningTables,
): MenuModel {
  const visible = tables.menuRoutes.filter((route) => isMenuEntryVisible(route.permission, access));
  const activePath = findActiveMenuPath(pathname, visible);
  const isActive = (route: AdminRoute) => route.path === activePath;
  const byOrder = (a: { order: number }, b: { order: number }) => a.order - b.order;

  const parents = new Map<string, MenuParentModel>();
  for (const parent of tables.menuParents) {
    const routes = visible
      .filter((route) => route.menu?.parentId === parent.id)
      .sort((a, b) => byOrder(a.menu!, b.menu!));
    if (routes.length > 0) parents.set(parent.id, { parent, routes, active: routes.some(isActive) });
  }

  const groups: MenuGroupModel[] = [];
  for (const group of [...tables.menuGroups].sort(byOrder)) {
    const pages: MenuGroupItem[] = visible
      .filter((route) => route.menu?.groupId === group.id && route.menu.parentId === undefined)
      .map((route) => ({ kind: 'page', route }));
    const groupParents: MenuGroupItem[] = [...parents.values()]
      .filter((model) => model.parent.groupId === group.id)
      .map((parent) => ({ kind: 'parent', parent }));
    const orderOf = (item: MenuGroupItem) =>
      item.kind === 'page' ? item.route.menu!.order : item.parent.parent.order;
    // Stable sort over pages-then-parents keeps pages first on equal order.
    const items = [...pages, ...groupParents].sort((a, b) => orderOf(a) - orderOf(b));
    if (items.length === 0) continue;
    const active = items.some((item) => (item.kind === 'page' ? isActive(item.route) : item.parent.active));
    groups.push({ group, items, active });
  }

  return {
    activePath,
    topLevel: visible.filter((route) => route.menu?.groupId === undefined),
    groups,
  };
}

export type BreadcrumbItem =
  | { kind: 'link'; label: string; href: string }
  | { kind: 'text'; label: string }
  | { kind: 'current'; label: string };

export interface BreadcrumbTables {
  routeTable: readonly AdminRoute[];
  menuRoutes: readonly AdminRoute[];
  menuGroups: readonly MenuGroup[];
  menuParents: readonly MenuParent[];
}

const runningBreadcrumbTables: BreadcrumbTables = { ...runningTables, routeTable: runningRouteTable };

export const homePath = '/home';

export function buildBreadcrumb(
  pathname: string,
  tables: BreadcrumbTables = runningBreadcrumbTables,
): BreadcrumbItem[] {
  const onHome = pathname === homePath;
  const items: BreadcrumbItem[] = [
    onHome ? { kind: 'current', label: '首页' } : { kind: 'link', label: '首页', href: `#${homePath}` },
  ];
  if (onHome) return items;

  const entry = tables.routeTable.find(
    (route) => matchPath({ path: route.path, end: true }, pathname) !== null,
  );
  const menuRoute = entry?.menu
    ? entry
    : entry?.breadcrumb
      ? tables.menuRoutes.find((route) => route.path === entry.breadcrumb!.parentPath)
      : undefined;

  const menu = menuRoute?.menu;
  if (menu?.groupId) {
    const group = tables.menuGroups.find((candidate) => candidate.id === menu.groupId);
    if (group) items.push({ kind: 'text', label: group.label });
  }
  if (menu?.parentId) {
    const parent = tables.menuParents.find((candidate) => candidate.id === menu.parentId);
    if (parent) items.push({ kind: 'text', label: parent.label });
  }
  if (entry?.breadcrumb && menuRoute?.menu) {
    items.push({ kind: 'link', label: menuRoute.menu.label, href: `#${menuRoute.path}` });
  }
  items.push({ kind: 'current', label: entry?.menu?.label ?? entry?.breadcrumb?.label ?? '当前页面' });
  return items;
}
