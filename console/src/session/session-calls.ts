// The session calls that belong to no page: resume from the refresh cookie and sign out.
import { ApiError, adminRequest } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import {
  RESPONSE_INVALID_CODE,
  adminUserFrom,
  clearSession,
  getDeviceId,
  setSession,
  type AdminSession,
} from './session-store';

export async function resumeSession(signal?: AbortSignal): Promise<AdminSession> {
  const refreshed = await adminRequest<ApiEnvelope<{ token?: unknown } | null>>('/admin/access-token', {
    method: 'POST',
    auth: false,
    encryption: 'auto',
    operationId: operationIds.accessToken,
    retryOnUnauthorized: false,
    signal,
  });
  const token = refreshed?.data?.token;
  if (typeof token !== 'string' || token === '') {
    throw new ApiError({ status: 0, code: RESPONSE_INVALID_CODE, message: '登录凭据格式无效' });
  }
  // The new token goes in by hand: the store holds no session yet, and a 401 here is a failed
  // resume, not an expiry of a session this window holds.
  const me = await adminRequest<ApiEnvelope<unknown>>('/admin/users/me', {
    auth: false,
    headers: { Authorization: `Bearer ${token}` },
    operationId: operationIds.user,
    signal,
  });
  return setSession(token, adminUserFrom(me?.data));
}

export async function signOutAdmin(): Promise<void> {
  try {
    await adminRequest('/admin/logout', {
      method: 'POST',
      body: { deviceId: getDeviceId() },
      encryption: 'auto',
      operationId: operationIds.logout,
      retryOnUnauthorized: false,
    });
  } finally {
    clearSession(false);
  }
}
