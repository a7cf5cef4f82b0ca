// The service-provider calls other areas read: every provider option for the pickers.
import { adminRequest } from '@/api/client';
import type { ApiListMeta } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { normalizePagedResult, type PagedResult } from '@/lib/list-page';
import type { ServiceProviderOption } from '@/pages/orders/order-types';

export const OPTIONS_PAGE_SIZE = 100;

async function optionsPage(page: number, signal?: AbortSignal): Promise<PagedResult<ServiceProviderOption>> {
  const envelope = await adminRequest<{
    data: ServiceProviderOption[];
    meta?: ApiListMeta;
    requestId?: string;
  }>('/esports/v1/service-providers/options', {
    encryption: 'auto',
    operationId: operationIds.serviceProvidersOptions,
    query: { page, pageSize: OPTIONS_PAGE_SIZE },
    signal,
  });
  return normalizePagedResult(envelope);
}

/** Every provider option: page 1, then all further pages at once, concatenated in page order. */
export async function loadAllServiceProviderOptions(signal?: AbortSignal): Promise<ServiceProviderOption[]> {
  const first = await optionsPage(1, signal);
  const rest = await Promise.all(
    Array.from({ length: Math.max(0, first.pageCount - 1) }, (_, i) => optionsPage(i + 2, signal)),
  );
  return [first, ...rest].flatMap((page) => page.items);
}
