// The admin window's entry: the admin router and its pages. The window starts hidden, so its
// typeface waits for a session and its pages load in idle time.
import { RouterProvider } from 'react-router';
import { appRouter } from '@/router/router';
import { preloadAllPages } from '@/router/route-table';
import { deferConsoleFonts } from '@/theme/deferred-fonts';
import { bootstrapConsole } from './bootstrap';

export function startAdminWindow() {
  deferConsoleFonts();
  return bootstrapConsole({
    content: <RouterProvider router={appRouter} />,
    preloadPages: () => preloadAllPages(),
  });
}
