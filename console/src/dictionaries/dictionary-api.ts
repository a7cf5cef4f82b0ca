// Loads business-semantics dictionaries from the server, in batches, skipping codes it does not know.
import { ApiError, adminRequest, isApiError } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { isRecord } from '@/lib/guards';
import { businessSemanticsDictionaryCodes } from './dictionary-codes';

export interface DictionaryItem {
  value: string;
  label: string;
  description?: string;
  color?: string;
  selectable: boolean;
}

export interface BusinessSemanticsDictionary {
  code: string;
  items: DictionaryItem[];
}

export type DictionaryBatchLoader = (codes: string[], signal?: AbortSignal) => Promise<unknown>;

export const DICTIONARY_BATCH_SIZE = 50;
export const DICTIONARY_FRESH_MS = 300_000;
const DICTIONARY_NOT_FOUND = 'DICTIONARY_NOT_FOUND';

export function normalizeDictionaryCodes(codes: readonly string[]): string[] {
  const unique = new Set<string>();
  for (const code of codes) {
    const normalized = code.trim().toUpperCase();
    if (normalized !== '') unique.add(normalized);
  }
  // Code-unit order, independent of the locale.
  return [...unique].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export const normalizedBusinessSemanticsCodes: readonly string[] = normalizeDictionaryCodes(
  businessSemanticsDictionaryCodes,
);

export const businessSemanticsQueryKey = ['business-semantics', normalizedBusinessSemanticsCodes] as const;

function optionalText(value: unknown): string | undefined | null {
  if (value === undefined || value === null) return undefined;
  return typeof value === 'string' ? value : null;
}

function parseItem(value: unknown): DictionaryItem | null {
  if (!isRecord(value)) return null;
  const { value: itemValue, label, selectable } = value;
  const description = optionalText(value.description);
  const color = optionalText(value.color);
  if (typeof itemValue !== 'string' || typeof label !== 'string' || typeof selectable !== 'boolean')
    return null;
  if (description === null || color === null) return null;
  const item: DictionaryItem = { value: itemValue, label, selectable };
  if (description !== undefined) item.description = description;
  if (color !== undefined) item.color = color;
  return item;
}

/** The dictionaries of a reply or a hand-over, or null when the shape is not one. */
export function parseDictionaries(value: unknown): BusinessSemanticsDictionary[] | null {
  if (!Array.isArray(value)) return null;
  const dictionaries: BusinessSemanticsDictionary[] = [];
  for (const entry of value) {
    if (!isRecord(entry) || typeof entry.code !== 'string' || !Array.isArray(entry.items)) return null;
    const items: DictionaryItem[] = [];
    for (const raw of entry.items) {
      const item = parseItem(raw);
      if (!item) return null;
      items.push(item);
    }
    dictionaries.push({ code: entry.code, items });
  }
  return dictionaries;
}

export async function fetchDictionaryBatch(codes: string[], signal?: AbortSignal): Promise<unknown> {
  const envelope = await adminRequest<ApiEnvelope<unknown>>('/admin/business-semantics/v1/dictionaries', {
    query: { codes: codes.join(',') },
    operationId: operationIds.businessSemanticsDictionaries,
    encryption: 'auto',
    signal,
  });
  return envelope?.data;
}

export function missingDictionaryCodes(error: unknown): string[] | undefined {
  if (!isApiError(error) || error.code !== DICTIONARY_NOT_FOUND || !isRecord(error.details)) return undefined;
  const { codes, code } = error.details;
  if (Array.isArray(codes)) {
    return normalizeDictionaryCodes(codes.filter((entry): entry is string => typeof entry === 'string'));
  }
  if (typeof code === 'string') return normalizeDictionaryCodes([code]);
  return undefined;
}

export async function fetchDictionaries(
  codes: readonly string[],
  signal?: AbortSignal,
  loader: DictionaryBatchLoader = fetchDictionaryBatch,
): Promise<BusinessSemanticsDictionary[]> {
  let requested = normalizeDictionaryCodes(codes);
  for (;;) {
    if (requested.length === 0) return [];
    let data: unknown;
    try {
      data = await loader(requested, signal);
    } catch (error) {
      const missing = missingDictionaryCodes(error);
      if (!missing) throw error;
      const remaining = requested.filter((code) => !missing.includes(code));
      if (remaining.length === requested.length) throw error;
      requested = remaining;
      continue;
    }
    const dictionaries = isRecord(data) ? parseDictionaries(data.dictionaries) : null;
    if (!dictionaries) {
      throw new ApiError({ status: 0, code: 'ADMIN_RESPONSE_INVALID', message: '业务字典数据格式无效' });
    }
    return dictionaries;
  }
}

export async function loadAllDictionaries(
  signal?: AbortSignal,
  loader: DictionaryBatchLoader = fetchDictionaryBatch,
): Promise<BusinessSemanticsDictionary[]> {
  const codes = normalizedBusinessSemanticsCodes;
  const batches: string[][] = [];
  for (let start = 0; start < codes.length; start += DICTIONARY_BATCH_SIZE) {
    batches.push(codes.slice(start, start + DICTIONARY_BATCH_SIZE));
  }
  const results = await Promise.all(batches.map((batch) => fetchDictionaries(batch, signal, loader)));
  return results.flat();
}

export function findDictionaryItem(
  dictionary: BusinessSemanticsDictionary | null | undefined,
  value: string | null | undefined,
): DictionaryItem | undefined {
  if (!dictionary || value === null || value === undefined || value === '') return undefined;
  return dictionary.items.find((item) => item.value === value);
}

export function dictionaryLabel(
  dictionary: BusinessSemanticsDictionary | null | undefined,
  value: string | null | undefined,
): string {
  if (value === null || value === undefined || value === '') return '';
  return findDictionaryItem(dictionary, value)?.label || value;
}

export interface DictionaryOption {
  value: string;
  label: string;
  description?: string;
  disabled: boolean;
}

export function dictionaryOptions(
  dictionary: BusinessSemanticsDictionary | null | undefined,
  values?: readonly string[],
): DictionaryOption[] {
  const chosen =
    values ?? (dictionary?.items ?? []).filter((item) => item.selectable).map((item) => item.value);
  return chosen.map((value) => {
    const item = findDictionaryItem(dictionary, value);
    const option: DictionaryOption = {
      value,
      label: item?.label || value,
      disabled: item ? !item.selectable : false,
    };
    if (item?.description !== undefined) option.description = item.description;
    return option;
  });
}
