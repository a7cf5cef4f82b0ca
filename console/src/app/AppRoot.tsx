// What every window renders: its content, and the toast host beside it.
import type { ReactNode } from 'react';
import { GlobalMessageHost } from '@/messages/message-bus';

/**
 * `children` is the window's own content: the admin router inside the request cache, or the
 * sign-in page, which keeps no cache.
 */
export function AppRoot({ children }: { children: ReactNode }) {
  return (
    <>
      {children}
      <GlobalMessageHost />
    </>
  );
}
