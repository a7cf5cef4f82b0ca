// The window's request cache and its defaults for retries, freshness and the global error toast.
import { MutationCache, QueryCache, QueryClient } from '@tanstack/react-query';
import { messageBus } from '@/messages/message-bus';
import { isAbort, isApiError } from '@/api/client';

export interface AdminRequestMeta extends Record<string, unknown> {
  // The caller shows its own failure, so the global toast stays silent.
  suppressGlobalError?: boolean;
}

declare module '@tanstack/react-query' {
  interface Register {
    queryMeta: AdminRequestMeta;
    mutationMeta: AdminRequestMeta;
  }
}

export const GLOBAL_ERROR_FALLBACK_MESSAGE = '请求失败，请稍后重试';
export const QUERY_FRESH_MS = 30_000;

export function shouldRetryQuery(failureCount: number, error: unknown): boolean {
  if (isAbort(error) || (isApiError(error) && error.status >= 400 && error.status <= 499)) return false;
  return failureCount < 1;
}

export function showGlobalError(error: unknown): void {
  if (isAbort(error) || (isApiError(error) && error.status === 401)) return;
  const message = error instanceof Error && error.message ? error.message : GLOBAL_ERROR_FALLBACK_MESSAGE;
  messageBus.error(message);
}

export function createAdminQueryClient(): QueryClient {
  return new QueryClient({
    queryCache: new QueryCache({
      onError: (error, query) => {
        if (!query.meta?.suppressGlobalError) showGlobalError(error);
      },
    }),
    mutationCache: new MutationCache({
      onError: (error, _variables, _context, mutation) => {
        if (!mutation.meta?.suppressGlobalError) showGlobalError(error);
      },
    }),
    defaultOptions: {
      queries: { retry: shouldRetryQuery, refetchOnWindowFocus: false, staleTime: QUERY_FRESH_MS },
      mutations: { retry: false },
    },
  });
}

export const adminQueryClient = createAdminQueryClient();

export function clearQueryCache(): void {
  adminQueryClient.clear();
}
