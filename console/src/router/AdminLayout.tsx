// The element of the admin layout route: the gates, outermost first, around the shell.
import type { ReactNode } from 'react';
import { AdminShell } from '@/app-shell/AdminShell';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { ResourcesGate } from './ResourcesGate';
import { SessionGate } from './SessionGate';

/** Where the realtime provider goes once it exists; until then it adds nothing. */
function RealtimeSlot({ children }: { children: ReactNode }) {
  return children;
}

export function AdminLayout() {
  return (
    <SessionGate>
      <BusinessSemanticsProvider>
        <ResourcesGate>
          <RealtimeSlot>
            <AdminShell />
          </RealtimeSlot>
        </ResourcesGate>
      </BusinessSemanticsProvider>
    </SessionGate>
  );
}
