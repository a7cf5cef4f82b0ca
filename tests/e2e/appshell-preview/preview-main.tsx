// The admin window's console in a plain browser for the headless screenshots: the admin API
// is reached through the preview server's same-origin proxy, and the window bridge is the
// preview server's stand-in. It signs in directly instead of through the sign-in window.
import './preview.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider } from 'react-router';
import { installSessionPort } from '@/api/session-port';
import { setAdminTransport } from '@/api/transport';
import { adminQueryClient } from '@/app/query-client';
import { applyPlatformAttribute } from '@/app/platform';
import { GlobalMessageHost } from '@/messages/message-bus';
import { loginWithPassword } from '@/pages/login/login-api';
import { sessionStorePort } from '@/session/session-store';
import { initThemeStore } from '@/theme/theme-store';

const params = new URLSearchParams(window.location.search);

setAdminTransport((url, init) => {
  const target = new URL(url);
  return window.fetch(`/__api${target.pathname}${target.search}`, init);
});

applyPlatformAttribute();
initThemeStore();
// As the console's start-up does: the client reads this window's session store.
installSessionPort(sessionStorePort);
await loginWithPassword({
  email: params.get('email') ?? 'admin@quvo.local',
  password: params.get('password') ?? '',
  rememberMe: false,
});
const { appRouter } = await import('@/router/router');

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <QueryClientProvider client={adminQueryClient}>
      <RouterProvider router={appRouter} />
      <GlobalMessageHost />
    </QueryClientProvider>
  </StrictMode>,
);
