// Who is signed in in this window, with which access token, and this installation's device id.
import { useSyncExternalStore } from 'react';
import { ApiError, adminRequest } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import type { AdminSessionPort } from '@/api/session-port';
import { isUuidV4 } from '@/lib/guards';

export interface AdminRole {
  code: string;
  [field: string]: unknown;
}

export interface AdminUser {
  id: number | string;
  email?: string | null;
  firstname?: string | null;
  lastname?: string | null;
  username?: string | null;
  roles?: AdminRole[];
  [field: string]: unknown;
}

export interface AdminSession {
  token: string;
  user: AdminUser;
}

export const SESSION_EXPIRED_EVENT = 'quvo:admin-session-expired';
export const DEVICE_ID_STORAGE_KEY = 'quvo-admin-device-id';
const SUPER_ADMIN_ROLE_CODE = 'strapi-super-admin';

type Listener = () => void;

let current: AdminSession | null = null;
const listeners = new Set<Listener>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export function subscribeSession(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function getSession(): AdminSession | null {
  return current;
}

export function getAccessToken(): string | null {
  return current?.token ?? null;
}

export function getCurrentUser(): AdminUser | null {
  return current?.user ?? null;
}

export function setSession(token: string, user: AdminUser): AdminSession {
  current = { token, user };
  notify();
  return current;
}

// The hand-over receiver stores the bundle's session object itself.
export function replaceSession(session: AdminSession): void {
  current = session;
  notify();
}

export function setAccessToken(token: string): void {
  if (!current) return;
  current = { ...current, token };
  notify();
}

export function setCurrentUser(user: AdminUser): void {
  if (!current) return;
  current = { ...current, user };
  notify();
}

export function clearSession(expired = false): void {
  current = null;
  notify();
  if (expired) window.dispatchEvent(new CustomEvent(SESSION_EXPIRED_EVENT));
}

export function isSuperAdmin(user: AdminUser | null | undefined): boolean {
  if (!user || !Array.isArray(user.roles)) return false;
  return user.roles.some((role) => role?.code === SUPER_ADMIN_ROLE_CODE);
}

export function useAdminSession(): AdminSession | null {
  return useSyncExternalStore(subscribeSession, getSession, getSession);
}

function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// Used only when local storage cannot be read or written, so the page still has a stable id.
let volatileDeviceId: string | null = null;

export function getDeviceId(): string {
  try {
    const stored = window.localStorage.getItem(DEVICE_ID_STORAGE_KEY)?.trim().toLowerCase();
    if (stored && isUuidV4(stored)) return stored;
    const created = volatileDeviceId ?? randomUuid();
    window.localStorage.setItem(DEVICE_ID_STORAGE_KEY, created);
    volatileDeviceId = created;
    return created;
  } catch {
    volatileDeviceId ??= randomUuid();
    return volatileDeviceId;
  }
}

export const RESPONSE_INVALID_CODE = 'ADMIN_RESPONSE_INVALID';

export function isAdminUser(value: unknown): value is AdminUser {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const { id, roles } = value as { id?: unknown; roles?: unknown };
  const idOk = (typeof id === 'string' && id !== '') || (typeof id === 'number' && Number.isFinite(id));
  const rolesOk =
    roles === undefined ||
    roles === null ||
    (Array.isArray(roles) &&
      roles.every(
        (role) =>
          role !== null && typeof role === 'object' && typeof (role as { code?: unknown }).code === 'string',
      ));
  return idOk && rolesOk;
}

export function adminUserFrom(data: unknown): AdminUser {
  if (!isAdminUser(data)) {
    throw new ApiError({ status: 0, code: RESPONSE_INVALID_CODE, message: '账号信息格式无效' });
  }
  return data;
}

// Lives beside the store because the API client reaches it through the session port.
export async function refreshCurrentUser(): Promise<AdminUser> {
  const envelope = await adminRequest<ApiEnvelope<unknown>>('/admin/users/me', {
    operationId: operationIds.user,
  });
  const user = adminUserFrom(envelope?.data);
  setCurrentUser(user);
  return user;
}

/** The API client's view of this store; the start-up installs it (`installSessionPort`). */
export const sessionStorePort: AdminSessionPort = {
  getAccessToken,
  replaceAccessToken: setAccessToken,
  setSession: (session) => {
    setSession(session.token, session.user as AdminUser);
  },
  clearSession: (expired) => clearSession(expired),
  refreshCurrentUser: () => refreshCurrentUser(),
};
