// The sixteen order statuses in their fixed order, their colour groups, and the rules the
// order table and the list pages share about them.

export const ORDER_STATUSES = [
  'PENDING_QUOTE',
  'PENDING_OWNER_CONFIRMATION',
  'PENDING_PAYMENT',
  'PENDING_ASSIGNMENT',
  'PENDING_SERVICE_PROVIDER_ACCEPTANCE',
  'WAITING_START',
  'IN_PROGRESS',
  'PLATFORM_REVIEW',
  'PENDING_OWNER_ACCEPTANCE',
  'ACCEPTANCE_ARBITRATION',
  'COMPLETED',
  'AFTER_SALE_PROCESSING',
  'REFUND_PENDING',
  'PARTIALLY_REFUNDED',
  'REFUNDED',
  'CLOSED',
] as const;

export type OrderStatus = (typeof ORDER_STATUSES)[number];

export function isOrderStatus(value: unknown): value is OrderStatus {
  return typeof value === 'string' && (ORDER_STATUSES as readonly string[]).includes(value);
}

export type OrderStatusTone = 'dispatch' | 'done' | 'after-sale' | 'running' | 'review' | 'neutral';

const tones: Readonly<Partial<Record<OrderStatus, OrderStatusTone>>> = {
  PENDING_ASSIGNMENT: 'dispatch',
  COMPLETED: 'done',
  AFTER_SALE_PROCESSING: 'after-sale',
  REFUND_PENDING: 'after-sale',
  PARTIALLY_REFUNDED: 'after-sale',
  REFUNDED: 'after-sale',
  IN_PROGRESS: 'running',
  WAITING_START: 'running',
  PENDING_SERVICE_PROVIDER_ACCEPTANCE: 'running',
  PLATFORM_REVIEW: 'review',
  PENDING_OWNER_ACCEPTANCE: 'review',
  ACCEPTANCE_ARBITRATION: 'review',
};

/** The badge's colour group; unknown statuses are neutral. */
export function orderStatusTone(status: string | null | undefined): OrderStatusTone {
  return isOrderStatus(status) ? (tones[status] ?? 'neutral') : 'neutral';
}

// Before dispatch no provider works on the order, so a progress value there means nothing.
const beforeWork = new Set<string>([
  'PENDING_ASSIGNMENT',
  'PENDING_QUOTE',
  'PENDING_OWNER_CONFIRMATION',
  'PENDING_PAYMENT',
]);

/** Whether the table shows a progress bar for this status and progress. */
export function showsProgressBar(status: string | null | undefined, progressPercent: unknown): boolean {
  return (
    typeof progressPercent === 'number' &&
    Number.isFinite(progressPercent) &&
    progressPercent > 0 &&
    !beforeWork.has(status ?? '')
  );
}

export const ORDERS_PATH = '/order-operations/orders';

export function orderDetailPath(documentId: string): string {
  return `${ORDERS_PATH}/${encodeURIComponent(documentId)}`;
}
