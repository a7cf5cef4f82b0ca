// The page modules that exist in this build. Each page's work adds its entry here;
// routes whose page is missing stay out of the running table.
import type { ComponentType } from 'react';
import type { AdminPageName } from './route-definitions';

export type PageLoaders = Partial<Record<AdminPageName, () => Promise<ComponentType>>>;

export const availablePageLoaders: PageLoaders = {
  HomeDashboard: () => import('@/pages/home/HomeDashboard').then((module) => module.HomeDashboard),
  DictionariesPage: () => import('@/pages/system/DictionariesPage').then((module) => module.DictionariesPage),
  AuditLogsPage: () => import('@/pages/system/AuditLogsPage').then((module) => module.AuditLogsPage),
  ApiEncryptionPoliciesPage: () =>
    import('@/pages/system/ApiEncryptionPoliciesPage').then((module) => module.ApiEncryptionPoliciesPage),
  NotificationCenterPage: () =>
    import('@/pages/system/NotificationCenterPage').then((module) => module.NotificationCenterPage),
  OperationsCenterPage: () =>
    import('@/pages/system/OperationsCenterPage').then((module) => module.OperationsCenterPage),
  ErrorMessageCenterPage: () =>
    import('@/pages/system/ErrorMessageCenterPage').then((module) => module.ErrorMessageCenterPage),
};
