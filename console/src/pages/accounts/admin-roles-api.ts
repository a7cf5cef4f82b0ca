// The `adminRoles` chunk: administrator accounts, roles, the permission catalogue and the
// role templates. Only the four role writes carry an idempotency key; the account writes
// are guarded by `expectedUpdatedAt` instead.
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { normalizePagedResult, type PagedEnvelope, type PagedResult } from '@/lib/list-page';

export type AdminAccountStatus = 'PENDING' | 'EXPIRED' | 'ACTIVE' | 'DISABLED';
export type AdminRoleKind = 'SUPER_ADMIN' | 'SYSTEM_RECOMMENDED' | 'CUSTOM';

export interface AdminAccount {
  id: number;
  email: string;
  firstname: string;
  lastname: string | null;
  status: AdminAccountStatus;
  isActive: boolean;
  registrationCompleted: boolean;
  invitationExpiresAt: string | null;
  roles: { id: number; name: string }[];
  updatedAt: string | null;
}

export interface AdminInvitationIssue {
  registrationToken: string;
  invitationExpiresAt: string;
  account: AdminAccount;
}

export interface AdminRole {
  id: number;
  code: string;
  name: string;
  description: string | null;
  kind: AdminRoleKind;
  permissionKeys: string[];
  recommendedRoleCodes?: string[];
  usersCount: number;
  editable: boolean;
  deletable: boolean;
  updatedAt: string | null;
}

export interface PermissionCatalogEntry {
  key: string;
  name: string;
  description: string;
  group: string;
  available: boolean;
}

export interface RoleTemplate {
  code: string;
  name: string;
  description: string | null;
  permissions: PermissionCatalogEntry[];
}

/** The applied filters, already normalised: empty and "ALL" ones are absent. */
export interface AdminAccountFilters {
  search?: string;
  status?: string;
  roleId?: string;
}

export const adminRolesKeys = {
  accounts: (filters: AdminAccountFilters, page: number, pageSize: number) =>
    ['admin-accounts', filters, page, pageSize] as const,
  accountsAll: ['admin-accounts'] as const,
  roles: ['admin-roles'] as const,
  managedRoles: ['managed-admin-roles'] as const,
  managedRole: (id: number) => ['managed-admin-role', id] as const,
  catalog: ['admin-permission-catalog'] as const,
  templates: ['recommended-admin-roles'] as const,
};

const accountPath = (id: number) => `/esports/v1/rbac/admin-users/${encodeURIComponent(String(id))}`;
const rolePath = (id: number) => `/esports/v1/rbac/roles/${encodeURIComponent(String(id))}`;

export async function listAdminAccounts(
  filters: AdminAccountFilters,
  page: number,
  pageSize: number,
  signal?: AbortSignal,
): Promise<PagedResult<AdminAccount>> {
  const envelope = await adminRequest<PagedEnvelope<AdminAccount>>('/esports/v1/rbac/admin-users', {
    operationId: operationIds.rbacGetAdminAccounts,
    query: {
      page,
      pageSize,
      search: filters.search,
      status: filters.status,
      roleId: filters.roleId,
    },
    signal,
  });
  return normalizePagedResult(envelope);
}

export interface AdminInvitationInput {
  email: string;
  firstname: string;
  lastname: string | null;
  roleIds: number[];
  reason: string;
}

export async function createAdminInvitation(input: AdminInvitationInput): Promise<AdminInvitationIssue> {
  const envelope = await adminRequest<ApiEnvelope<AdminInvitationIssue>>('/esports/v1/rbac/admin-users', {
    method: 'POST',
    operationId: operationIds.rbacCreateAdminAccount,
    body: input,
  });
  return envelope.data;
}

export type AdminAccountUpdate =
  | { email: string; firstname: string; lastname: string | null; expectedUpdatedAt: string; reason: string }
  | { isActive: boolean; expectedUpdatedAt: string; reason: string };

export async function updateAdminAccount(id: number, body: AdminAccountUpdate): Promise<AdminAccount> {
  const envelope = await adminRequest<ApiEnvelope<AdminAccount>>(accountPath(id), {
    method: 'PATCH',
    operationId: operationIds.rbacUpdateAdminAccount,
    body,
  });
  return envelope.data;
}

export async function replaceAdminUserRoles(
  id: number,
  body: { roleIds: number[]; expectedUpdatedAt: string; reason: string },
): Promise<AdminAccount> {
  const envelope = await adminRequest<ApiEnvelope<AdminAccount>>(`${accountPath(id)}/roles`, {
    method: 'PUT',
    operationId: operationIds.rbacReplaceAdminUserRoles,
    idempotencyKey: newIdempotencyKey(),
    body,
  });
  return envelope.data;
}

export interface VersionedReason {
  expectedUpdatedAt: string;
  reason: string;
}

export async function reissueAdminInvitation(
  id: number,
  body: VersionedReason,
): Promise<AdminInvitationIssue> {
  const envelope = await adminRequest<ApiEnvelope<AdminInvitationIssue>>(`${accountPath(id)}/invitation`, {
    method: 'POST',
    operationId: operationIds.rbacIssueAdminInvitation,
    body,
  });
  return envelope.data;
}

export async function revokeAdminInvitation(id: number, body: VersionedReason): Promise<AdminAccount> {
  const envelope = await adminRequest<ApiEnvelope<AdminAccount>>(`${accountPath(id)}/invitation`, {
    method: 'DELETE',
    operationId: operationIds.rbacRevokeAdminInvitation,
    body,
  });
  return envelope.data;
}

export async function resetAdminPassword(
  id: number,
  body: VersionedReason & { password: string },
): Promise<AdminAccount> {
  const envelope = await adminRequest<ApiEnvelope<AdminAccount>>(`${accountPath(id)}/reset-password`, {
    method: 'POST',
    operationId: operationIds.rbacResetAdminPassword,
    body,
  });
  return envelope.data;
}

export async function listAdminRoles(signal?: AbortSignal): Promise<AdminRole[]> {
  const envelope = await adminRequest<ApiEnvelope<{ roles: AdminRole[] }>>('/esports/v1/rbac/roles', {
    operationId: operationIds.rbacGetRoles,
    signal,
  });
  return envelope.data.roles;
}

export async function getAdminRole(id: number, signal?: AbortSignal): Promise<AdminRole> {
  const envelope = await adminRequest<ApiEnvelope<AdminRole>>(rolePath(id), {
    operationId: operationIds.rbacGetRole,
    signal,
  });
  return envelope.data;
}

export interface AdminRoleInput {
  name: string;
  description: string | null;
  recommendedRoleCodes: string[];
  permissionKeys: string[];
  reason: string;
}

export async function createAdminRole(input: AdminRoleInput): Promise<AdminRole> {
  const envelope = await adminRequest<ApiEnvelope<AdminRole>>('/esports/v1/rbac/roles', {
    method: 'POST',
    operationId: operationIds.rbacCreateRole,
    idempotencyKey: newIdempotencyKey(),
    body: input,
  });
  return envelope.data;
}

export async function updateAdminRole(
  id: number,
  input: AdminRoleInput & { expectedUpdatedAt: string },
): Promise<AdminRole> {
  const envelope = await adminRequest<ApiEnvelope<AdminRole>>(rolePath(id), {
    method: 'PATCH',
    operationId: operationIds.rbacUpdateRole,
    idempotencyKey: newIdempotencyKey(),
    body: input,
  });
  return envelope.data;
}

export async function deleteAdminRole(id: number, body: VersionedReason): Promise<void> {
  await adminRequest(rolePath(id), {
    method: 'DELETE',
    operationId: operationIds.rbacDeleteRole,
    idempotencyKey: newIdempotencyKey(),
    body,
  });
}

export async function getPermissionCatalog(signal?: AbortSignal): Promise<PermissionCatalogEntry[]> {
  const envelope = await adminRequest<ApiEnvelope<{ permissions: PermissionCatalogEntry[] }>>(
    '/esports/v1/rbac/permissions',
    { operationId: operationIds.rbacGetPermissionCatalog, signal },
  );
  return envelope.data.permissions;
}

export async function listRoleTemplates(signal?: AbortSignal): Promise<RoleTemplate[]> {
  const envelope = await adminRequest<ApiEnvelope<{ roles: RoleTemplate[] }>>(
    '/esports/v1/rbac/recommended-roles',
    {
      operationId: operationIds.rbacGetRecommendedRoles,
      signal,
    },
  );
  return envelope.data.roles;
}
