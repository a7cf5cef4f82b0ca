// The signed-in operator's permission codes: loaded once, reloaded on demand, late answers dropped.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { operationPermissions, type OperationName } from '@/api/operations';
import { fetchPermissions } from './fetch-permissions';

export type PermissionStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface PermissionState {
  permissions: ReadonlySet<string>;
  status: PermissionStatus;
  error: string | null;
}

export type PermissionFetcher = (signal?: AbortSignal) => Promise<string[]>;

export const WILDCARD_PERMISSION = '*';
export const PERMISSION_LOAD_FALLBACK_MESSAGE = '无法读取当前账号权限';

const NO_PERMISSIONS: ReadonlySet<string> = new Set<string>();

export function permissionSetHas(set: ReadonlySet<string>, code: string): boolean {
  return set.has(WILDCARD_PERMISSION) || set.has(code);
}

export function permissionSetHasAny(set: ReadonlySet<string>, codes: readonly string[]): boolean {
  return set.has(WILDCARD_PERMISSION) || codes.some((code) => set.has(code));
}

export function permissionSetHasAll(set: ReadonlySet<string>, codes: readonly string[]): boolean {
  return set.has(WILDCARD_PERMISSION) || codes.every((code) => set.has(code));
}

/** Whether the server would let these permissions call `operation`, by the shared operation table. */
export function permissionSetMayCall(set: ReadonlySet<string>, operation: OperationName): boolean {
  const codes = operationPermissions[operation];
  return codes.length === 0 || permissionSetHasAny(set, codes);
}

function sameCodes(set: ReadonlySet<string>, codes: readonly string[]): boolean {
  const incoming = new Set(codes);
  if (incoming.size !== set.size) return false;
  for (const code of incoming) if (!set.has(code)) return false;
  return true;
}

export class PermissionStore {
  private state: PermissionState = { permissions: NO_PERMISSIONS, status: 'idle', error: null };
  private inFlight: Promise<ReadonlySet<string>> | null = null;
  private followUp: Promise<ReadonlySet<string>> | null = null;
  // Moves on with every load, reset and set; an answer whose load number is behind it is stale.
  private generation = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly fetcher: PermissionFetcher) {}

  readonly getPermissionState = (): PermissionState => this.state;

  readonly subscribePermissions = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly hasPermission = (code: string): boolean => permissionSetHas(this.state.permissions, code);
  readonly hasAnyPermission = (codes: readonly string[]): boolean =>
    permissionSetHasAny(this.state.permissions, codes);
  readonly hasAllPermissions = (codes: readonly string[]): boolean =>
    permissionSetHasAll(this.state.permissions, codes);
  readonly mayCallOperation = (operation: OperationName): boolean =>
    permissionSetMayCall(this.state.permissions, operation);

  readonly loadPermissions = (force = false): Promise<ReadonlySet<string>> => {
    if (!force && this.state.status === 'ready') return Promise.resolve(this.state.permissions);
    if (this.inFlight) {
      if (!force) return this.inFlight;
      if (this.followUp) return this.followUp;
      return this.scheduleFollowUp(this.inFlight);
    }
    return this.startLoad();
  };

  readonly resetPermissions = (): void => {
    this.forgetLoads();
    this.update({ permissions: NO_PERMISSIONS, status: 'idle', error: null });
  };

  readonly setPermissions = (codes: readonly string[]): void => {
    this.forgetLoads();
    this.update({ permissions: new Set(codes), status: 'ready', error: null });
  };

  private forgetLoads(): void {
    this.generation += 1;
    this.inFlight = null;
    this.followUp = null;
  }

  private scheduleFollowUp(running: Promise<ReadonlySet<string>>): Promise<ReadonlySet<string>> {
    const generation = this.generation;
    const followUp = running
      .then(
        () => undefined,
        () => undefined,
      )
      .then(() => (this.generation === generation ? this.loadPermissions(true) : this.state.permissions))
      .finally(() => {
        if (this.followUp === followUp) this.followUp = null;
      });
    this.followUp = followUp;
    return followUp;
  }

  private startLoad(): Promise<ReadonlySet<string>> {
    const wasReady = this.state.status === 'ready';
    if (!wasReady) this.update({ ...this.state, status: 'loading', error: null });
    this.generation += 1;
    const generation = this.generation;
    const tracked = this.fetchAndApply(generation, wasReady).finally(() => {
      if (this.inFlight === tracked) this.inFlight = null;
    });
    this.inFlight = tracked;
    return tracked;
  }

  private async fetchAndApply(generation: number, wasReady: boolean): Promise<ReadonlySet<string>> {
    let codes: string[];
    try {
      codes = await this.fetcher();
    } catch (error) {
      if (this.generation !== generation) return this.state.permissions;
      if (!wasReady) {
        const message =
          error instanceof Error && error.message ? error.message : PERMISSION_LOAD_FALLBACK_MESSAGE;
        this.update({ permissions: NO_PERMISSIONS, status: 'error', error: message });
      }
      throw error;
    }
    if (this.generation !== generation) return this.state.permissions;
    const { permissions, status, error } = this.state;
    if (status === 'ready' && error === null && sameCodes(permissions, codes)) return permissions;
    this.update({ permissions: new Set(codes), status: 'ready', error: null });
    return this.state.permissions;
  }

  private update(next: PermissionState): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}

export const permissionStore = new PermissionStore(fetchPermissions);

export const {
  getPermissionState,
  subscribePermissions,
  hasPermission,
  hasAnyPermission,
  hasAllPermissions,
  mayCallOperation,
  loadPermissions,
  resetPermissions,
  setPermissions,
} = permissionStore;

export { fetchPermissions };

export interface PermissionsView extends PermissionState {
  has(code: string): boolean;
  hasAny(codes: readonly string[]): boolean;
  hasAll(codes: readonly string[]): boolean;
  mayCall(operation: OperationName): boolean;
  reload(): Promise<ReadonlySet<string>>;
}

export function usePermissionsOf(store: PermissionStore): PermissionsView {
  const state = useSyncExternalStore(
    store.subscribePermissions,
    store.getPermissionState,
    store.getPermissionState,
  );
  useEffect(() => {
    if (state.status === 'idle') store.loadPermissions().catch(() => undefined);
  }, [store, state.status]);
  return useMemo(
    () => ({
      ...state,
      has: (code: string) => permissionSetHas(state.permissions, code),
      hasAny: (codes: readonly string[]) => permissionSetHasAny(state.permissions, codes),
      hasAll: (codes: readonly string[]) => permissionSetHasAll(state.permissions, codes),
      mayCall: (operation: OperationName) => permissionSetMayCall(state.permissions, operation),
      reload: () => store.loadPermissions(true),
    }),
    [store, state],
  );
}

export function usePermissions(): PermissionsView {
  return usePermissionsOf(permissionStore);
}
