// The order detail page in a plain browser for the headless screenshots, against the real
// admin API server's demo world: the first demo order, which carries pictures, a clip,
// sensitive values and notes.
import './preview.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import { installSessionPort } from '@/api/session-port';
import { setAdminTransport } from '@/api/transport';
import { adminQueryClient } from '@/app/query-client';
import { applyPlatformAttribute } from '@/app/platform';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { GlobalMessageHost } from '@/messages/message-bus';
import { loginWithPassword } from '@/pages/login/login-api';
import { OrderDetailPage } from '@/pages/orders/OrderDetailPage';
import { orderOperations } from '@/pages/orders/orders-api';
import { sessionStorePort } from '@/session/session-store';
import { initThemeStore } from '@/theme/theme-store';

const params = new URLSearchParams(window.location.search);

setAdminTransport((url, init) => {
  const target = new URL(url);
  return window.fetch(`/__api${target.pathname}${target.search}`, init);
});
applyPlatformAttribute();
initThemeStore();
installSessionPort(sessionStorePort);
await loginWithPassword({
  email: 'admin@quvo.local',
  password: params.get('password') ?? '',
  rememberMe: false,
});

const page = await orderOperations.ordersList({
  keyword: params.get('orderNo') ?? 'QV10000000',
  pageSize: 1,
});
const orderId = page.items[0]?.documentId ?? 'missing';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <QueryClientProvider client={adminQueryClient}>
      <BusinessSemanticsProvider>
        <MemoryRouter initialEntries={[`/order-operations/orders/${orderId}`]}>
          <Routes>
            <Route path="/order-operations/orders/:orderId" element={<OrderDetailPage />} />
          </Routes>
        </MemoryRouter>
      </BusinessSemanticsProvider>
      <GlobalMessageHost />
    </QueryClientProvider>
  </StrictMode>,
);
