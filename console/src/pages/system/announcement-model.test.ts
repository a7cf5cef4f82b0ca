import { describe, expect, it } from 'vitest';
import {
  announcementBody,
  draftFromAnnouncement,
  editorFingerprint,
  isReadOnlyAnnouncement,
  newAnnouncementDraft,
  notificationViews,
  validateAnnouncementDraft,
  type Announcement,
} from './announcement-model';

const now = Date.UTC(2026, 0, 10, 4, 0);
const valid = { ...newAnnouncementDraft, title: '维护通知', summary: '周六凌晨维护' };
const published: Announcement = {
  documentId: 'd1',
  announcementNo: 'ANN00000001',
  audience: 'ADMIN',
  title: '维护通知',
  summary: '周六凌晨维护',
  payload: { link: 'x' },
  priority: 'HIGH',
  status: 'PUBLISHED',
  version: 3,
  publishAt: null,
  expiresAt: null,
  updatedAt: null,
};

describe('notificationViews', () => {
  it.each([
    [true, true, ['inbox', 'announcements'], 'inbox'],
    [true, false, ['inbox'], 'inbox'],
    [false, true, ['announcements'], 'announcements'],
    [false, false, [], null],
  ] as const)('read %s publish %s', (read, publish, views, initial) => {
    expect(notificationViews(read, publish)).toEqual({ views, initial });
  });
});

describe('validateAnnouncementDraft', () => {
  const local = (ms: number) => {
    const d = new Date(ms);
    const pad = (n: number) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
  };
  const bytes = (n: number) => `{"k":"${'a'.repeat(n - 8)}"}`;
  it.each([
    [{ title: '  ' }, '标题需为 1～120 字'],
    [{ title: '字'.repeat(121) }, '标题需为 1～120 字'],
    [{ summary: '字'.repeat(501) }, '摘要需为 1～500 字'],
    [{ payload: '[]' }, '扩展数据必须是 JSON 对象'],
    [{ payload: '{"a":' }, '扩展数据不是有效 JSON'],
    [{ payload: bytes(8193) }, '扩展数据不能超过 8 KB'],
    [{ payload: bytes(8192) }, undefined],
    [{ payload: '' }, undefined],
    [{ expiresAt: local(now - 60_000) }, '失效时间必须晚于当前时间'],
    [{ expiresAt: local(now + 120_000) }, undefined],
  ])('%j', (patch, message) => {
    expect(validateAnnouncementDraft({ ...valid, ...patch }, now)).toBe(message);
  });
});

describe('the editor', () => {
  it('a published announcement is read-only and its payload is shown pretty-printed', () => {
    expect(isReadOnlyAnnouncement(published)).toBe(true);
    expect(isReadOnlyAnnouncement({ ...published, status: 'DRAFT' })).toBe(false);
    expect(isReadOnlyAnnouncement(null)).toBe(false);
    expect(draftFromAnnouncement(published).payload).toBe('{\n  "link": "x"\n}');
  });

  it('a retry within one opening keeps its fingerprint; a new opening changes it', () => {
    const body = announcementBody(valid);
    const first = JSON.stringify(editorFingerprint(null, 'session-1', body));
    expect(JSON.stringify(editorFingerprint(null, 'session-1', announcementBody(valid)))).toBe(first);
    expect(JSON.stringify(editorFingerprint(null, 'session-2', body))).not.toBe(first);
    // An existing draft is keyed by its id and version, not by the opening.
    const draft = { ...published, status: 'DRAFT' as const };
    expect(JSON.stringify(editorFingerprint(draft, 'session-1', body))).toBe(
      JSON.stringify(editorFingerprint(draft, 'session-9', body)),
    );
  });
});
