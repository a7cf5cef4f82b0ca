// Mounted in the admin window's root layout: one jump-list bridge per router, fed with the
// signed-in operator and his permissions. Outside the jump-list host it never acts.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { useNavigate } from 'react-router';
import { messageBus } from '@/messages/message-bus';
import { reportError } from '@/messages/report-error';
import { buildDesktopOrderSearchState } from '@/pages/orders/desktop-order-search-intent';
import { getPermissionState, subscribePermissions } from '@/permissions/permission-store';
import { routeTable } from '@/router/route-table';
import { useAdminSession } from '@/session/session-store';
import { createJumpListAdapters, type JumpListAdapters } from './jump-list-adapters';
import { WindowsJumpListBridge } from './jump-list-bridge';
import { jumpListEntriesOf, type JumpListEntry } from './jump-list-entries';

const entries: readonly JumpListEntry[] = jumpListEntriesOf(routeTable);

export function JumpListBridgeHost({ adapters }: { adapters?: JumpListAdapters }) {
  const navigate = useNavigate();
  const navigateRef = useRef(navigate);
  const bridgeRef = useRef<WindowsJumpListBridge | null>(null);
  useEffect(() => {
    navigateRef.current = navigate;
  }, [navigate]);
  // The bridge lives as long as the host: its handled ids must outlast every navigation.
  useEffect(() => {
    const bridge = new WindowsJumpListBridge({
      entries,
      adapters: adapters ?? createJumpListAdapters(entries),
      navigate: (entry, action) =>
        navigateRef.current(
          entry.path,
          entry.navigationIntent === 'focus-order-search'
            ? { state: buildDesktopOrderSearchState(action.id) }
            : undefined,
        ),
      navigateHome: () => navigateRef.current('/home', { replace: true }),
      notifyError: (message) => messageBus.error(message),
      notifyWarning: (message) => messageBus.warning(message),
      reportError,
    });
    bridgeRef.current = bridge;
    void bridge.start();
    return () => {
      bridge.stop();
      bridgeRef.current = null;
    };
  }, [adapters]);

  const session = useAdminSession();
  const userId = session?.user ? String(session.user.id) : null;
  const snapshot = useSyncExternalStore(subscribePermissions, getPermissionState, getPermissionState);
  useEffect(() => {
    bridgeRef.current?.updateAccess(userId, snapshot);
  }, [adapters, userId, snapshot]);
  return null;
}
