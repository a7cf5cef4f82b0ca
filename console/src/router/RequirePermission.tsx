// Renders its children only when the operator meets the permission requirement.
import { useSyncExternalStore, type ReactNode } from 'react';
import { usePermissions } from '@/permissions/permission-store';
import { getCurrentUser, isSuperAdmin, subscribeSession } from '@/session/session-store';
import { meetsRequirement, type AccessSnapshot } from './access';

export interface RequirePermissionProps {
  permissions?: readonly string[];
  mode?: 'all' | 'any';
  superAdminOnly?: boolean;
  fallback?: ReactNode;
  children: ReactNode;
}

/** The permission store and the current user as the access checks need them. */
export function useAccessSnapshot(): AccessSnapshot {
  const permissions = usePermissions();
  const user = useSyncExternalStore(subscribeSession, getCurrentUser);
  return {
    ready: permissions.status === 'ready',
    superAdmin: isSuperAdmin(user),
    hasAny: permissions.hasAny,
    hasAll: permissions.hasAll,
  };
}

export function RequirePermission({
  permissions = [],
  mode = 'all',
  superAdminOnly = false,
  fallback = null,
  children,
}: RequirePermissionProps) {
  const access = useAccessSnapshot();
  return meetsRequirement({ codes: permissions, mode, superAdminOnly }, access) ? children : fallback;
}
