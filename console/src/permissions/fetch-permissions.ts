// Reads the signed-in operator's permission codes from the server.
import { ApiError, adminRequest } from '@/api/client';
import { operationIds } from '@/api/operations';
import type { ApiEnvelope } from '@/api/envelope';

export async function fetchPermissions(signal?: AbortSignal): Promise<string[]> {
  const envelope = await adminRequest<ApiEnvelope<unknown>>('/esports/v1/operators/me/permissions', {
    operationId: operationIds.permissions,
    encryption: 'auto',
    signal,
  });
  return permissionCodesFrom(envelope?.data);
}

// The server answers either the list itself or an object holding it.
export function permissionCodesFrom(data: unknown): string[] {
  const list = Array.isArray(data)
    ? data
    : data !== null &&
        typeof data === 'object' &&
        Array.isArray((data as { permissions?: unknown }).permissions)
      ? (data as { permissions: unknown[] }).permissions
      : null;
  if (!list || !list.every((code) => typeof code === 'string')) {
    throw new ApiError({ status: 0, code: 'ADMIN_RESPONSE_INVALID', message: '权限数据格式无效' });
  }
  return list;
}
