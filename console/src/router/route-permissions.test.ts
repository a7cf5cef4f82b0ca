// A page's gate against the server's operation table: every operator the gate admits should be
// allowed the call that fills the page. Where the two tables disagree, the gaps are listed here,
// so that a change to either table is noticed rather than found by an operator's 403.
import { describe, expect, it } from 'vitest';
import type { OperationName } from '@/api/operations';
import { permissionSetMayCall } from '@/permissions/permission-store';
import { adminRouteDefinitions, type AdminPageName } from './route-definitions';

// The operation each page reads first; null where the page reads nothing gated.
const pageReads: Record<AdminPageName, OperationName | null> = {
  HomeDashboard: null,
  GamesPage: 'catalogGamesList',
  ServiceTypesPage: 'catalogServiceTypesList',
  PackagesPage: 'catalogPackagesList',
  MaterialLibraryPage: 'materialAssetsList',
  GameAttributeWorkbenchPage: 'catalogGameAttributeTreeGet',
  OrdersPage: 'ordersList',
  OrderDetailPage: 'ordersGet',
  PendingDispatchPage: 'dispatchPending',
  OrderAnomaliesPage: 'dispatchMonitor',
  ReassignmentRequestsPage: 'dispatchOwnerReassignmentRequests',
  AcceptancePendingPage: 'acceptancePending',
  AcceptanceArbitrationPage: 'acceptancePending',
  ReviewListPage: 'reviewList',
  ReviewAppealsPage: 'reviewAppealsList',
  QuoteWorkbenchPage: 'quotesPending',
  AfterSalesPage: 'afterSalesList',
  CommunicationCenterPage: 'communicationConversations',
  ReferralProgramsPage: 'referralProgramsList',
  ReferralRelationsPage: 'referralRelationsList',
  ReferralCommissionsPage: 'referralCommissionsList',
  ProviderLaborSettlementsPage: 'settlementServiceProviderList',
  ReferralCommissionSettlementsPage: 'referralCommissionsList',
  SettlementBatchesPage: 'settlementBatchesList',
  FinancialApprovalsPage: 'settlementFinancialApprovals',
  CommissionPlansPage: 'serviceProviderCommissionPlansList',
  CommissionBindingsPage: 'serviceProviderCommissionBindingsList',
  WithdrawalsPage: 'paymentWithdrawalsList',
  PaymentOrdersPage: 'paymentOrdersList',
  FundTransfersPage: 'paymentFundTransfersList',
  LedgerPage: 'paymentLedgerList',
  AdminAccountsPage: 'rbacGetAdminAccounts',
  OwnerAccountsPage: 'ownerAccountsList',
  ServiceProviderAccountsPage: 'serviceProvidersList',
  RolePermissionsPage: 'rbacGetRoles',
  DictionariesPage: 'dictionariesList',
  AuditLogsPage: 'auditLogsList',
  ErrorMessageCenterPage: 'errorMessageGetMessages',
  NotificationCenterPage: 'notificationAnnouncementsList',
  OperationsCenterPage: 'userLookup',
  ConfigurationDomainsPage: 'configurationGetDomains',
  ConfigurationHistoryPage: 'configurationGetHistory',
  DependencyReadinessPage: 'configurationGetReadiness',
  AccessibleDomainsPage: 'configurationGetDomains',
  ApiEncryptionPoliciesPage: 'apiEncryptionGetPolicies',
};

// Operators the gate admits and the server refuses, by page: each entry is the codes of one
// such operator.
const knownGaps: Partial<Record<AdminPageName, string[]>> = {
  OrdersPage: ['assignment.manage', 'order.monitor', 'assignment.reassignment.manage'],
  ReassignmentRequestsPage: ['assignment.reassignment.manage'],
  QuoteWorkbenchPage: ['quote.price.manage'],
  AfterSalesPage: ['after-sale.refund-preview', 'after-sale.refund-decision', 'financial.dual-approve'],
  OwnerAccountsPage: ['user.read'],
  // Its outbox half serves system.manage; the number lookup needs user.read.
  OperationsCenterPage: ['system.manage'],
};

function gapsOf(): Partial<Record<AdminPageName, string[]>> {
  const gaps: Partial<Record<AdminPageName, string[]>> = {};
  for (const route of adminRouteDefinitions) {
    if (route.kind !== 'page') continue;
    const operation = pageReads[route.page];
    const requirement = route.permission;
    // A super administrator holds every code.
    if (!operation || !requirement || requirement.superAdminOnly || requirement.codes.length === 0) continue;
    // The least an admitted operator may hold: one of the codes, or all of them.
    const operators =
      requirement.mode === 'any' ? requirement.codes.map((code) => [code]) : [requirement.codes];
    const refused = operators
      .filter((codes) => !permissionSetMayCall(new Set(codes), operation))
      .map((codes) => codes.join(' + '));
    if (refused.length > 0) gaps[route.page] = refused;
  }
  return gaps;
}

describe('page gates and the operation table', () => {
  it('disagree only where known', () => {
    expect(gapsOf()).toEqual(knownGaps);
  });
});
