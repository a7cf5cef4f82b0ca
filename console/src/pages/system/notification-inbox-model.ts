// The inbox view's pure parts: the list request a filter makes, the related-resource line and
// the mark-all statement.
import type { NotificationListQuery, NotificationRow } from '@/realtime/notification-calls';

export interface InboxFilter {
  category: string;
  unread: 'ALL' | 'UNREAD';
}

export const emptyInboxFilter: InboxFilter = { category: 'ALL', unread: 'ALL' };

/** "ALL" leaves a filter out; only "UNREAD" sends `unread`. */
export function inboxListQuery(filter: InboxFilter, page: number, pageSize: number): NotificationListQuery {
  const query: NotificationListQuery = { page, pageSize };
  if (filter.category !== 'ALL') query.category = filter.category;
  if (filter.unread === 'UNREAD') query.unread = true;
  return query;
}

type ResourceFields = Pick<NotificationRow, 'resourceType' | 'resourceBusinessNo' | 'resourceDocumentId'>;

export function resourceBusinessNoLabel(row: ResourceFields): string {
  if (row.resourceType?.toLowerCase() === 'order') return row.resourceBusinessNo || '订单编号暂不可用';
  if (row.resourceBusinessNo) return row.resourceBusinessNo;
  return row.resourceDocumentId ? '可打开关联资源' : '无关联资源';
}

/** The tab's name: the unread count in full-width parentheses when there is one. */
export function inboxTabLabel(unreadCount: number): string {
  return unreadCount > 0 ? `我的通知（${unreadCount}）` : '我的通知';
}
