// Makes the loaded dictionaries available to every widget that labels a coded value.
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import {
  DICTIONARY_FRESH_MS,
  businessSemanticsQueryKey,
  loadAllDictionaries,
  type BusinessSemanticsDictionary,
} from './dictionary-api';

export type DictionaryMap = ReadonlyMap<string, BusinessSemanticsDictionary>;

const DictionaryContext = createContext<DictionaryMap | undefined>(undefined);
const NO_DICTIONARIES: DictionaryMap = new Map();

export function useBusinessSemanticsQuery() {
  return useQuery({
    queryKey: businessSemanticsQueryKey,
    queryFn: ({ signal }) => loadAllDictionaries(signal),
    staleTime: DICTIONARY_FRESH_MS,
    // The resources gate shows this failure itself.
    meta: { suppressGlobalError: true },
  });
}

export function BusinessSemanticsProvider({ children }: { children: ReactNode }) {
  const { data } = useBusinessSemanticsQuery();
  // A failed background refresh keeps the dictionaries already loaded.
  const dictionaries = useMemo<DictionaryMap>(
    () =>
      data
        ? new Map(data.map((dictionary) => [dictionary.code.trim().toUpperCase(), dictionary]))
        : NO_DICTIONARIES,
    [data],
  );
  return <DictionaryContext.Provider value={dictionaries}>{children}</DictionaryContext.Provider>;
}

export function useDictionary(code: string): BusinessSemanticsDictionary | undefined {
  const dictionaries = useContext(DictionaryContext);
  if (!dictionaries) throw new Error('useDictionary 必须在 BusinessSemanticsProvider 内使用');
  return dictionaries.get(code.trim().toUpperCase());
}
