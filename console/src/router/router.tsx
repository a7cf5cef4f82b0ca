// The console's router over hash history, created once when the module loads.
import { createHashRouter } from 'react-router';
import { installMainWindowCloseGuard } from '@/app-shell/window-close';
import { messageBus } from '@/messages/message-bus';
import { AdminLayout } from './AdminLayout';
import { publicRoutes } from './public-routes';
import { routeTable } from './route-table';
import { buildRouteTree } from './routes';

// From the first moment on, a close of the admin window must not destroy it: the shell's
// dialog handles it once mounted, the remembered choice before that.
installMainWindowCloseGuard({
  onError: (behavior) => messageBus.error(behavior === 'minimize' ? '无法最小化主窗口' : '无法退出应用'),
});

export const appRouter = createHashRouter(
  buildRouteTree({ routes: routeTable, publicRoutes, adminLayout: AdminLayout }),
);

/** The same router under the name the start-up and the jump-list bridge may use. */
export const consoleRouter = appRouter;
