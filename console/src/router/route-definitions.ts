// The full table of the admin window's pages as data: paths, permissions, redirects,
// menu placement, breadcrumbs and jump-list entries. Pages are named, not imported, so
// the table can list pages that are not built yet; route-table.ts keeps the running subset.
import {
  Activity,
  ArrowLeftRight,
  Bell,
  BookOpenCheck,
  ClipboardCheck,
  ClipboardList,
  FileClock,
  GitBranch,
  HandCoins,
  HeartHandshake,
  House,
  Images,
  ListChecks,
  ListOrdered,
  LockKeyhole,
  MessagesSquare,
  Package,
  PackageOpen,
  ReceiptText,
  ScrollText,
  Settings,
  Settings2,
  ShieldCheck,
  ShieldUser,
  SlidersHorizontal,
  Star,
  Tags,
  TriangleAlert,
  UserRoundCog,
  UsersRound,
  WalletCards,
  Wrench,
  type LucideIcon,
} from 'lucide-react';

export interface PermissionRequirement {
  codes: readonly string[];
  mode?: 'all' | 'any';
  superAdminOnly?: boolean;
}

export type MenuGroupId =
  | 'catalog-management'
  | 'order-operations'
  | 'finance-operations'
  | 'permission-management'
  | 'system-management';

export type MenuParentId =
  | 'customer-acceptance'
  | 'review-management'
  | 'referral-management'
  | 'settlement-management'
  | 'payment-center'
  | 'configuration-domains'
  | 'security-configuration';

export interface MenuGroup {
  id: MenuGroupId;
  label: string;
  icon: LucideIcon;
  order: number;
}

export interface MenuParent {
  id: MenuParentId;
  groupId: MenuGroupId;
  label: string;
  icon: LucideIcon;
  order: number;
}

export interface RouteMenu {
  label: string;
  icon: LucideIcon;
  order: number;
  groupId?: MenuGroupId;
  parentId?: MenuParentId;
}

export interface RouteBreadcrumb {
  label: string;
  parentPath: string;
}

export type WindowsJumpListAction =
  | 'open-home'
  | 'search-orders'
  | 'open-communication'
  | 'open-notifications'
  | 'open-order-anomalies'
  | 'open-pending-dispatch'
  | 'open-acceptance'
  | 'open-quotes'
  | 'open-after-sales'
  | 'open-reassignment-requests'
  | 'open-withdrawals'
  | 'open-financial-approvals'
  | 'open-settlement-batches'
  | 'open-operations'
  | 'open-readiness'
  | 'open-audit-logs';

export interface RouteJumpListEntry {
  category: 'common' | 'workbench';
  id: WindowsJumpListAction;
  order: number;
  navigationIntent?: 'focus-order-search';
  permissionOverride?: PermissionRequirement;
}

/** The page modules a route may render, by component name. */
export type AdminPageName =
  | 'HomeDashboard'
  | 'GamesPage'
  | 'ServiceTypesPage'
  | 'PackagesPage'
  | 'MaterialLibraryPage'
  | 'GameAttributeWorkbenchPage'
  | 'OrdersPage'
  | 'OrderDetailPage'
  | 'PendingDispatchPage'
  | 'OrderAnomaliesPage'
  | 'ReassignmentRequestsPage'
  | 'AcceptancePendingPage'
  | 'AcceptanceArbitrationPage'
  | 'ReviewListPage'
  | 'ReviewAppealsPage'
  | 'QuoteWorkbenchPage'
  | 'AfterSalesPage'
  | 'CommunicationCenterPage'
  | 'ReferralProgramsPage'
  | 'ReferralRelationsPage'
  | 'ReferralCommissionsPage'
  | 'ProviderLaborSettlementsPage'
  | 'ReferralCommissionSettlementsPage'
  | 'SettlementBatchesPage'
  | 'FinancialApprovalsPage'
  | 'CommissionPlansPage'
  | 'CommissionBindingsPage'
  | 'WithdrawalsPage'
  | 'PaymentOrdersPage'
  | 'FundTransfersPage'
  | 'LedgerPage'
  | 'AdminAccountsPage'
  | 'OwnerAccountsPage'
  | 'ServiceProviderAccountsPage'
  | 'RolePermissionsPage'
  | 'DictionariesPage'
  | 'AuditLogsPage'
  | 'ErrorMessageCenterPage'
  | 'NotificationCenterPage'
  | 'OperationsCenterPage'
  | 'ConfigurationDomainsPage'
  | 'ConfigurationHistoryPage'
  | 'DependencyReadinessPage'
  | 'AccessibleDomainsPage'
  | 'ApiEncryptionPoliciesPage';

interface RouteDefinitionCommon {
  path: string;
  permission?: PermissionRequirement;
  menu?: RouteMenu;
  breadcrumb?: RouteBreadcrumb;
  windowsJumpList?: RouteJumpListEntry;
}

export interface PageRouteDefinition extends RouteDefinitionCommon {
  kind: 'page';
  page: AdminPageName;
}

export interface RedirectRouteDefinition extends RouteDefinitionCommon {
  kind: 'redirect';
  redirectTo: string;
}

export type AdminRouteDefinition = PageRouteDefinition | RedirectRouteDefinition;

export const menuGroups: readonly MenuGroup[] = [
  { id: 'catalog-management', label: '商品管理', icon: Package, order: 10 },
  { id: 'order-operations', label: '订单运营', icon: ClipboardList, order: 20 },
  { id: 'finance-operations', label: '财务与增长', icon: WalletCards, order: 30 },
  { id: 'permission-management', label: '权限管理', icon: ShieldUser, order: 80 },
  { id: 'system-management', label: '系统管理', icon: Settings, order: 100 },
];

export const menuParents: readonly MenuParent[] = [
  {
    id: 'customer-acceptance',
    groupId: 'order-operations',
    label: '客服验收',
    icon: ClipboardCheck,
    order: 2,
  },
  { id: 'review-management', groupId: 'order-operations', label: '评价管理', icon: Star, order: 3 },
  { id: 'referral-management', groupId: 'finance-operations', label: '分销推荐', icon: GitBranch, order: 0 },
  {
    id: 'settlement-management',
    groupId: 'finance-operations',
    label: '结算中心',
    icon: HandCoins,
    order: 1,
  },
  { id: 'payment-center', groupId: 'finance-operations', label: '支付中心', icon: WalletCards, order: 2 },
  {
    id: 'configuration-domains',
    groupId: 'system-management',
    label: '配置域',
    icon: SlidersHorizontal,
    order: 0,
  },
  {
    id: 'security-configuration',
    groupId: 'system-management',
    label: '安全配置',
    icon: ShieldCheck,
    order: 1,
  },
];

const configurationDomains = [
  'infrastructure',
  'content-risk',
  'catalog',
  'security-account',
  'referral-marketing',
  'payment-settlement',
  'file-notification',
  'order-fulfillment',
  'service-provider-review',
  'operations-governance',
  'communication-support',
] as const;

export const configurationPagePermission: PermissionRequirement = {
  mode: 'any',
  codes: configurationDomains.flatMap((domain) => [
    `configuration.${domain}.read`,
    `configuration.${domain}.manage`,
  ]),
};

const anyOf = (...codes: string[]): PermissionRequirement => ({ codes, mode: 'any' });
const allOf = (...codes: string[]): PermissionRequirement => ({ codes, mode: 'all' });
const superAdminOnly: PermissionRequirement = { codes: [], superAdminOnly: true };

const page = (
  path: string,
  pageName: AdminPageName,
  rest: Omit<RouteDefinitionCommon, 'path'> = {},
): PageRouteDefinition => ({ kind: 'page', path, page: pageName, ...rest });

const redirect = (path: string, redirectTo: string): RedirectRouteDefinition => ({
  kind: 'redirect',
  path,
  redirectTo,
});

const catalogAccess = anyOf('catalog.read', 'catalog.manage');

export const adminRouteDefinitions: readonly AdminRouteDefinition[] = [
  page('/home', 'HomeDashboard', {
    menu: { label: '首页', icon: House, order: 0 },
    windowsJumpList: { category: 'common', id: 'open-home', order: 0 },
  }),
  page('/product-management', 'GamesPage', {
    permission: catalogAccess,
    menu: { label: '游戏管理', icon: Package, order: 0, groupId: 'catalog-management' },
  }),
  page('/product-management/service-types', 'ServiceTypesPage', {
    permission: catalogAccess,
    menu: { label: '服务类型', icon: Tags, order: 1, groupId: 'catalog-management' },
  }),
  page('/product-management/packages', 'PackagesPage', {
    permission: catalogAccess,
    menu: { label: '套餐中心', icon: PackageOpen, order: 2, groupId: 'catalog-management' },
  }),
  page('/product-management/material-library', 'MaterialLibraryPage', {
    permission: anyOf('material-library.read', 'material-library.manage'),
    menu: { label: '素材中心', icon: Images, order: 3, groupId: 'catalog-management' },
  }),
  page('/product-management/games/:gameId/attributes', 'GameAttributeWorkbenchPage', {
    permission: catalogAccess,
    breadcrumb: { label: '属性结构工作台', parentPath: '/product-management' },
  }),
  page('/order-operations/orders', 'OrdersPage', {
    permission: anyOf('order.read', 'assignment.manage', 'order.monitor', 'assignment.reassignment.manage'),
    menu: { label: '订单管理', icon: ListOrdered, order: 0, groupId: 'order-operations' },
    windowsJumpList: {
      category: 'common',
      id: 'search-orders',
      order: 1,
      navigationIntent: 'focus-order-search',
      permissionOverride: { codes: ['order.read'] },
    },
  }),
  page('/order-operations/orders/:orderId', 'OrderDetailPage', {
    permission: allOf('order.read'),
    breadcrumb: { label: '订单详情', parentPath: '/order-operations/orders' },
  }),
  page('/order-operations/orders/views/pending', 'PendingDispatchPage', {
    permission: allOf('assignment.manage'),
    breadcrumb: { label: '待派单', parentPath: '/order-operations/orders' },
    windowsJumpList: { category: 'workbench', id: 'open-pending-dispatch', order: 1 },
  }),
  page('/order-operations/orders/views/anomalies', 'OrderAnomaliesPage', {
    permission: allOf('order.monitor'),
    breadcrumb: { label: '异常监控', parentPath: '/order-operations/orders' },
    windowsJumpList: { category: 'workbench', id: 'open-order-anomalies', order: 0 },
  }),
  page('/order-operations/orders/views/reassignment-requests', 'ReassignmentRequestsPage', {
    permission: anyOf('assignment.reassignment.manage', 'assignment.manage'),
    breadcrumb: { label: '改派请求', parentPath: '/order-operations/orders' },
    windowsJumpList: { category: 'workbench', id: 'open-reassignment-requests', order: 5 },
  }),
  redirect('/order-operations/dispatch-monitoring', '/order-operations/orders'),
  redirect('/order-operations/dispatch-monitoring/pending', '/order-operations/orders/views/pending'),
  redirect('/order-operations/dispatch-monitoring/anomalies', '/order-operations/orders/views/anomalies'),
  redirect(
    '/order-operations/dispatch-monitoring/reassignment-requests',
    '/order-operations/orders/views/reassignment-requests',
  ),
  page('/order-operations/customer-acceptance/pending', 'AcceptancePendingPage', {
    permission: allOf('acceptance.manage', 'order.read'),
    menu: {
      label: '待平台初验',
      icon: ClipboardCheck,
      order: 0,
      groupId: 'order-operations',
      parentId: 'customer-acceptance',
    },
    windowsJumpList: { category: 'workbench', id: 'open-acceptance', order: 2 },
  }),
  page('/order-operations/customer-acceptance/arbitration', 'AcceptanceArbitrationPage', {
    permission: allOf('acceptance.manage', 'order.read'),
    menu: {
      label: '验收仲裁',
      icon: ShieldCheck,
      order: 1,
      groupId: 'order-operations',
      parentId: 'customer-acceptance',
    },
  }),
  redirect('/order-operations/customer-acceptance', '/order-operations/customer-acceptance/pending'),
  page('/order-operations/reviews/list', 'ReviewListPage', {
    permission: allOf('review.read'),
    menu: {
      label: '评价列表',
      icon: Star,
      order: 0,
      groupId: 'order-operations',
      parentId: 'review-management',
    },
  }),
  page('/order-operations/reviews/appeals', 'ReviewAppealsPage', {
    permission: allOf('review.read'),
    menu: {
      label: '评价申诉',
      icon: FileClock,
      order: 1,
      groupId: 'order-operations',
      parentId: 'review-management',
    },
  }),
  redirect('/order-operations/reviews', '/order-operations/reviews/list'),
  page('/order-operations/quotes', 'QuoteWorkbenchPage', {
    permission: anyOf('quote.manage', 'quote.price.manage'),
    menu: { label: '报价工作台', icon: ReceiptText, order: 4, groupId: 'order-operations' },
    windowsJumpList: { category: 'workbench', id: 'open-quotes', order: 3 },
  }),
  page('/order-operations/after-sales', 'AfterSalesPage', {
    permission: anyOf(
      'after-sale.read',
      'after-sale.manage',
      'after-sale.refund-preview',
      'after-sale.refund-decision',
      'financial.dual-approve',
    ),
    menu: { label: '售后处理', icon: HeartHandshake, order: 5, groupId: 'order-operations' },
    windowsJumpList: { category: 'workbench', id: 'open-after-sales', order: 4 },
  }),
  page('/order-operations/communication-center', 'CommunicationCenterPage', {
    permission: allOf('communication-center.read'),
    menu: { label: '订单与客服沟通', icon: MessagesSquare, order: 6, groupId: 'order-operations' },
    windowsJumpList: { category: 'common', id: 'open-communication', order: 2 },
  }),
  page('/finance-operations/referrals/programs', 'ReferralProgramsPage', {
    permission: allOf('referral.read'),
    menu: {
      label: '推荐主体',
      icon: UsersRound,
      order: 0,
      groupId: 'finance-operations',
      parentId: 'referral-management',
    },
  }),
  page('/finance-operations/referrals/relations', 'ReferralRelationsPage', {
    permission: allOf('referral.read'),
    menu: {
      label: '推荐关系',
      icon: GitBranch,
      order: 1,
      groupId: 'finance-operations',
      parentId: 'referral-management',
    },
  }),
  page('/finance-operations/referrals/commissions', 'ReferralCommissionsPage', {
    permission: allOf('settlement.read'),
    menu: {
      label: '首单佣金',
      icon: HandCoins,
      order: 2,
      groupId: 'finance-operations',
      parentId: 'referral-management',
    },
  }),
  redirect('/finance-operations/referrals', '/finance-operations/referrals/programs'),
  page('/finance-operations/settlements/provider-labor', 'ProviderLaborSettlementsPage', {
    permission: allOf('settlement.read'),
    menu: {
      label: '打手劳务',
      icon: HandCoins,
      order: 0,
      groupId: 'finance-operations',
      parentId: 'settlement-management',
    },
  }),
  page('/finance-operations/settlements/referral-commissions', 'ReferralCommissionSettlementsPage', {
    permission: allOf('settlement.read'),
    menu: {
      label: '推荐佣金',
      icon: GitBranch,
      order: 1,
      groupId: 'finance-operations',
      parentId: 'settlement-management',
    },
  }),
  page('/finance-operations/settlements/batches', 'SettlementBatchesPage', {
    permission: allOf('settlement.read'),
    menu: {
      label: '结算批次',
      icon: ListOrdered,
      order: 2,
      groupId: 'finance-operations',
      parentId: 'settlement-management',
    },
    windowsJumpList: { category: 'workbench', id: 'open-settlement-batches', order: 8 },
  }),
  page('/finance-operations/settlements/financial-approvals', 'FinancialApprovalsPage', {
    permission: allOf('financial.dual-approve'),
    menu: {
      label: '财务二审',
      icon: ShieldCheck,
      order: 3,
      groupId: 'finance-operations',
      parentId: 'settlement-management',
    },
    windowsJumpList: { category: 'workbench', id: 'open-financial-approvals', order: 7 },
  }),
  redirect('/finance-operations/settlements', '/finance-operations/settlements/provider-labor'),
  page('/finance-operations/payments/commission-plans', 'CommissionPlansPage', {
    permission: allOf('commission-rate.read'),
    menu: {
      label: '佣金方案',
      icon: Settings2,
      order: 0,
      groupId: 'finance-operations',
      parentId: 'payment-center',
    },
  }),
  page('/finance-operations/payments/commission-bindings', 'CommissionBindingsPage', {
    permission: allOf('commission-rate.read'),
    menu: {
      label: '打手佣金绑定',
      icon: UserRoundCog,
      order: 1,
      groupId: 'finance-operations',
      parentId: 'payment-center',
    },
  }),
  page('/finance-operations/payments/withdrawals', 'WithdrawalsPage', {
    permission: allOf('withdrawal.read'),
    menu: {
      label: '提现审批',
      icon: ClipboardCheck,
      order: 2,
      groupId: 'finance-operations',
      parentId: 'payment-center',
    },
    windowsJumpList: { category: 'workbench', id: 'open-withdrawals', order: 6 },
  }),
  page('/finance-operations/payments/orders', 'PaymentOrdersPage', {
    permission: allOf('payment.read'),
    menu: {
      label: '支付单',
      icon: ReceiptText,
      order: 3,
      groupId: 'finance-operations',
      parentId: 'payment-center',
    },
  }),
  page('/finance-operations/payments/fund-transfers', 'FundTransfersPage', {
    permission: allOf('payment.read'),
    menu: {
      label: '资金划转',
      icon: ArrowLeftRight,
      order: 4,
      groupId: 'finance-operations',
      parentId: 'payment-center',
    },
  }),
  page('/finance-operations/payments/ledger', 'LedgerPage', {
    permission: allOf('payment.read'),
    menu: {
      label: '资金流水',
      icon: ScrollText,
      order: 5,
      groupId: 'finance-operations',
      parentId: 'payment-center',
    },
  }),
  redirect('/finance-operations/payments', '/finance-operations/payments/commission-plans'),
  page('/system-management/admin-accounts', 'AdminAccountsPage', {
    permission: superAdminOnly,
    menu: { label: '管理员账号', icon: UsersRound, order: 0, groupId: 'permission-management' },
  }),
  page('/system-management/owner-accounts', 'OwnerAccountsPage', {
    permission: allOf('user.read'),
    menu: { label: '老板账号', icon: ShieldUser, order: 1, groupId: 'permission-management' },
  }),
  page('/system-management/service-provider-accounts', 'ServiceProviderAccountsPage', {
    permission: allOf('service-provider.read'),
    menu: { label: '打手账号', icon: UserRoundCog, order: 2, groupId: 'permission-management' },
  }),
  page('/system-management/role-permissions', 'RolePermissionsPage', {
    permission: superAdminOnly,
    menu: { label: '角色权限', icon: ShieldCheck, order: 3, groupId: 'permission-management' },
  }),
  page('/system-management/dictionaries', 'DictionariesPage', {
    permission: anyOf('dictionary.read', 'dictionary.manage'),
    menu: { label: '字典管理', icon: BookOpenCheck, order: 3, groupId: 'system-management' },
  }),
  page('/system-management/audit-logs', 'AuditLogsPage', {
    permission: allOf('audit.read'),
    menu: { label: '操作审计', icon: ScrollText, order: 4, groupId: 'system-management' },
    windowsJumpList: { category: 'workbench', id: 'open-audit-logs', order: 11 },
  }),
  page('/system-management/error-messages', 'ErrorMessageCenterPage', {
    permission: anyOf('error-message.read', 'error-message.manage'),
    menu: { label: '错误提示中心', icon: TriangleAlert, order: 5, groupId: 'system-management' },
  }),
  page('/system-management/notifications', 'NotificationCenterPage', {
    permission: anyOf('notification-center.read', 'notification-center.publish'),
    menu: { label: '通知中心', icon: Bell, order: 6, groupId: 'system-management' },
    windowsJumpList: { category: 'common', id: 'open-notifications', order: 3 },
  }),
  page('/system-management/operations', 'OperationsCenterPage', {
    permission: anyOf('user.read', 'system.manage'),
    menu: { label: '运维中心', icon: Wrench, order: 7, groupId: 'system-management' },
    windowsJumpList: { category: 'workbench', id: 'open-operations', order: 9 },
  }),
  page('/system-management/configuration-domains/management', 'ConfigurationDomainsPage', {
    permission: configurationPagePermission,
    menu: {
      label: '配置域管理',
      icon: Settings2,
      order: 0,
      groupId: 'system-management',
      parentId: 'configuration-domains',
    },
  }),
  page('/system-management/configuration-domains/history', 'ConfigurationHistoryPage', {
    permission: configurationPagePermission,
    menu: {
      label: '配置变更历史',
      icon: FileClock,
      order: 1,
      groupId: 'system-management',
      parentId: 'configuration-domains',
    },
  }),
  page('/system-management/configuration-domains/readiness', 'DependencyReadinessPage', {
    permission: allOf('configuration.readiness.read'),
    menu: {
      label: '依赖就绪状态',
      icon: Activity,
      order: 2,
      groupId: 'system-management',
      parentId: 'configuration-domains',
    },
    windowsJumpList: { category: 'workbench', id: 'open-readiness', order: 10 },
  }),
  page('/system-management/configuration-domains/access', 'AccessibleDomainsPage', {
    permission: configurationPagePermission,
    menu: {
      label: '可访问配置域',
      icon: ListChecks,
      order: 3,
      groupId: 'system-management',
      parentId: 'configuration-domains',
    },
  }),
  redirect('/system-management/configuration-domains', '/system-management/configuration-domains/management'),
  page('/system-management/security-configuration/api-encryption', 'ApiEncryptionPoliciesPage', {
    permission: anyOf('api-encryption.read', 'api-encryption.manage'),
    menu: {
      label: '接口加密',
      icon: LockKeyhole,
      order: 0,
      groupId: 'system-management',
      parentId: 'security-configuration',
    },
  }),
  redirect(
    '/system-management/security-configuration',
    '/system-management/security-configuration/api-encryption',
  ),
];
