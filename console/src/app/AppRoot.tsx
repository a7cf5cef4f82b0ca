// What every window renders: the request cache around the router, and the toast host beside it.
import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider } from 'react-router';
import { GlobalMessageHost } from '@/messages/message-bus';
import { appRouter } from '@/router/router';
import { adminQueryClient } from './query-client';

export function AppRoot() {
  return (
    <>
      <QueryClientProvider client={adminQueryClient}>
        <RouterProvider router={appRouter} />
      </QueryClientProvider>
      <GlobalMessageHost />
    </>
  );
}
