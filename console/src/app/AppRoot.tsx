// What every window renders: the request cache around its content, and the toast host beside it.
import { QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { GlobalMessageHost } from '@/messages/message-bus';
import { adminQueryClient } from './query-client';

/** `children` is the window's own content: the admin router, or the sign-in page. */
export function AppRoot({ children }: { children: ReactNode }) {
  return (
    <>
      <QueryClientProvider client={adminQueryClient}>{children}</QueryClientProvider>
      <GlobalMessageHost />
    </>
  );
}
