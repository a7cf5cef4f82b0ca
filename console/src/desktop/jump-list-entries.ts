// The taskbar tasks the console offers: one per running route that declares one, which of them
// the signed-in operator may open, and the shape of a pending action the shell hands over.
import { WILDCARD_PERMISSION } from '@/permissions/permission-store';
import type { PermissionRequirement } from '@/router/route-definitions';
import type { AdminRoute, WindowsJumpListAction } from '@/router/route-table';

export interface JumpListEntry {
  category: 'common' | 'workbench';
  id: WindowsJumpListAction;
  navigationIntent?: 'focus-order-search';
  order: number;
  path: string;
  permission?: PermissionRequirement;
}

export interface PendingJumpListAction {
  id: string;
  action: WindowsJumpListAction;
}

export interface PermissionSnapshot {
  status: 'idle' | 'loading' | 'ready' | 'error';
  permissions: ReadonlySet<string>;
  error: string | null;
}

const MAX_WORKBENCH_TASKS = 3;

/** Common entries first, then by order; a page not in the running table offers no task. */
export function jumpListEntriesOf(routes: readonly AdminRoute[]): JumpListEntry[] {
  const entries: JumpListEntry[] = [];
  for (const route of routes) {
    const task = route.windowsJumpList;
    if (!task || !route.component) continue;
    const entry: JumpListEntry = {
      category: task.category,
      id: task.id,
      order: task.order,
      path: route.path,
    };
    if (task.navigationIntent) entry.navigationIntent = task.navigationIntent;
    const permission = task.permissionOverride ?? route.permission;
    if (permission) entry.permission = permission;
    entries.push(entry);
  }
  const rank = (entry: JumpListEntry) => (entry.category === 'common' ? 0 : 1);
  return entries.sort((a, b) => rank(a) - rank(b) || a.order - b.order);
}

export function findJumpListEntry(
  entries: readonly JumpListEntry[],
  action: string,
): JumpListEntry | undefined {
  return entries.find((entry) => entry.id === action);
}

const ACTION_ID = /^[0-9]{1,32}$/;

export function isJumpListActionId(value: unknown): value is string {
  return typeof value === 'string' && ACTION_ID.test(value);
}

/** A fresh {id, action} for a well-formed pending action of a known task, else null. */
export function validatePendingAction(
  entries: readonly JumpListEntry[],
  value: unknown,
): PendingJumpListAction | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const { id, action } = value as Record<string, unknown>;
  if (!isJumpListActionId(id) || typeof action !== 'string') return null;
  const entry = findJumpListEntry(entries, action);
  return entry ? { id, action: entry.id } : null;
}

export function isJumpListEntryAllowed(entry: JumpListEntry, permissions: ReadonlySet<string>): boolean {
  const requirement = entry.permission;
  if (!requirement) return true;
  const wildcard = permissions.has(WILDCARD_PERMISSION);
  if (requirement.superAdminOnly) return wildcard;
  if (wildcard) return true;
  if (requirement.codes.length === 0) return true;
  return requirement.mode === 'any'
    ? requirement.codes.some((code) => permissions.has(code))
    : requirement.codes.every((code) => permissions.has(code));
}

/** The tasks to show: every permitted common one, then the first three permitted workbench ones. */
export function jumpListTaskIds(
  entries: readonly JumpListEntry[],
  signedIn: boolean,
  snapshot: PermissionSnapshot,
): WindowsJumpListAction[] {
  if (!signedIn || snapshot.status !== 'ready') return [];
  const allowed = entries.filter((entry) => isJumpListEntryAllowed(entry, snapshot.permissions));
  return [
    ...allowed.filter((entry) => entry.category === 'common').map((entry) => entry.id),
    ...allowed
      .filter((entry) => entry.category === 'workbench')
      .slice(0, MAX_WORKBENCH_TASKS)
      .map((entry) => entry.id),
  ];
}
