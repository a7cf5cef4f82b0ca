// The to-do cards of the home page, in display order.
import { BadgeCheck, Clock3, Coins, Send, ShoppingCart, TriangleAlert, type LucideIcon } from 'lucide-react';

export interface HomeTodoCard {
  key: string;
  label: string;
  description: string;
  path: string;
  icon: LucideIcon;
}

export const homeTodoCards: readonly HomeTodoCard[] = [
  {
    key: 'pendingQuotes',
    label: '待报价',
    description: '等待首次报价或重新报价',
    path: '/order-operations/quotes',
    icon: Coins,
  },
  {
    key: 'pendingDispatch',
    label: '待派单',
    description: '尚未确定接单打手',
    path: '/order-operations/orders/views/pending',
    icon: Send,
  },
  {
    key: 'progressRisks',
    label: '进度风险',
    description: '可能影响履约的异常进度',
    path: '/order-operations/orders/views/anomalies',
    icon: TriangleAlert,
  },
  {
    key: 'pendingCompletions',
    label: '待验收',
    description: '等待客服完成验收',
    path: '/order-operations/customer-acceptance',
    icon: BadgeCheck,
  },
  {
    key: 'activeAfterSales',
    label: '进行中售后',
    description: '调查、退款方案或审核待处理',
    path: '/order-operations/after-sales',
    icon: ShoppingCart,
  },
  {
    key: 'frozenServiceProviderSettlements',
    label: '冻结劳务结算',
    description: '处于售后冻结期的打手劳务',
    path: '/finance-operations/settlements',
    icon: Clock3,
  },
  {
    key: 'frozenReferralCommissions',
    label: '冻结推荐佣金',
    description: '处于售后冻结期的推荐佣金',
    path: '/finance-operations/settlements',
    icon: Coins,
  },
  {
    key: 'deadOutboxEvents',
    label: '投递失败事件',
    description: '需要人工判断是否重试',
    path: '/system-management/operations',
    icon: TriangleAlert,
  },
];

/** The cards whose key the reply carries, in table order, with empty counts shown as 0. */
export function visibleTodoCards(todos: Partial<Record<string, number | null>>) {
  return homeTodoCards
    .filter((card) => Object.prototype.hasOwnProperty.call(todos, card.key))
    .map((card) => ({ card, count: todos[card.key] ?? 0 }));
}
