// The order area's views: one tab strip over all orders, the dispatch queue, the anomaly
// monitor and the reassignment requests. A tab shows only while its page runs in this build
// and the operator holds one of its permissions.
import { ORDERS_PATH } from './order-statuses';

export type OrderViewKey = 'all' | 'pending' | 'anomalies' | 'reassignment-requests';

export interface OrderView {
  key: OrderViewKey;
  label: string;
  path: string;
  permissions: readonly string[];
}

export const ORDER_VIEWS: readonly OrderView[] = [
  { key: 'all', label: '全部订单', path: ORDERS_PATH, permissions: ['order.read'] },
  {
    key: 'pending',
    label: '待派单',
    path: `${ORDERS_PATH}/views/pending`,
    permissions: ['assignment.manage'],
  },
  {
    key: 'anomalies',
    label: '异常监控',
    path: `${ORDERS_PATH}/views/anomalies`,
    permissions: ['order.monitor'],
  },
  {
    key: 'reassignment-requests',
    label: '改派请求',
    path: `${ORDERS_PATH}/views/reassignment-requests`,
    permissions: ['assignment.reassignment.manage', 'assignment.manage'],
  },
];

export const orderViewPaths: Readonly<Record<OrderViewKey, string>> = Object.fromEntries(
  ORDER_VIEWS.map((view) => [view.key, view.path]),
) as Record<OrderViewKey, string>;

export function visibleOrderViews(
  hasAny: (codes: readonly string[]) => boolean,
  runningPaths: ReadonlySet<string>,
): OrderView[] {
  return ORDER_VIEWS.filter((view) => runningPaths.has(view.path) && hasAny(view.permissions));
}

/** The first visible view, where an operator without `order.read` is sent. */
export function defaultOrderView(
  hasAny: (codes: readonly string[]) => boolean,
  runningPaths: ReadonlySet<string>,
): OrderView | undefined {
  return visibleOrderViews(hasAny, runningPaths)[0];
}
