// Whether the signed-in operator meets a route's permission requirement.
import type { PermissionRequirement } from './route-definitions';

/** What the checks need from the permission store and the current user. */
export interface AccessSnapshot {
  ready: boolean;
  superAdmin: boolean;
  hasAny: (codes: readonly string[]) => boolean;
  hasAll: (codes: readonly string[]) => boolean;
}

/** The page gate's rule: super-admin flag first, then the codes once permissions are ready. */
export function meetsRequirement(
  requirement: PermissionRequirement | undefined,
  access: AccessSnapshot,
): boolean {
  if (!requirement) return true;
  if (requirement.superAdminOnly && !access.superAdmin) return false;
  if (requirement.codes.length === 0) return true;
  if (!access.ready) return false;
  return requirement.mode === 'any' ? access.hasAny(requirement.codes) : access.hasAll(requirement.codes);
}

/** The menu's rule: until permissions are ready only unrestricted entries show. */
export function isMenuEntryVisible(
  requirement: PermissionRequirement | undefined,
  access: AccessSnapshot,
): boolean {
  if (!requirement) return true;
  if (requirement.superAdminOnly && !access.superAdmin) return false;
  if (!access.ready) return false;
  return meetsRequirement(requirement, access);
}
