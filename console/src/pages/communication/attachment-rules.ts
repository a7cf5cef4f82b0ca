// What may be attached to a message, how attachments are named and sized, and where they open.
import { getAdminApiBaseUrl } from '@/api/client';
import { DEFAULT_ATTACHMENT_MAX_COUNT } from './communication-rules';
import type { CommunicationCapabilities, MediaType, MessageAttachment } from './communication-types';

const MiB = 1024 * 1024;

export const ATTACHMENT_TYPES: readonly {
  mime: string;
  extensions: readonly string[];
  mediaType: MediaType;
  maxBytes: number;
}[] = [
  { mime: 'image/jpeg', extensions: ['.jpg', '.jpeg'], mediaType: 'IMAGE', maxBytes: 10 * MiB },
  { mime: 'image/png', extensions: ['.png'], mediaType: 'IMAGE', maxBytes: 10 * MiB },
  { mime: 'image/webp', extensions: ['.webp'], mediaType: 'IMAGE', maxBytes: 10 * MiB },
  { mime: 'video/mp4', extensions: ['.mp4'], mediaType: 'VIDEO', maxBytes: 100 * MiB },
  { mime: 'video/quicktime', extensions: ['.mov'], mediaType: 'VIDEO', maxBytes: 100 * MiB },
  { mime: 'application/pdf', extensions: ['.pdf'], mediaType: 'DOCUMENT', maxBytes: 50 * MiB },
  { mime: 'text/plain', extensions: ['.txt'], mediaType: 'TEXT', maxBytes: 5 * MiB },
];

export const attachmentAcceptList = ATTACHMENT_TYPES.map((t) => t.mime).join(',');

export const MEDIA_TYPE_LABELS: Readonly<Record<MediaType, string>> = {
  DOCUMENT: 'PDF',
  IMAGE: '图片',
  TEXT: 'TXT',
  VIDEO: '视频',
};

export const UNSUPPORTED_ATTACHMENT = '仅支持 JPG、PNG、WebP、MP4、MOV、PDF 和 UTF-8 TXT 文件';

export function attachmentMaxCount(capabilities: CommunicationCapabilities | undefined): number {
  const value = capabilities?.messageAttachmentMaxCount;
  return typeof value === 'number' && value >= 0 ? value : DEFAULT_ATTACHMENT_MAX_COUNT;
}

/** The refusal for a chosen file, or null when it may be uploaded. */
export function validateCommunicationAttachment(
  file: { name: string; type: string; size: number },
  capabilities: CommunicationCapabilities | undefined,
  ready: readonly Pick<MessageAttachment, 'mediaType'>[],
): string | null {
  const mime = file.type.toLowerCase();
  const name = file.name.toLowerCase();
  const rule = ATTACHMENT_TYPES.find((t) => t.mime === mime);
  if (!rule || !rule.extensions.some((ext) => name.endsWith(ext))) return UNSUPPORTED_ATTACHMENT;
  if (file.size <= 0) return '附件不能为空';
  if (file.size > rule.maxBytes)
    return `${MEDIA_TYPE_LABELS[rule.mediaType]}附件不能超过 ${rule.maxBytes / MiB} MB`;
  const allowed = capabilities?.allowedAttachmentTypes;
  if (Array.isArray(allowed) && !allowed.includes(rule.mediaType)) return '当前通讯配置不允许上传该附件类型';
  const videoLimit = capabilities?.messageVideoMaxCount;
  if (
    rule.mediaType === 'VIDEO' &&
    typeof videoLimit === 'number' &&
    ready.filter((a) => a.mediaType === 'VIDEO').length >= videoLimit
  )
    return `单条消息最多上传 ${videoLimit} 个视频`;
  const maxCount = attachmentMaxCount(capabilities);
  if (ready.length >= maxCount) return `单条消息最多上传 ${maxCount} 个附件`;
  return null;
}

export function attachmentDisplayName(a: Pick<MessageAttachment, 'originalFilename' | 'mediaType'>): string {
  const name = typeof a.originalFilename === 'string' ? a.originalFilename.trim() : '';
  return name !== '' ? name : `${MEDIA_TYPE_LABELS[a.mediaType] ?? ''}附件`;
}

function sizeOf(value: number | string | null | undefined): number {
  const n = typeof value === 'string' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

/** "2.5 MB" from 1 MiB up, else whole KB rounded up and at least 1. */
export function formatAttachmentSize(value: number | string | null | undefined): string {
  const bytes = sizeOf(value);
  if (bytes >= MiB) return `${(bytes / MiB).toFixed(1)} MB`;
  return `${Math.max(1, Math.ceil(bytes / 1024))} KB`;
}

/** The preview dialog's size: B, KB with one decimal, MB with two; nothing when unknown. */
export function formatPreviewSize(value: number | string | null | undefined): string | null {
  const bytes = sizeOf(value);
  if (!(bytes > 0)) return null;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < MiB) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / MiB).toFixed(2)} MB`;
}

/** An avatar address, relative ones against the admin API origin, only as http(s). */
export function resolveAvatarUrl(
  value: string | null | undefined,
  origin: string = getAdminApiBaseUrl(),
): string | null {
  if (typeof value !== 'string' || value.trim() === '') return null;
  try {
    const url = new URL(value.trim(), `${origin}/`);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.toString() : null;
  } catch {
    return null;
  }
}

export const ATTACHMENT_URL_INVALID = '附件访问地址无效';

/** An address that may leave the page: http(s) without user name or password. */
export function checkOpenableUrl(value: string): string {
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    throw new Error(ATTACHMENT_URL_INVALID);
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.username !== '' || url.password !== '')
    throw new Error(ATTACHMENT_URL_INVALID);
  return url.toString();
}

export function isInlineMedia(a: Pick<MessageAttachment, 'mediaType'>): boolean {
  return a.mediaType === 'IMAGE' || a.mediaType === 'VIDEO';
}

export const ZOOM_MIN = 0.25;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 0.25;

export function stepZoom(zoom: number, direction: 1 | -1): number {
  const next = Math.round((zoom + direction * ZOOM_STEP) * 100) / 100;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
}

export function previewBadge(a: Pick<MessageAttachment, 'mimeType' | 'mediaType'>): string {
  const subtype = (a.mimeType ?? '').split('/')[1]?.trim();
  if (subtype) return subtype.toUpperCase();
  return a.mediaType === 'VIDEO' ? 'MP4' : 'IMAGE';
}
