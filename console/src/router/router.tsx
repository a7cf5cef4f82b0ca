// The console's router over hash history, created once when the module loads.
import { createHashRouter } from 'react-router';
import { AdminLayout } from './AdminLayout';
import { publicRoutes } from './public-routes';
import { routeTable } from './route-table';
import { buildRouteTree } from './routes';

export const appRouter = createHashRouter(
  buildRouteTree({ routes: routeTable, publicRoutes, adminLayout: AdminLayout }),
);

/** The same router under the name the start-up and the jump-list bridge may use. */
export const consoleRouter = appRouter;
