// The announcement calls of the notification centre and their cache keys. The operator's own
// inbox calls belong to the realtime area.
import { adminRequest, newIdempotencyKey } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { normalizePagedResult, type PagedResult } from '@/lib/list-page';
import type { Announcement, AnnouncementBody } from './announcement-model';

const base = '/admin/notification-center/v1/announcements';
const at = (documentId: string) => `${base}/${encodeURIComponent(documentId)}`;

export const announcementKeys = {
  list: (filter: { audience: string; status: string }, page: number, pageSize: number) =>
    ['announcements', filter, page, pageSize] as const,
  family: ['announcements'] as const,
  notifications: ['notifications'] as const,
};

export async function listAnnouncements(
  query: { page: number; pageSize: number; audience?: string; status?: string },
  signal?: AbortSignal,
): Promise<PagedResult<Announcement>> {
  const envelope = await adminRequest<ApiEnvelope<Announcement[]>>(base, {
    query,
    encryption: 'auto',
    operationId: operationIds.notificationAnnouncementsList,
    signal,
  });
  return normalizePagedResult(envelope);
}

async function command(path: string, method: string, operationId: string, body: unknown, key?: string) {
  const envelope = await adminRequest<ApiEnvelope<Announcement>>(path, {
    method,
    body,
    encryption: 'auto',
    operationId,
    idempotencyKey: key ?? newIdempotencyKey(),
  });
  return envelope.data;
}

export const createAnnouncement = (body: AnnouncementBody, key?: string) =>
  command(base, 'POST', operationIds.notificationAnnouncementsCreate, body, key);
export const updateAnnouncement = (
  documentId: string,
  body: AnnouncementBody & { expectedVersion: number },
  key?: string,
) => command(at(documentId), 'PATCH', operationIds.notificationAnnouncementsUpdate, body, key);
export const publishAnnouncement = (documentId: string, body: { expectedVersion: number }, key?: string) =>
  command(`${at(documentId)}/publish`, 'POST', operationIds.notificationAnnouncementsPublish, body, key);
export const cancelAnnouncement = (
  documentId: string,
  body: { expectedVersion: number; reason: string },
  key?: string,
) => command(`${at(documentId)}/cancel`, 'POST', operationIds.notificationAnnouncementsCancel, body, key);
