// The notification centre's pure parts: which views a permission set sees, the announcement
// editor's draft and checks, and what its idempotency key is fingerprinted over.
import { parseJsonObjectText } from './json-object-text';

export type NotificationView = 'inbox' | 'announcements';

export interface Announcement {
  documentId: string;
  announcementNo: string;
  audience: string;
  title: string;
  summary: string;
  payload: Record<string, unknown>;
  priority: string;
  status: 'DRAFT' | 'PUBLISHED' | 'CANCELLED';
  version: number;
  publishAt: string | null;
  expiresAt: string | null;
  updatedAt: string | null;
}

/** The tabs shown and the view the page starts in; no views means no access text. */
export function notificationViews(
  canRead: boolean,
  canPublish: boolean,
): { views: NotificationView[]; initial: NotificationView | null } {
  const views: NotificationView[] = [];
  if (canRead) views.push('inbox');
  if (canPublish) views.push('announcements');
  return { views, initial: views[0] ?? null };
}

export interface AnnouncementDraft {
  audience: string;
  priority: string;
  title: string;
  summary: string;
  /** Local "YYYY-MM-DDTHH:MM", or "" for none. */
  expiresAt: string;
  payload: string;
}

export const newAnnouncementDraft: AnnouncementDraft = {
  audience: 'ALL',
  priority: 'NORMAL',
  title: '',
  summary: '',
  expiresAt: '',
  payload: '{}',
};

function localText(iso: string | null): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export function draftFromAnnouncement(announcement: Announcement | null): AnnouncementDraft {
  if (!announcement) return newAnnouncementDraft;
  return {
    audience: announcement.audience,
    priority: announcement.priority,
    title: announcement.title,
    summary: announcement.summary,
    expiresAt: localText(announcement.expiresAt),
    payload: JSON.stringify(announcement.payload ?? {}, null, 2),
  };
}

export function isReadOnlyAnnouncement(announcement: Announcement | null): boolean {
  return announcement !== null && announcement.status !== 'DRAFT';
}

function parsePayload(text: string) {
  return parseJsonObjectText(text.trim() === '' ? '{}' : text, {
    invalid: '扩展数据不是有效 JSON',
    notObject: '扩展数据必须是 JSON 对象',
    tooLarge: () => '扩展数据不能超过 8 KB',
    maxBytes: 8192,
  });
}

function expiryInstant(text: string): number | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text);
  if (!match) return undefined;
  const [, y, mo, d, h, mi] = match.map(Number) as [number, number, number, number, number, number];
  const date = new Date(y, mo - 1, d, h, mi);
  return Number.isNaN(date.getTime()) ? undefined : date.getTime();
}

export function validateAnnouncementDraft(draft: AnnouncementDraft, serverNowMs: number): string | undefined {
  const title = draft.title.trim();
  if (title.length < 1 || title.length > 120) return '标题需为 1～120 字';
  const summary = draft.summary.trim();
  if (summary.length < 1 || summary.length > 500) return '摘要需为 1～500 字';
  const payload = parsePayload(draft.payload);
  if (!payload.ok) return payload.message;
  if (draft.expiresAt !== '') {
    const at = expiryInstant(draft.expiresAt);
    if (at === undefined || at <= serverNowMs) return '失效时间必须晚于当前时间';
  }
  return undefined;
}

export interface AnnouncementBody {
  audience: string;
  title: string;
  summary: string;
  payload: Record<string, unknown>;
  priority: string;
  expiresAt: string | null;
}

/** Call after validateAnnouncementDraft passed. */
export function announcementBody(draft: AnnouncementDraft): AnnouncementBody {
  const payload = parsePayload(draft.payload);
  const at = expiryInstant(draft.expiresAt);
  return {
    audience: draft.audience,
    title: draft.title.trim(),
    summary: draft.summary.trim(),
    payload: payload.ok ? payload.value : {},
    priority: draft.priority,
    expiresAt: at === undefined ? null : new Date(at).toISOString(),
  };
}

/**
 * What the save key is fingerprinted over: a draft's id and the body, or for a new one the
 * editor's opening (its session id) and the body, so a retry within one opening reuses the key
 * and a new opening creates a new draft.
 */
export function editorFingerprint(
  announcement: Announcement | null,
  sessionId: string,
  body: AnnouncementBody,
): { target: string; body: AnnouncementBody; expectedVersion?: number } {
  if (announcement) return { target: announcement.documentId, body, expectedVersion: announcement.version };
  return { target: `new:${sessionId}`, body };
}
