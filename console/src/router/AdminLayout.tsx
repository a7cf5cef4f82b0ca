// The element of the admin layout route: the gates, outermost first, around the shell.
import { AdminShell } from '@/app-shell/AdminShell';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { AdminRealtimeProvider } from '@/realtime/provider';
import { ResourcesGate } from './ResourcesGate';
import { SessionGate } from './SessionGate';

export function AdminLayout() {
  return (
    <SessionGate>
      <BusinessSemanticsProvider>
        <ResourcesGate>
          <AdminRealtimeProvider>
            <AdminShell />
          </AdminRealtimeProvider>
        </ResourcesGate>
      </BusinessSemanticsProvider>
    </SessionGate>
  );
}
