// The running route table of the admin window: the defined routes whose pages exist in
// this build, with their lazily loaded components. The sidebar, the breadcrumb and the
// jump list read this table, so a page that is not built yet is offered nowhere.
import type { ComponentType } from 'react';
import {
  adminRouteDefinitions,
  type AdminPageName,
  type AdminRouteDefinition,
  type PermissionRequirement,
  type RouteBreadcrumb,
  type RouteJumpListEntry,
  type RouteMenu,
} from './route-definitions';
import { lazyRoute, type LazyRoute } from './lazy-route';
import { availablePageLoaders, type PageLoaders } from './page-modules';

export {
  configurationPagePermission,
  menuGroups,
  menuParents,
  type MenuGroup,
  type MenuParent,
  type PermissionRequirement,
  type RouteJumpListEntry,
  type WindowsJumpListAction,
} from './route-definitions';

export interface AdminRoute {
  path: string;
  /** Set for pages; a redirect renders a replacing navigation instead. */
  component?: ComponentType;
  redirectTo?: string;
  preload?: () => Promise<void>;
  menu?: RouteMenu;
  breadcrumb?: RouteBreadcrumb;
  permission?: PermissionRequirement;
  windowsJumpList?: RouteJumpListEntry;
}

export function buildRouteTable(
  definitions: readonly AdminRouteDefinition[],
  loaders: PageLoaders,
): AdminRoute[] {
  const lazyPages = new Map<AdminPageName, LazyRoute>();
  const pageFor = (name: AdminPageName): LazyRoute | null => {
    const loader = loaders[name];
    if (!loader) return null;
    let lazy = lazyPages.get(name);
    if (!lazy) {
      lazy = lazyRoute(loader);
      lazyPages.set(name, lazy);
    }
    return lazy;
  };

  const toRoute = (definition: AdminRouteDefinition): AdminRoute | null => {
    const { path, permission, menu, breadcrumb, windowsJumpList } = definition;
    const fields: AdminRoute = { path };
    if (permission) fields.permission = permission;
    if (menu) fields.menu = menu;
    if (breadcrumb) fields.breadcrumb = breadcrumb;
    if (windowsJumpList) fields.windowsJumpList = windowsJumpList;
    if (definition.kind === 'redirect') return { ...fields, redirectTo: definition.redirectTo };
    const lazy = pageFor(definition.page);
    return lazy ? { ...fields, component: lazy.component, preload: lazy.preload } : null;
  };

  const routes = definitions.map(toRoute);
  // A redirect stays only when its target is a running page.
  const runningPages = new Set(routes.flatMap((route) => (route?.component ? [route.path] : [])));
  return routes.filter(
    (route): route is AdminRoute =>
      route !== null && (route.redirectTo === undefined || runningPages.has(route.redirectTo)),
  );
}

export const routeTable: readonly AdminRoute[] = buildRouteTable(adminRouteDefinitions, availablePageLoaders);

/** The entries that have a menu placement, by menu order, table order kept on ties. */
export function selectMenuRoutes(routes: readonly AdminRoute[]): AdminRoute[] {
  return routes
    .map((route, index) => ({ route, index }))
    .filter((entry) => entry.route.menu !== undefined)
    .sort((a, b) => a.route.menu!.order - b.route.menu!.order || a.index - b.index)
    .map((entry) => entry.route);
}

export const menuRoutes: readonly AdminRoute[] = selectMenuRoutes(routeTable);

/** Starts one route's module load early; a failure is left to the visit itself. */
export function preloadRoute(route: Pick<AdminRoute, 'preload'>): void {
  route.preload?.().catch(() => undefined);
}

/** Resolves in the engine's next idle period (or soon, where it has no idle callback). */
export function nextIdlePeriod(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(() => resolve());
    else setTimeout(resolve, 50);
  });
}

/**
 * Fetches and compiles every page module without rendering one, one module at a time and
 * each in an idle period, so that the preload never competes with what a window shows.
 * Settles when all have, whatever their outcome.
 */
export async function preloadAllPages(
  routes: readonly AdminRoute[] = routeTable,
  whenIdle: () => Promise<void> = nextIdlePeriod,
): Promise<void> {
  const preloads = new Set(routes.flatMap((route) => (route.preload ? [route.preload] : [])));
  for (const preload of preloads) {
    await whenIdle();
    await preload().catch(() => undefined);
  }
}
