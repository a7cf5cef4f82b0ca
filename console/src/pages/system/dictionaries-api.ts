// The dictionary management calls and their cache keys.
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';

export type DictionaryStatus = 'ENABLED' | 'DISABLED';
export type DictionaryItemStatus = 'DRAFT' | 'ENABLED' | 'DISABLED';

export interface DictionaryItemRecord {
  value: string;
  label: string;
  description: string | null;
  color: string | null;
  extra: Record<string, unknown>;
  sortOrder: number;
  status: DictionaryItemStatus;
  version: number;
}

export interface DictionaryDefinition {
  code: string;
  name: string;
  description: string | null;
  audiences: string[];
  status: DictionaryStatus;
  sortOrder: number;
  source: string;
  mutable: boolean;
  version: number;
  itemCount?: number;
  items?: DictionaryItemRecord[];
}

export interface DictionaryListQuery {
  keyword?: string;
  source?: string;
  status?: string;
  page: number;
  pageSize: number;
}

export interface DictionaryList {
  items: DictionaryDefinition[];
  page?: number;
  pageSize?: number;
  pageCount?: number;
  total?: number;
}

export interface DictionaryFilter {
  keyword: string;
  source: string;
  status: string;
}

export const emptyDictionaryFilter: DictionaryFilter = { keyword: '', source: 'ALL', status: 'ALL' };

export const dictionaryKeys = {
  list: (filter: DictionaryFilter, page: number, pageSize: number) =>
    ['dictionaries', filter, page, pageSize] as const,
  listFamily: ['dictionaries'] as const,
  detail: (code: string) => ['dictionary', code] as const,
  businessSemantics: ['business-semantics'] as const,
};

/** The query the list sends for an applied filter. */
export function dictionaryListQuery(
  filter: DictionaryFilter,
  page: number,
  pageSize: number,
): DictionaryListQuery {
  const query: DictionaryListQuery = { page, pageSize };
  const keyword = filter.keyword.trim();
  if (keyword !== '') query.keyword = keyword;
  if (filter.source !== 'ALL') query.source = filter.source;
  if (filter.status !== 'ALL') query.status = filter.status;
  return query;
}

const base = '/esports/v1/dictionaries';
const at = (code: string) => `${base}/${encodeURIComponent(code)}`;
const itemAt = (code: string, value: string) => `${at(code)}/items/${encodeURIComponent(value)}`;

async function write<T>(path: string, method: string, operationId: string, body: unknown): Promise<T> {
  const envelope = await adminRequest<ApiEnvelope<T>>(path, {
    method,
    body,
    encryption: 'auto',
    operationId,
    idempotencyKey: newIdempotencyKey(),
  });
  return envelope.data;
}

export const dictionaryApi = {
  async listDictionaries(query: DictionaryListQuery, signal?: AbortSignal): Promise<DictionaryList> {
    const envelope = await adminRequest<ApiEnvelope<DictionaryDefinition[]>>(base, {
      query: { ...query },
      encryption: 'auto',
      operationId: operationIds.dictionariesList,
      signal,
    });
    const meta = envelope.meta ?? {};
    return {
      items: envelope.data,
      page: meta.page,
      pageSize: meta.pageSize,
      pageCount: meta.pageCount,
      total: meta.total,
    };
  },
  async getDictionary(code: string, signal?: AbortSignal): Promise<DictionaryDefinition> {
    const envelope = await adminRequest<ApiEnvelope<DictionaryDefinition>>(at(code), {
      encryption: 'auto',
      operationId: operationIds.dictionariesGet,
      signal,
    });
    return envelope.data;
  },
  createDictionary: (body: {
    code: string;
    name: string;
    description: string | null;
    audiences: string[];
    sortOrder: number;
    reason: string;
  }) => write<DictionaryDefinition>(base, 'POST', operationIds.dictionariesCreate, body),
  updateDictionary: (
    code: string,
    body: {
      name: string;
      description: string | null;
      audiences: string[];
      status: DictionaryStatus;
      sortOrder: number;
      expectedVersion: number;
      reason: string;
    },
  ) => write<DictionaryDefinition>(at(code), 'PATCH', operationIds.dictionariesUpdate, body),
  createDictionaryItem: (code: string, body: Record<string, unknown>) =>
    write<DictionaryDefinition>(`${at(code)}/items`, 'POST', operationIds.dictionariesCreateItem, body),
  updateDictionaryItem: (code: string, value: string, body: Record<string, unknown>) =>
    write<DictionaryItemRecord>(itemAt(code, value), 'PATCH', operationIds.dictionariesUpdateItem, body),
  setDictionaryItemStatus: (
    code: string,
    value: string,
    body: { status: DictionaryItemStatus; expectedVersion: number; reason: string },
  ) =>
    write<DictionaryItemRecord>(
      `${itemAt(code, value)}/status`,
      'POST',
      operationIds.dictionariesUpdateItemStatus,
      body,
    ),
  reorderDictionaryItems: (
    code: string,
    body: { items: { value: string; sortOrder: number }[]; expectedVersion: number; reason: string },
  ) =>
    write<DictionaryDefinition>(
      `${at(code)}/items/reorder`,
      'POST',
      operationIds.dictionariesReorderItems,
      body,
    ),
};
