// What the order detail derives from its record: the lifecycle summaries (read loosely, since
// any of their groups may be missing or malformed), merged file lists and the text lines of
// history and timeline entries.
import { formatDateTime } from '@/lib/format';
import type { ProviderSummary } from './order-types';

export interface BusinessFile {
  documentId: string;
  fileNo?: string | null;
  mediaType?: string | null;
  mimeType?: string | null;
  sizeBytes?: string | number | null;
  width?: number | null;
  height?: number | null;
}

export interface LifecycleDetail {
  label: string;
  value: string;
  dictionaryCode?: string;
}

export interface OrderLifecycleSummary {
  key: 'platform-review' | 'owner-acceptance' | 'after-sale';
  title: string;
  stateLabel: string;
  stateDictionaryCode?: string;
  details: LifecycleDetail[];
}

const EMPTY = '—';

function group(value: unknown): Record<string, unknown> | undefined {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return undefined;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null ? (value as Record<string, unknown>) : undefined;
}

/** A non-empty trimmed text, or a finite number as text. */
function present(value: unknown): string | undefined {
  if (typeof value === 'string') return value.trim() === '' ? undefined : value.trim();
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return undefined;
}

function time(value: unknown): string {
  const text = present(value);
  if (text === undefined) return EMPTY;
  const formatted = formatDateTime(text);
  return formatted === EMPTY ? text : formatted;
}

function coded(label: string, value: unknown, dictionaryCode: string): LifecycleDetail {
  const text = present(value);
  return text === undefined ? { label, value: EMPTY } : { label, value: text, dictionaryCode };
}

export function getOrderLifecycleSummaries(
  order: Record<string, unknown> | null | undefined,
): [OrderLifecycleSummary, OrderLifecycleSummary, OrderLifecycleSummary] {
  const review = group(order?.platformReview);
  const acceptance = group(order?.ownerAcceptance);
  const afterSale = group(order?.afterSaleSummary);

  const reviewStatus = present(review?.status);
  const accepted = present(acceptance?.acceptedAt) ?? present(acceptance?.source);
  const acceptanceDeadline = present(acceptance?.deadlineAt);
  const afterSaleStatus = present(afterSale?.status);
  return [
    {
      key: 'platform-review',
      title: '平台初验',
      stateLabel: reviewStatus ?? '尚未进入平台初验',
      ...(reviewStatus ? { stateDictionaryCode: 'COMPLETION_STATUS' } : {}),
      details: [
        { label: '提交时间', value: time(review?.submittedAt) },
        { label: '通过时间', value: time(review?.acceptedAt) },
      ],
    },
    {
      key: 'owner-acceptance',
      title: '老板验收',
      stateLabel: accepted ? '已完成验收' : acceptanceDeadline ? '待老板验收' : '尚未进入老板验收',
      details: [
        { label: '截止时间', value: time(acceptance?.deadlineAt) },
        { label: '验收时间', value: time(acceptance?.acceptedAt) },
        coded('验收来源', acceptance?.source, 'ORDER_ACCEPTANCE_SOURCE'),
      ],
    },
    {
      key: 'after-sale',
      title: '当前售后',
      stateLabel: afterSaleStatus ?? '暂无售后工单',
      ...(afterSaleStatus ? { stateDictionaryCode: 'AFTER_SALE_STATUS' } : {}),
      details: [
        { label: '售后单号', value: present(afterSale?.caseNo) ?? EMPTY },
        coded('问题类型', afterSale?.issueType, 'AFTER_SALE_ISSUE_TYPE'),
        { label: '处理客服', value: present(afterSale?.assignedOperatorName) ?? EMPTY },
        coded('处理结论', afterSale?.resolutionType, 'AFTER_SALE_RESOLUTION'),
      ],
    },
  ];
}

/** Merged by `documentId`: a later file replaces an earlier one and keeps its first place. */
export function mergeBusinessFiles(
  ...lists: ReadonlyArray<readonly BusinessFile[] | null | undefined>
): BusinessFile[] {
  const merged = new Map<string, BusinessFile>();
  for (const list of lists) {
    if (!Array.isArray(list)) continue;
    for (const file of list) {
      if (file && typeof file.documentId === 'string') merged.set(file.documentId, file);
    }
  }
  return [...merged.values()];
}

export function getAssignmentChangeLabel(
  from: Pick<ProviderSummary, 'displayName'> | null | undefined,
  to: Pick<ProviderSummary, 'displayName'> | null | undefined,
): string {
  return `${from?.displayName || '未分派'} → ${to?.displayName || '未分派'}`;
}

// A reason that is only a code (AFTER_SALE_OPENED, auto.close) says nothing to a person.
const CODE_ONLY = /^[A-Za-z0-9_.-]*$/;

export function formatTimelineActorLine(reason: unknown, actorName: unknown): string {
  const actor = typeof actorName === 'string' && actorName.trim() ? actorName.trim() : '系统';
  const text = typeof reason === 'string' ? reason.trim() : '';
  return text && !CODE_ONLY.test(text) ? `${text} · 操作人：${actor}` : `操作人：${actor}`;
}

/** "附件：<n> 个（图片 <images>，视频 <videos>）" of a merged file list. */
export function describeAttachments(files: readonly BusinessFile[]): string {
  const images = files.filter((f) => f.mediaType === 'IMAGE').length;
  const videos = files.filter((f) => f.mediaType === 'VIDEO').length;
  return `附件：${files.length} 个（图片 ${images}，视频 ${videos}）`;
}
