// The calls of a provider's capability, showcase and commission dialogs, and their cache keys.
// Catalogue and commission reads go through those areas' own calls.
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { catalogKeys } from '@/pages/catalog/catalog-api';
import { commissionWithdrawals } from '@/pages/finance/commission-withdrawal-api';
import type {
  CommissionRatePlan,
  ServiceProviderRateBinding,
} from '@/pages/finance/commission-withdrawal-types';
import type {
  CapabilitiesRequest,
  ProviderCapabilityDetail,
  ShowcaseBody,
  ShowcaseItem,
} from './provider-capabilities-model';
import { serviceProvidersGet } from './service-providers-api';

export const providerCapabilityKeys = {
  detail: (id: string) => ['service-provider-capability-detail', id] as const,
  serviceTypes: [...catalogKeys.serviceTypes, 'provider-capability'] as const,
  packages: [...catalogKeys.packages, 'provider-capability'] as const,
  tree: catalogKeys.tree,
  showcase: (id: string) => ['service-provider-showcase', id] as const,
  binding: (id: string) => ['service-provider-commission-binding', id] as const,
  enabledPlans: ['commission-rate-plans', 'enabled'] as const,
};

const providerPath = (id: string) => `/esports/v1/service-providers/${encodeURIComponent(id)}`;

async function send<T>(method: string, path: string, operationId: string, body: unknown): Promise<T> {
  const envelope = await adminRequest<ApiEnvelope<T>>(path, {
    method,
    operationId,
    body,
    encryption: 'auto',
    idempotencyKey: newIdempotencyKey(),
  });
  return envelope.data;
}

/** The provider detail with its capability data, under the capability dialog's own key. */
export function providerCapabilityDetail(
  id: string,
  signal?: AbortSignal,
): Promise<ProviderCapabilityDetail> {
  return serviceProvidersGet(id, signal);
}

export function serviceProviderCapabilitiesReplace(
  id: string,
  body: CapabilitiesRequest,
): Promise<ProviderCapabilityDetail> {
  return send(
    'PUT',
    `${providerPath(id)}/capabilities`,
    operationIds.serviceProviderCapabilitiesReplace,
    body,
  );
}

export async function serviceProviderShowcaseList(id: string, signal?: AbortSignal): Promise<ShowcaseItem[]> {
  const envelope = await adminRequest<ApiEnvelope<ShowcaseItem[]>>(`${providerPath(id)}/showcase`, {
    operationId: operationIds.serviceProviderShowcaseList,
    encryption: 'auto',
    signal,
  });
  return envelope.data ?? [];
}

export function serviceProviderShowcaseCreate(id: string, body: ShowcaseBody): Promise<ShowcaseItem> {
  return send('POST', `${providerPath(id)}/showcase`, operationIds.serviceProviderShowcaseCreate, body);
}

export function serviceProviderShowcaseUpdate(itemId: string, body: ShowcaseBody): Promise<ShowcaseItem> {
  return send(
    'PATCH',
    `/esports/v1/service-provider-showcase/${encodeURIComponent(itemId)}`,
    operationIds.serviceProviderShowcaseUpdate,
    body,
  );
}

/** The provider's row among the bindings matching his D number, or null. */
export async function findProviderRateBinding(
  provider: { documentId: string; serviceProviderNo: string },
  signal?: AbortSignal,
): Promise<ServiceProviderRateBinding | null> {
  const page = await commissionWithdrawals.bindings(
    { keyword: provider.serviceProviderNo, page: 1, pageSize: 100 },
    signal,
  );
  return page.items.find((row) => row.serviceProviderId === provider.documentId) ?? null;
}

export async function loadEnabledCommissionPlans(signal?: AbortSignal): Promise<CommissionRatePlan[]> {
  const page = await commissionWithdrawals.plans({ page: 1, pageSize: 100, status: 'ENABLED' }, signal);
  return page.items;
}

export const serviceProviderCommissionBindingUpdate = commissionWithdrawals.bind;
