// The quote workbench's calls: the queue of custom orders waiting for a price, and the four
// quote commands. Every write carries a new idempotency key.
import type { AdminQuery } from '@/api/client';
import { operationIds } from '@/api/operations';
import type { OrderRecord } from './order-types';
import { list, write } from './orders-api';

const orders = '/esports/v1/orders';
const segment = encodeURIComponent;

interface PriceBody {
  ownerAmountMinor: string;
  estimatedDurationMinutes: number;
  costDeductionRateBps: number;
  description: string;
  expectedVersion: number;
}

interface VersionedReason {
  expectedVersion: number;
  reason: string;
}

export const quoteOperations = {
  quotesPending: (query: AdminQuery, signal?: AbortSignal) =>
    list<OrderRecord>('/esports/v1/quotes/pending', operationIds.quotesPending, query, signal),
  quotesSubmit: (orderId: string, body: PriceBody) =>
    write<OrderRecord>('POST', `${orders}/${segment(orderId)}/quotes`, operationIds.quotesSubmit, body),
  quotesReplace: (orderId: string, body: PriceBody & { adjustmentReason: string }) =>
    write<OrderRecord>(
      'POST',
      `${orders}/${segment(orderId)}/quotes/replace`,
      operationIds.quotesReplace,
      body,
    ),
  quotesCancel: (orderId: string, body: VersionedReason) =>
    write<OrderRecord>('POST', `${orders}/${segment(orderId)}/quote-cancel`, operationIds.quotesCancel, body),
  quotesRestore: (orderId: string, quoteId: string, body: VersionedReason) =>
    write<OrderRecord>(
      'POST',
      `${orders}/${segment(orderId)}/quotes/${segment(quoteId)}/restore`,
      operationIds.quotesRestore,
      body,
    ),
};

export const quoteQueryKeys = {
  /** Every quote query; a successful command invalidates them all. */
  all: ['quotes'] as const,
  pending: (filters: Record<string, unknown>, page: number, pageSize: number) =>
    ['quotes', 'pending', filters, page, pageSize] as const,
  context: (rowId: string | null, orderNo: string) => ['order-detail-by-number', rowId, orderNo] as const,
};
