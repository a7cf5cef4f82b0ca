// The configuration centre's calls. They ask for encryption, and the update takes a new
// idempotency key for every call, so a retry after a failure is a new command.
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import type { ConfigurationDomainCode, ConfigurationSettings } from './configuration-types';

export { configurationDomainCodes } from './configuration-types';

export interface ConfigurationDomainRecord {
  domainCode: ConfigurationDomainCode;
  name: string;
  description: string;
  schemaVersion: number;
  version: number;
  settings: ConfigurationSettings;
  updatedAtBusiness: string | null;
  updatedByNameSnapshot: string | null;
  updatedByAdminId?: number | null;
}

export interface ConfigurationChangeRequest {
  expectedVersion: number;
  reason: string;
  changes: ConfigurationSettings;
}

export interface ConfigurationHistoryItem {
  historyNo: number;
  version: number;
  schemaVersion: number;
  domainCode: string;
  updatedByNameSnapshot: string | null;
  updatedByAdminId: number | null;
  updatedAtBusiness: string | null;
  settings: ConfigurationSettings | null;
}

export interface ConfigurationHistoryPage {
  items: ConfigurationHistoryItem[];
  page: number;
  total: number;
  totalPages: number;
}

export type DependencyStatus =
  'READY' | 'NOT_READY' | 'OPTIONAL' | 'ENVIRONMENT_MANAGED' | 'CONFIG_ONLY' | 'DISABLED';

export interface ReadinessReport {
  checkedAt: string | null;
  overallReady: boolean;
  dependencies: Partial<Record<string, { status: DependencyStatus; configured?: boolean }>>;
}

export const configurationKeys = {
  domain: (code: ConfigurationDomainCode) => ['configuration-domain', code] as const,
  accessibleDomains: ['configuration-accessible-domains'] as const,
  history: (domain: ConfigurationDomainCode | null, page: number, pageSize: number) =>
    ['configuration-domain-history', domain, page, pageSize] as const,
  readiness: ['configuration-readiness'] as const,
};

const base = '/admin/configuration-center/v1';

export async function fetchConfigurationDomains(
  signal?: AbortSignal,
): Promise<{ items: ConfigurationDomainRecord[] }> {
  const envelope = await adminRequest<ApiEnvelope<{ items: ConfigurationDomainRecord[] }>>(
    `${base}/domains`,
    {
      encryption: 'required',
      operationId: operationIds.configurationGetDomains,
      signal,
    },
  );
  return envelope.data;
}

export async function fetchConfigurationDomain(
  code: ConfigurationDomainCode,
  signal?: AbortSignal,
): Promise<ConfigurationDomainRecord> {
  const envelope = await adminRequest<ApiEnvelope<ConfigurationDomainRecord>>(`${base}/domains/${code}`, {
    encryption: 'required',
    operationId: operationIds.configurationGetDomain,
    signal,
  });
  return envelope.data;
}

export async function updateConfigurationDomain(
  code: ConfigurationDomainCode,
  request: ConfigurationChangeRequest,
): Promise<ConfigurationDomainRecord> {
  const envelope = await adminRequest<ApiEnvelope<ConfigurationDomainRecord>>(`${base}/domains/${code}`, {
    method: 'PATCH',
    body: request,
    encryption: 'required',
    operationId: operationIds.configurationPatchDomain,
    idempotencyKey: newIdempotencyKey(),
  });
  return envelope.data;
}

export async function fetchConfigurationHistory(
  domain: ConfigurationDomainCode | null,
  page: number,
  pageSize: number,
  signal?: AbortSignal,
): Promise<ConfigurationHistoryPage> {
  const query = `?page=${page}&pageSize=${pageSize}`;
  const envelope = await adminRequest<ApiEnvelope<ConfigurationHistoryPage>>(
    domain ? `${base}/domains/${domain}/history${query}` : `${base}/history${query}`,
    {
      encryption: 'required',
      operationId: domain ? operationIds.configurationGetDomainHistory : operationIds.configurationGetHistory,
      signal,
    },
  );
  return envelope.data;
}

export async function fetchReadiness(signal?: AbortSignal): Promise<ReadinessReport> {
  const envelope = await adminRequest<ApiEnvelope<ReadinessReport>>(`${base}/readiness`, {
    encryption: 'required',
    operationId: operationIds.configurationGetReadiness,
    signal,
  });
  return envelope.data;
}
