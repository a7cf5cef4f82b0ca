// The page modules that exist in this build. Each page's work adds its entry here;
// routes whose page is missing stay out of the running table.
import type { ComponentType } from 'react';
import type { AdminPageName } from './route-definitions';

export type PageLoaders = Partial<Record<AdminPageName, () => Promise<ComponentType>>>;

export const availablePageLoaders: PageLoaders = {
  HomeDashboard: () => import('@/pages/home/HomeDashboard').then((module) => module.HomeDashboard),
  AdminAccountsPage: () =>
    import('@/pages/accounts/AdminAccountsPage').then((module) => module.AdminAccountsPage),
  RolePermissionsPage: () =>
    import('@/pages/accounts/RolePermissionsPage').then((module) => module.RolePermissionsPage),
  OwnerAccountsPage: () =>
    import('@/pages/accounts/OwnerAccountsPage').then((module) => module.OwnerAccountsPage),
  ServiceProviderAccountsPage: () =>
    import('@/pages/accounts/ServiceProviderAccountsPage').then(
      (module) => module.ServiceProviderAccountsPage,
    ),
  ConfigurationDomainsPage: () =>
    import('@/pages/configuration/ConfigurationDomainsPage').then(
      (module) => module.ConfigurationDomainsPage,
    ),
  ConfigurationHistoryPage: () =>
    import('@/pages/configuration/ConfigurationHistoryPage').then(
      (module) => module.ConfigurationHistoryPage,
    ),
  DependencyReadinessPage: () =>
    import('@/pages/configuration/DependencyReadinessPage').then((module) => module.DependencyReadinessPage),
  AccessibleDomainsPage: () =>
    import('@/pages/configuration/AccessibleDomainsPage').then((module) => module.AccessibleDomainsPage),
  GamesPage: () => import('@/pages/catalog/GamesPage').then((module) => module.GamesPage),
  ServiceTypesPage: () =>
    import('@/pages/catalog/ServiceTypesPage').then((module) => module.ServiceTypesPage),
  PackagesPage: () => import('@/pages/catalog/PackagesPage').then((module) => module.PackagesPage),
  MaterialLibraryPage: () =>
    import('@/pages/catalog/MaterialLibraryPage').then((module) => module.MaterialLibraryPage),
  GameAttributeWorkbenchPage: () =>
    import('@/pages/catalog/GameAttributeWorkbenchPage').then((module) => module.GameAttributeWorkbenchPage),
  DictionariesPage: () => import('@/pages/system/DictionariesPage').then((module) => module.DictionariesPage),
  AuditLogsPage: () => import('@/pages/system/AuditLogsPage').then((module) => module.AuditLogsPage),
  ApiEncryptionPoliciesPage: () =>
    import('@/pages/system/ApiEncryptionPoliciesPage').then((module) => module.ApiEncryptionPoliciesPage),
  NotificationCenterPage: () =>
    import('@/pages/system/NotificationCenterPage').then((module) => module.NotificationCenterPage),
  OperationsCenterPage: () =>
    import('@/pages/system/OperationsCenterPage').then((module) => module.OperationsCenterPage),
  QuoteWorkbenchPage: () =>
    import('@/pages/orders/QuoteWorkbenchPage').then((module) => module.QuoteWorkbenchPage),
  ErrorMessageCenterPage: () =>
    import('@/pages/system/ErrorMessageCenterPage').then((module) => module.ErrorMessageCenterPage),
  CommunicationCenterPage: () =>
    import('@/pages/communication/CommunicationCenterPage').then((module) => module.CommunicationCenterPage),
  OrdersPage: () => import('@/pages/orders/OrdersPage').then((module) => module.OrdersPage),
  OrderDetailPage: () => import('@/pages/orders/OrderDetailPage').then((module) => module.OrderDetailPage),
  PendingDispatchPage: () =>
    import('@/pages/orders/PendingDispatchPage').then((module) => module.PendingDispatchPage),
  OrderAnomaliesPage: () =>
    import('@/pages/orders/OrderAnomaliesPage').then((module) => module.OrderAnomaliesPage),
  ReassignmentRequestsPage: () =>
    import('@/pages/orders/ReassignmentRequestsPage').then((module) => module.ReassignmentRequestsPage),
  AcceptancePendingPage: () =>
    import('@/pages/orders/AcceptancePendingPage').then((module) => module.AcceptancePendingPage),
  AcceptanceArbitrationPage: () =>
    import('@/pages/orders/AcceptanceArbitrationPage').then((module) => module.AcceptanceArbitrationPage),
  ReviewListPage: () => import('@/pages/reviews/ReviewListPage').then((module) => module.ReviewListPage),
  ReviewAppealsPage: () =>
    import('@/pages/reviews/ReviewAppealsPage').then((module) => module.ReviewAppealsPage),
  AfterSalesPage: () => import('@/pages/after-sales/AfterSalesPage').then((module) => module.AfterSalesPage),
  PaymentOrdersPage: () =>
    import('@/pages/finance/PaymentOrdersPage').then((module) => module.PaymentOrdersPage),
  FundTransfersPage: () =>
    import('@/pages/finance/FundTransfersPage').then((module) => module.FundTransfersPage),
  LedgerPage: () => import('@/pages/finance/LedgerPage').then((module) => module.LedgerPage),
  CommissionPlansPage: () =>
    import('@/pages/finance/CommissionPlansPage').then((module) => module.CommissionPlansPage),
  CommissionBindingsPage: () =>
    import('@/pages/finance/CommissionBindingsPage').then((module) => module.CommissionBindingsPage),
  WithdrawalsPage: () => import('@/pages/finance/WithdrawalsPage').then((module) => module.WithdrawalsPage),
  ProviderLaborSettlementsPage: () =>
    import('@/pages/finance/ProviderLaborSettlementsPage').then(
      (module) => module.ProviderLaborSettlementsPage,
    ),
  ReferralProgramsPage: () =>
    import('@/pages/finance/ReferralProgramsPage').then((module) => module.ReferralProgramsPage),
  ReferralRelationsPage: () =>
    import('@/pages/finance/ReferralRelationsPage').then((module) => module.ReferralRelationsPage),
  ReferralCommissionsPage: () =>
    import('@/pages/finance/ReferralCommissionsPage').then((module) => module.ReferralCommissionsPage),
  ReferralCommissionSettlementsPage: () =>
    import('@/pages/finance/ReferralCommissionSettlementsPage').then(
      (module) => module.ReferralCommissionSettlementsPage,
    ),
  SettlementBatchesPage: () =>
    import('@/pages/finance/SettlementBatchesPage').then((module) => module.SettlementBatchesPage),
  FinancialApprovalsPage: () =>
    import('@/pages/finance/FinancialApprovalsPage').then((module) => module.FinancialApprovalsPage),
};
