// The home page's two calls: the operator's to-do counts and the server's liveness probe.
import { adminRequest, isAbort } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';

export interface DashboardTodos {
  /** Card key to count; a key the server leaves out hides its card. */
  todos: Partial<Record<string, number | null>>;
  generatedAt?: string;
}

export async function fetchDashboardTodos(signal?: AbortSignal): Promise<DashboardTodos> {
  const envelope = await adminRequest<ApiEnvelope<DashboardTodos>>('/esports/v1/dashboard/todos', {
    encryption: 'auto',
    operationId: operationIds.dashboardTodos,
    signal,
  });
  return envelope.data;
}

/**
 * True when the server answers; false when it does not. A failure is an answer here, not an
 * error: the probe repeats every 30 s and must not raise the global error toast each time.
 */
export async function checkHealth(signal?: AbortSignal): Promise<boolean> {
  try {
    await adminRequest('/_health', {
      auth: false,
      retryOnUnauthorized: false,
      operationId: operationIds.strapiHealth,
      signal,
    });
    return true;
  } catch (error) {
    if (isAbort(error)) throw error;
    return false;
  }
}
