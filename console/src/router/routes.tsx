// The route tree shared by both windows: the public sign-in route, the gated admin pages
// and the catch-all that sends a lost location to the window's own start page.
import type { ComponentType } from 'react';
import { Navigate, Outlet, type RouteObject } from 'react-router';
import { MAIN_WINDOW_LABEL, currentWindowLabel } from '@/app/window-label';
import { JumpListBridgeHost } from '@/desktop/JumpListBridgeHost';
import { PageErrorBoundary } from './PageErrorBoundary';
import { RequirePermission } from './RequirePermission';
import type { AdminRoute } from './route-table';

export interface PublicRoute {
  path: string;
  component: ComponentType;
}

export function RootLayout() {
  return (
    <>
      <JumpListBridgeHost />
      <Outlet />
    </>
  );
}

export function FallbackRedirect() {
  return <Navigate to={currentWindowLabel() === MAIN_WINDOW_LABEL ? '/home' : '/login'} replace />;
}

function adminRouteObject(route: AdminRoute): RouteObject {
  const Page = route.component;
  const content =
    route.redirectTo !== undefined ? <Navigate to={route.redirectTo} replace /> : Page ? <Page /> : null;
  const guarded = route.permission ? (
    <RequirePermission
      permissions={route.permission.codes}
      mode={route.permission.mode ?? 'all'}
      superAdminOnly={route.permission.superAdminOnly ?? false}
    >
      {content}
    </RequirePermission>
  ) : (
    content
  );
  // Keyed by route: React would otherwise keep one boundary, and its error, across routes.
  return {
    path: route.path,
    element: (
      <PageErrorBoundary key={route.path} pagePath={route.path}>
        {guarded}
      </PageErrorBoundary>
    ),
  };
}

export interface RouteTreeParts {
  routes: readonly AdminRoute[];
  publicRoutes: readonly PublicRoute[];
  adminLayout: ComponentType;
}

export function buildRouteTree({ routes, publicRoutes, adminLayout: Layout }: RouteTreeParts): RouteObject[] {
  return [
    {
      element: <RootLayout />,
      children: [
        ...publicRoutes.map(({ path, component: Page }) => ({
          path,
          element: (
            <PageErrorBoundary key={path} pagePath={path}>
              <Page />
            </PageErrorBoundary>
          ),
        })),
        { element: <Layout />, children: routes.map(adminRouteObject) },
        { path: '*', element: <FallbackRedirect /> },
      ],
    },
  ];
}
