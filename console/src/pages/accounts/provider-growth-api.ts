// A provider's statistics and growth ledger: reads, the manual adjustment, and the
// recalculation with its preview. Every command carries a new idempotency key.
import { adminRequest } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { accountCommand as command } from './owner-accounts-api';
import {
  normalizeGrowthPage,
  type GrowthLedgerPage,
  type GrowthRebuildPreview,
  type ProviderGameDomain,
  type ProviderStatistics,
  type StatisticsQuery,
} from './provider-growth-model';
import { serviceProvidersGet } from './service-providers-api';
import type { ServiceProviderDetail } from './service-providers-model';

export const GROWTH_PAGE_SIZE = 20;

export const providerGrowthKeys = {
  statistics: (id: string, query: StatisticsQuery) => ['service-provider-statistics', id, query] as const,
  ledger: (id: string, page: number) => ['service-provider-growth-events', id, page] as const,
  /** Every page of one provider's ledger. */
  ledgerAll: (id: string) => ['service-provider-growth-events', id] as const,
  rebuildPreview: (id: string) => ['service-provider-growth-rebuild-preview', id] as const,
};

/** The detail as the performance dialog reads it: the games it may be filtered by. */
export type ProviderDetailWithGames = ServiceProviderDetail & { gameDomains?: ProviderGameDomain[] };

const providerPath = (id: string) => `/esports/v1/service-providers/${encodeURIComponent(id)}`;

export async function serviceProviderStatistics(
  id: string,
  query: StatisticsQuery,
  signal?: AbortSignal,
): Promise<ProviderStatistics> {
  const envelope = await adminRequest<ApiEnvelope<ProviderStatistics>>(`${providerPath(id)}/statistics`, {
    operationId: operationIds.serviceProviderStatistics,
    query: { ...query },
    signal,
  });
  return envelope.data;
}

export async function serviceProviderGrowthEvents(
  id: string,
  page: number,
  signal?: AbortSignal,
): Promise<GrowthLedgerPage> {
  const envelope = await adminRequest<{ data?: unknown; meta?: unknown }>(
    `${providerPath(id)}/growth-events`,
    {
      operationId: operationIds.serviceProviderGrowthEvents,
      query: { page, pageSize: GROWTH_PAGE_SIZE },
      signal,
    },
  );
  return normalizeGrowthPage(envelope);
}

export function serviceProviderGrowthAdjustments(
  id: string,
  body: { points: number; expectedProfileVersion: number; reason: string },
): Promise<{ points: number; balanceAfter: number }> {
  return command(`${providerPath(id)}/growth-adjustments`, operationIds.serviceProviderGrowthAdjustments, {
    ...body,
    reason: body.reason.trim(),
  });
}

/** The fresh profile version first, so the recalculation is bound to what was previewed. */
export async function loadGrowthRebuildPreview(
  id: string,
  signal?: AbortSignal,
): Promise<GrowthRebuildPreview> {
  const detail = await serviceProvidersGet(id, signal);
  const envelope = await adminRequest<ApiEnvelope<Omit<GrowthRebuildPreview, 'profileVersion'>>>(
    `${providerPath(id)}/growth-rebuild/preview`,
    { operationId: operationIds.serviceProviderGrowthRebuildPreview, signal },
  );
  return { ...envelope.data, profileVersion: detail.profileVersion };
}

export function serviceProviderGrowthRebuild(
  id: string,
  body: { expectedProfileVersion: number; expectedConfigurationVersion: number; reason: string },
): Promise<{ currentPoints: number; targetPoints: number }> {
  return command(`${providerPath(id)}/growth-rebuild`, operationIds.serviceProviderGrowthRebuild, {
    ...body,
    reason: body.reason.trim(),
  });
}
