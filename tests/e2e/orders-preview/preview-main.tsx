// The dispatch dialogs in a plain browser for the headless screenshots, against the real
// admin API server's demo world: the page finds an order (or owner request) that offers the
// action named in the address and opens its dialog.
import './preview.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter } from 'react-router';
import { installSessionPort } from '@/api/session-port';
import { setAdminTransport } from '@/api/transport';
import { adminQueryClient } from '@/app/query-client';
import { applyPlatformAttribute } from '@/app/platform';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { GlobalMessageHost } from '@/messages/message-bus';
import { loginWithPassword } from '@/pages/login/login-api';
import { DispatchDialogHost, OwnerReassignmentDecisionDialog } from '@/pages/orders/DispatchDialogs';
import type { DispatchActionId } from '@/pages/orders/dispatch-model';
import type { OrderRecord } from '@/pages/orders/order-types';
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
await loginWithPassword({ email: 'admin@quvo.local', password: params.get('password') ?? '', rememberMe: false });

// The order code that offers each dialog, and the team it should have.
const offeredBy: Record<string, { status: string; code: string; multi?: boolean }> = {
  assign: { status: 'PENDING_ASSIGNMENT', code: 'ASSIGN' },
  reassign: { status: 'IN_PROGRESS', code: 'REASSIGN' },
  'add-provider': { status: 'IN_PROGRESS', code: 'ADD_SERVICE_PROVIDER' },
  shares: { status: 'IN_PROGRESS', code: 'UPDATE_COLLABORATION_SHARES', multi: true },
  'remove-provider': { status: 'IN_PROGRESS', code: 'REMOVE_SERVICE_PROVIDER' },
  'correct-progress': { status: 'IN_PROGRESS', code: 'CORRECT_PROGRESS' },
  'progress-evidence': { status: 'IN_PROGRESS', code: 'REPORT_PROGRESS_ON_BEHALF' },
  'report-progress': { status: 'IN_PROGRESS', code: 'REPORT_PROGRESS_ON_BEHALF' },
  'cancel-invitation': { status: 'IN_PROGRESS', code: 'CANCEL_SERVICE_PROVIDER_INVITATION' },
};

async function findOrder(action: string): Promise<OrderRecord | undefined> {
  const want = offeredBy[action];
  if (!want) return undefined;
  const page = await orderOperations.ordersList({ status: want.status, pageSize: 100 });
  return page.items.find(
    (order) =>
      Array.isArray(order.availableActions) &&
      order.availableActions.includes(want.code) &&
      (!want.multi || order.fulfillmentMode === 'MULTI') &&
      (action !== 'assign' || !!order.designatedServiceProvider),
  );
}

const action = params.get('action') ?? 'assign';
let dialog;
if (action === 'owner-decision') {
  const requests = await orderOperations.dispatchOwnerReassignmentRequests({ status: 'PENDING', pageSize: 10 });
  dialog = <OwnerReassignmentDecisionDialog requestItem={requests.items[0]} onOpenChange={() => undefined} />;
} else {
  const order = await findOrder(action);
  dialog = order ? (
    <DispatchDialogHost order={order} defaultAction={action as DispatchActionId} onOpenChange={() => undefined} />
  ) : (
    <p>no order offers {action}</p>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <QueryClientProvider client={adminQueryClient}>
      <BusinessSemanticsProvider>
        <MemoryRouter>{dialog}</MemoryRouter>
      </BusinessSemanticsProvider>
      <GlobalMessageHost />
    </QueryClientProvider>
  </StrictMode>,
);
