// What the shared order table shows of a row, decided without React. Rows come from lists
// the server fills loosely, so every field is read defensively.
import type { OrderRecord, OwnerSummary, ProviderSummary } from './order-types';

/** The fields the order table and the list pages read of each list item. */
export interface OrderListRow extends OrderRecord {
  gameName?: string | null;
  serviceTypeName?: string | null;
  packageName?: string | null;
  orderType?: string | null;
  fulfillmentMode?: string | null;
  hasServiceProviderChanged?: boolean | null;
  orderAmountMinor?: string | null;
  deadlineAt?: string | null;
  serviceDeadlineAt?: string | null;
  updatedAt?: string | null;
  anomalyType?: string | null;
  anomalyReason?: string | null;
}

const EMPTY = '—';

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

export interface ServiceChip {
  label: string;
  /** Set when the order names neither a service type nor a package. */
  hint?: string;
}

export function serviceChip(row: Pick<OrderListRow, 'serviceTypeName' | 'packageName'>): ServiceChip {
  const type = text(row.serviceTypeName);
  if (type) return { label: type };
  const pack = text(row.packageName);
  if (pack) return { label: pack };
  return { label: '标准服务', hint: '未绑定服务类型' };
}

export interface OwnerCell {
  name: string;
  initial: string;
  avatarUrl?: string;
  /** Upper case; absent when the row has none. */
  ownerNo?: string;
}

/** The owner as the table shows it, or undefined when the row has no owner. */
export function ownerCell(owner: OwnerSummary | null | undefined): OwnerCell | undefined {
  if (!owner || typeof owner !== 'object') return undefined;
  const given = text(owner.nickname) || text(owner.displayName);
  const ownerNo = text(owner.ownerNo).toUpperCase();
  const avatarUrl = text(owner.avatarUrl);
  return {
    name: given || '未知客户',
    initial: given ? [...given][0]! : '客',
    ...(avatarUrl ? { avatarUrl } : {}),
    ...(ownerNo ? { ownerNo } : {}),
  };
}

export interface ProviderCell {
  documentId: string;
  name: string;
  /** Upper case; absent when the summary has none. */
  serviceProviderNo?: string;
}

function providerCell(provider: ProviderSummary | null | undefined): ProviderCell | undefined {
  if (!provider || typeof provider !== 'object') return undefined;
  const number = text(provider.serviceProviderNo).toUpperCase();
  return {
    documentId: text(provider.documentId),
    name: text(provider.displayName) || '未返回打手名称',
    ...(number ? { serviceProviderNo: number } : {}),
  };
}

function sameProvider(a: ProviderCell | undefined, b: ProviderCell | undefined): boolean {
  if (!a || !b) return false;
  if (a.documentId && b.documentId) return a.documentId === b.documentId;
  return a.serviceProviderNo !== undefined && a.serviceProviderNo === b.serviceProviderNo;
}

export type ProviderArrangement =
  | { kind: 'designated-and-accepted'; provider: ProviderCell }
  | { kind: 'separate'; designated?: ProviderCell; assigned?: ProviderCell };

export function providerArrangement(
  row: Pick<OrderListRow, 'designatedServiceProvider' | 'assignedServiceProvider'>,
): ProviderArrangement {
  const designated = providerCell(row.designatedServiceProvider);
  const assigned = providerCell(row.assignedServiceProvider);
  if (designated && sameProvider(designated, assigned)) {
    return { kind: 'designated-and-accepted', provider: designated };
  }
  return {
    kind: 'separate',
    ...(designated ? { designated } : {}),
    ...(assigned ? { assigned } : {}),
  };
}

/** The deadline the table shows: the order's own, else the service deadline. */
export function orderDeadline(
  row: Pick<OrderListRow, 'deadlineAt' | 'serviceDeadlineAt'>,
): string | undefined {
  return text(row.deadlineAt) || text(row.serviceDeadlineAt) || undefined;
}

export function progressLabel(progressPercent: number): string {
  return `${Math.round(Math.min(100, progressPercent))}%`;
}

export { EMPTY as EMPTY_CELL };
