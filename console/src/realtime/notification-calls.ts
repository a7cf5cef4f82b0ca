// The operator's inbox calls, shared by the header's bell and the notification centre.
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { normalizePagedResult, type PagedEnvelope, type PagedResult } from '@/lib/list-page';
import type { RealtimeNotification } from './protocol';

export const NOTIFICATION_BASE_PATH = '/admin/notification-center/v1';

export type NotificationRow = RealtimeNotification;

/** A notification about an order opens that order (and is marked read). */
export function opensOrder(row: Pick<NotificationRow, 'resourceType' | 'resourceDocumentId'>): boolean {
  return row.resourceType === 'order' && !!row.resourceDocumentId;
}

export function notificationOrderPath(row: Pick<NotificationRow, 'resourceDocumentId'>): string {
  return `/order-operations/orders/${encodeURIComponent(row.resourceDocumentId ?? '')}`;
}

export interface NotificationListQuery {
  page: number;
  pageSize: number;
  unread?: boolean;
  category?: string;
}

export interface NotificationPage extends PagedResult<NotificationRow> {
  unreadCount: number;
}

export async function listNotifications(
  query: NotificationListQuery,
  signal?: AbortSignal,
): Promise<NotificationPage> {
  const envelope = await adminRequest<PagedEnvelope<NotificationRow>>(
    `${NOTIFICATION_BASE_PATH}/notifications`,
    {
      encryption: 'auto',
      operationId: operationIds.notificationList,
      query: { ...query },
      signal,
    },
  );
  const unread = envelope.meta?.unreadCount;
  return {
    ...normalizePagedResult(envelope),
    unreadCount: typeof unread === 'number' && Number.isInteger(unread) && unread >= 0 ? unread : 0,
  };
}

export async function markNotificationRead(
  notificationId: string,
  idempotencyKey?: string,
): Promise<unknown> {
  const envelope = await adminRequest<ApiEnvelope<unknown>>(
    `${NOTIFICATION_BASE_PATH}/notifications/${encodeURIComponent(notificationId)}/read`,
    {
      method: 'POST',
      encryption: 'auto',
      operationId: operationIds.notificationMarkRead,
      idempotencyKey: idempotencyKey ?? newIdempotencyKey(),
    },
  );
  return envelope.data;
}

export async function markAllNotificationsRead(
  before: string,
  idempotencyKey?: string,
): Promise<{ updatedCount?: number }> {
  const envelope = await adminRequest<ApiEnvelope<{ updatedCount?: number }>>(
    `${NOTIFICATION_BASE_PATH}/notifications/read-all`,
    {
      method: 'POST',
      encryption: 'auto',
      operationId: operationIds.notificationMarkAllRead,
      body: { before },
      idempotencyKey: idempotencyKey ?? newIdempotencyKey(),
    },
  );
  return envelope.data;
}
