// The admin window's entry: the admin router and its pages. The window starts hidden, so its
// typeface waits for a session and its pages load in idle time.
import '@/styles.css';
import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider } from 'react-router';
import { appRouter } from '@/router/router';
import { preloadAllPages } from '@/router/route-table';
import { deferConsoleFonts } from '@/theme/deferred-fonts';
import { bootstrapConsole } from './bootstrap';
import { installMainSessionBridge, mainWindowSessionParts } from './main-session-bridge';
import { adminQueryClient } from './query-client';

export function startAdminWindow() {
  deferConsoleFonts();
  return bootstrapConsole({
    content: (
      <QueryClientProvider client={adminQueryClient}>
        <RouterProvider router={appRouter} />
      </QueryClientProvider>
    ),
    installSessionBridge: installMainSessionBridge,
    session: mainWindowSessionParts,
    preloadPages: () => preloadAllPages(),
  });
}
