// The `ownerAccounts` module: owners, their statistics and wallet, the account commands, the
// avatar upload, and the D-number change of service providers. Every command carries a new
// idempotency key; commands that need the operator's own password take it as
// `currentAdminPassword` and send it as `adminPassword`.
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { normalizePagedResult, type PagedEnvelope, type PagedResult } from '@/lib/list-page';
import {
  normalizeOwnerDetail,
  type OwnerAccount,
  type OwnerDetailReply,
  type OwnerListQuery,
} from './owner-accounts-model';

export interface OwnerOrderStats {
  total: number;
  active: number;
  byStage: { stage: string; count: number }[];
  byStatus: Record<string, number>;
  asOf: string;
}

export interface OwnerWallet {
  walletStatus: string;
  accountId: string | null;
  accountNo: string | null;
  availableAmount: string | null;
  frozenAmount: string | null;
  totalAmount: string | null;
  asOf: string;
}

export interface TemporaryPasswordReply {
  username: string;
  temporaryPassword: string;
  expiresAt: string;
}

export const ownerAccountsKeys = {
  list: (query: OwnerListQuery) => ['owner-accounts', query] as const,
  listAll: ['owner-accounts'] as const,
  detail: (id: string) => ['owner-account', id] as const,
  stats: (id: string) => ['owner-account', id, 'order-stats'] as const,
  wallet: (id: string) => ['owner-account', id, 'wallet'] as const,
};

const ownerPath = (id: string) => `/esports/v1/owners/${encodeURIComponent(id)}`;

export async function ownerAccountsList(
  query: OwnerListQuery,
  signal?: AbortSignal,
): Promise<PagedResult<OwnerAccount>> {
  const envelope = await adminRequest<PagedEnvelope<OwnerAccount>>('/esports/v1/owners', {
    operationId: operationIds.ownerAccountsList,
    query: { ...query },
    signal,
  });
  return normalizePagedResult(envelope);
}

export async function ownerAccountsGet(id: string, signal?: AbortSignal): Promise<OwnerAccount> {
  const envelope = await adminRequest<ApiEnvelope<OwnerDetailReply>>(ownerPath(id), {
    operationId: operationIds.ownerAccountsGet,
    signal,
  });
  return normalizeOwnerDetail(envelope.data);
}

/** An account command: its body with a new idempotency key; the reply's `data`. */
export async function accountCommand<T>(
  path: string,
  operationId: string,
  body: unknown,
  method = 'POST',
): Promise<T> {
  const envelope = await adminRequest<ApiEnvelope<T>>(path, {
    method,
    operationId,
    idempotencyKey: newIdempotencyKey(),
    body,
  });
  return envelope.data;
}

interface Versioned {
  expectedProfileVersion: number;
  reason: string;
}

export async function ownerAccountsUpdate(
  id: string,
  body: Versioned & { nickname: string; avatarFileId?: string | null },
): Promise<OwnerAccount> {
  const reply = await accountCommand<OwnerDetailReply>(
    ownerPath(id),
    operationIds.ownerAccountsUpdate,
    body,
    'PATCH',
  );
  return normalizeOwnerDetail(reply);
}

export async function ownerAccountsUpdateStatus(
  id: string,
  body: Versioned & { blocked: boolean },
): Promise<OwnerAccount> {
  const reply = await accountCommand<OwnerDetailReply>(
    `${ownerPath(id)}/account-status`,
    operationIds.ownerAccountsUpdateStatus,
    body,
  );
  return normalizeOwnerDetail(reply);
}

export async function ownerAccountsRevokeSessions(id: string, body: Versioned): Promise<void> {
  await accountCommand(`${ownerPath(id)}/sessions/revoke`, operationIds.ownerAccountsRevokeSessions, body);
}

export function ownerAccountsResetPassword(
  id: string,
  { currentAdminPassword, ...rest }: Versioned & { currentAdminPassword: string },
): Promise<TemporaryPasswordReply> {
  return accountCommand(`${ownerPath(id)}/reset-password`, operationIds.ownerAccountsResetPassword, {
    ...rest,
    adminPassword: currentAdminPassword,
  });
}

export async function ownerAccountsChangeBusinessNo(
  id: string,
  { currentAdminPassword, ...rest }: Versioned & { businessNo: string; currentAdminPassword: string },
): Promise<void> {
  await accountCommand(`${ownerPath(id)}/business-no`, operationIds.ownerAccountsChangeBusinessNo, {
    ...rest,
    adminPassword: currentAdminPassword,
  });
}

export async function ownerAccountsOrderStats(id: string, signal?: AbortSignal): Promise<OwnerOrderStats> {
  const envelope = await adminRequest<ApiEnvelope<OwnerOrderStats>>(`${ownerPath(id)}/order-stats`, {
    operationId: operationIds.ownerAccountsOrderStats,
    signal,
  });
  return envelope.data;
}

export async function ownerAccountsWallet(id: string, signal?: AbortSignal): Promise<OwnerWallet> {
  const envelope = await adminRequest<ApiEnvelope<OwnerWallet>>(`${ownerPath(id)}/wallet`, {
    operationId: operationIds.ownerAccountsWallet,
    signal,
  });
  return envelope.data;
}

export async function ownerProfileImageUpload(file: File): Promise<{ documentId: string }> {
  const form = new FormData();
  form.append('purpose', 'PROFILE_AVATAR');
  form.append('file', file, file.name);
  const envelope = await adminRequest<ApiEnvelope<{ documentId: string }>>(
    '/esports/v1/files/owner-profile-images',
    {
      method: 'POST',
      operationId: operationIds.ownerProfileImageUpload,
      idempotencyKey: newIdempotencyKey(),
      body: form,
    },
  );
  return envelope.data;
}

export async function serviceProvidersChangeBusinessNo(
  id: string,
  {
    currentAdminPassword,
    ...rest
  }: { businessNo: string; expectedProfileVersion: number; reason: string; currentAdminPassword: string },
): Promise<void> {
  await accountCommand(
    `/esports/v1/service-providers/${encodeURIComponent(id)}/business-no`,
    operationIds.serviceProvidersChangeBusinessNo,
    { ...rest, adminPassword: currentAdminPassword },
  );
}
