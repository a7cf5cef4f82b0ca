// The `serviceProviders` module: the list, the options every page picks providers from, the
// profile and the account commands. Every command carries a new idempotency key.
import { useQueryClient } from '@tanstack/react-query';
import { adminRequest } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { normalizePagedResult, type PagedEnvelope, type PagedResult } from '@/lib/list-page';
import { accountCommand as command } from './owner-accounts-api';
import {
  profileRequest,
  type ProviderListQuery,
  type ServiceProviderAccount,
  type ServiceProviderDetail,
  type ServiceProviderOption,
  type ServiceProviderProfileInput,
} from './service-providers-model';

export interface ProviderTemporaryPassword {
  username: string;
  temporaryPassword: string;
}

export const serviceProvidersKeys = {
  list: (query: ProviderListQuery) => ['service-provider-accounts', query] as const,
  listAll: ['service-provider-accounts'] as const,
  detail: (id: string) => ['service-provider-account', id] as const,
};

const providerPath = (id: string) => `/esports/v1/service-providers/${encodeURIComponent(id)}`;

export async function serviceProvidersList(
  query: ProviderListQuery,
  signal?: AbortSignal,
): Promise<PagedResult<ServiceProviderAccount>> {
  const envelope = await adminRequest<PagedEnvelope<ServiceProviderAccount>>(
    '/esports/v1/service-providers',
    {
      operationId: operationIds.serviceProvidersList,
      query: { ...query },
      signal,
    },
  );
  return normalizePagedResult(envelope);
}

export async function serviceProvidersOptions(
  page: number,
  pageSize: number,
  signal?: AbortSignal,
): Promise<PagedResult<ServiceProviderOption>> {
  const envelope = await adminRequest<PagedEnvelope<ServiceProviderOption>>(
    '/esports/v1/service-providers/options',
    { operationId: operationIds.serviceProvidersOptions, query: { page, pageSize }, signal },
  );
  return normalizePagedResult(envelope);
}

/** Page 1 of 100, then every further page at once, all items in page order. */
export async function loadAllServiceProviderOptions(signal?: AbortSignal): Promise<ServiceProviderOption[]> {
  const first = await serviceProvidersOptions(1, 100, signal);
  const rest = await Promise.all(
    Array.from({ length: Math.max(0, first.pageCount - 1) }, (_, i) =>
      serviceProvidersOptions(i + 2, 100, signal),
    ),
  );
  return [first, ...rest].flatMap((page) => page.items);
}

export async function serviceProvidersGet(id: string, signal?: AbortSignal): Promise<ServiceProviderDetail> {
  const envelope = await adminRequest<ApiEnvelope<ServiceProviderDetail>>(providerPath(id), {
    operationId: operationIds.serviceProvidersGet,
    signal,
  });
  return envelope.data;
}

export function serviceProvidersCreate(
  username: string,
  profile: ServiceProviderProfileInput,
): Promise<ProviderTemporaryPassword> {
  return command('/esports/v1/service-providers', operationIds.serviceProvidersCreate, {
    username: username.trim(),
    ...profileRequest(profile),
  });
}

export function serviceProvidersUpdate(
  id: string,
  expectedProfileVersion: number,
  profile: ServiceProviderProfileInput,
): Promise<ServiceProviderDetail> {
  return command(
    providerPath(id),
    operationIds.serviceProvidersUpdate,
    { expectedProfileVersion, ...profileRequest(profile) },
    'PATCH',
  );
}

export function serviceProvidersResetPassword(
  id: string,
  reason: string,
): Promise<ProviderTemporaryPassword> {
  return command(`${providerPath(id)}/reset-password`, operationIds.serviceProvidersResetPassword, {
    reason: reason.trim(),
  });
}

export function serviceProvidersUpdateAccountStatus(
  id: string,
  body: { blocked: boolean; expectedProfileVersion: number; reason: string },
): Promise<ServiceProviderDetail> {
  return command(`${providerPath(id)}/account-status`, operationIds.serviceProvidersUpdateAccountStatus, {
    ...body,
    reason: body.reason.trim(),
  });
}

/** Every change to a provider refreshes the page's card list. */
export function useInvalidateProviderList() {
  const queryClient = useQueryClient();
  return () => void queryClient.invalidateQueries({ queryKey: serviceProvidersKeys.listAll });
}
