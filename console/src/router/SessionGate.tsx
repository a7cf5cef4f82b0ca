// Renders the admin pages only while this window holds a session.
import { useSyncExternalStore, type ReactNode } from 'react';
import { getSession, subscribeSession } from '@/session/session-store';
import { WindowLoadingFrame } from './WindowLoadingFrame';

export function SessionGate({ children }: { children: ReactNode }) {
  const session = useSyncExternalStore(subscribeSession, getSession);
  if (!session) return <WindowLoadingFrame variant="admin" />;
  return children;
}
