// The `referrals` module: programmes, relations and first-order commissions. Every command
// carries a new idempotency key; every query lies under the "referrals" family.
import { adminRequest, newIdempotencyKey, type AdminQuery } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds, type OperationName } from '@/api/operations';
import {
  normalizePagedResult,
  type FilterRecord,
  type PagedEnvelope,
  type PagedResult,
} from '@/lib/list-page';
import { serviceProvidersList } from '@/pages/accounts/service-providers-api';
import type { ReferralCommission } from './settlements-types';

export interface ReferralProgram {
  documentId: string;
  code: string;
  programNo?: string | null;
  subjectType: string;
  subjectName: string;
  serviceProvider?: {
    documentId: string;
    displayName?: string | null;
    serviceProviderNo?: string | null;
  } | null;
  rateBps: number;
  status: string;
  effectiveFrom?: string | null;
  effectiveTo?: string | null;
}

export interface ReferralRelation {
  documentId: string;
  owner?: { ownerNo?: string | null } | null;
  referralProgram?: { documentId: string; subjectName?: string | null } | null;
  codeSnapshot: string;
  rateBpsSnapshot: number;
  status: string;
  firstOrderState?: string | null;
  establishedAt?: string | null;
}

export interface ProgramWrite {
  subjectName: string;
  rateBps: number;
  effectiveFrom: string | null;
  effectiveTo: string | null;
}

export interface ProgramCreate extends ProgramWrite {
  subjectType: string;
  serviceProviderId: string | null;
  status: 'ENABLED' | 'DISABLED';
}

export interface ProviderCandidate {
  documentId: string;
  displayName: string;
  serviceProviderNo: string;
}

export interface CommissionExportQuery {
  programId?: string;
  ownerNo?: string;
  status?: string;
  from?: string;
  to?: string;
}

const BASE = '/esports/v1';
const segment = encodeURIComponent;
const CANDIDATE_PAGE = 100;

export const referralKeys = {
  all: ['referrals'] as const,
  programs: (filters: FilterRecord, page: number, pageSize: number) =>
    ['referrals', 'programs', filters.keyword ?? '', filters.status ?? '', page, pageSize] as const,
  enabledPrograms: ['referrals', 'programs', 'enabled-options'] as const,
  providerOptions: ['referrals', 'service-provider-options'] as const,
  relations: (filters: FilterRecord, page: number, pageSize: number) =>
    ['referrals', 'relations', filters.ownerNo ?? '', filters.status ?? '', page, pageSize] as const,
  commissions: (filters: FilterRecord, page: number, pageSize: number) =>
    ['referrals', 'commissions', filters, page, pageSize] as const,
};

async function list<T>(
  path: string,
  operation: OperationName,
  query: FilterRecord,
  signal?: AbortSignal,
): Promise<PagedResult<T>> {
  const envelope = await adminRequest<PagedEnvelope<T>>(`${BASE}${path}`, {
    encryption: 'auto',
    operationId: operationIds[operation],
    query: query as AdminQuery,
    signal,
  });
  return normalizePagedResult(envelope);
}

async function command<T>(method: 'POST' | 'PATCH', path: string, operation: OperationName, body: unknown) {
  const envelope = await adminRequest<ApiEnvelope<T>>(`${BASE}${path}`, {
    method,
    body,
    encryption: 'auto',
    operationId: operationIds[operation],
    idempotencyKey: newIdempotencyKey(),
  });
  return envelope.data;
}

/** Every page of a list, one after another, all items in page order. */
export async function readEveryPage<T>(readPage: (page: number) => Promise<PagedResult<T>>): Promise<T[]> {
  const items: T[] = [];
  for (let page = 1; ; page += 1) {
    const result = await readPage(page);
    items.push(...result.items);
    if (page >= result.pageCount || result.items.length === 0) return items;
  }
}

export const referrals = {
  programs: (query: FilterRecord, signal?: AbortSignal) =>
    list<ReferralProgram>('/referral-programs', 'referralProgramsList', query, signal),
  createProgram: (body: ProgramCreate) =>
    command<ReferralProgram>('POST', '/referral-programs', 'referralProgramsCreate', body),
  updateProgram: (id: string, body: ProgramWrite) =>
    command<ReferralProgram>('PATCH', `/referral-programs/${segment(id)}`, 'referralProgramsUpdate', body),
  setProgramStatus: (id: string, body: { status: string; reason: string }) =>
    command<ReferralProgram>(
      'POST',
      `/referral-programs/${segment(id)}/status`,
      'referralProgramsStatus',
      body,
    ),
  relations: (query: FilterRecord, signal?: AbortSignal) =>
    list<ReferralRelation>('/referral-relations', 'referralRelationsList', query, signal),
  correctRelation: (id: string, body: { newReferralProgramId: string; reason: string }) =>
    command<ReferralRelation>(
      'POST',
      `/referral-relations/${segment(id)}/correct`,
      'referralRelationsCorrect',
      body,
    ),
  commissions: (query: FilterRecord, signal?: AbortSignal) =>
    list<ReferralCommission>('/referral-commissions', 'referralCommissionsList', query, signal),
  exportCommissions: (query: CommissionExportQuery) =>
    adminRequest<Blob>(`${BASE}/referral-commissions/export`, {
      encryption: 'auto',
      operationId: operationIds.referralCommissionsExport,
      query: query as unknown as AdminQuery,
      responseType: 'blob',
    }),
  /** Every enabled programme, for the correction's choice. */
  enabledPrograms: (signal?: AbortSignal) =>
    readEveryPage((page) =>
      referrals.programs({ status: 'ENABLED', page, pageSize: CANDIDATE_PAGE }, signal),
    ),
  /** Every unblocked provider, for a new provider subject. */
  providerCandidates: async (signal?: AbortSignal): Promise<ProviderCandidate[]> => {
    const accounts = await readEveryPage((page) =>
      serviceProvidersList({ blocked: false, page, pageSize: CANDIDATE_PAGE }, signal),
    );
    return accounts.map(({ documentId, displayName, serviceProviderNo }) => ({
      documentId,
      displayName,
      serviceProviderNo,
    }));
  },
};
