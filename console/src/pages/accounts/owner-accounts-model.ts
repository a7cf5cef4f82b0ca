// The owner page's pure parts: the list request from the applied filters, the detail as the
// sheet reads it, the number-change input and the labels that depend on time.
import { ORDER_STATUSES } from '@/pages/orders/order-statuses';

export type RegistrationChannel = 'PHONE' | 'ACCOUNT_PASSWORD' | string;

export interface OwnerAccountRecord {
  usernameMasked: string | null;
  registrationChannel: RegistrationChannel;
  blocked: boolean;
  lastLoginAt: string | null;
  passwordChangedAt: string | null;
  mustChangePassword: boolean;
  temporaryPasswordExpiresAt: string | null;
  loginLockedUntil: string | null;
}

export interface OwnerListRow {
  documentId: string;
  ownerNo: string;
  nickname: string;
  avatarUrl: string | null;
  phone?: string | null;
  phoneMasked: string | null;
  registeredAt: string;
  profileVersion: number;
  totalOrderCount?: number;
  activeOrderCount?: number;
  blocked: boolean;
  registrationChannel: RegistrationChannel;
}

export interface OwnerDetailReply extends OwnerListRow {
  account?: OwnerAccountRecord;
}

export interface OwnerAccount
  extends OwnerListRow, Partial<Omit<OwnerAccountRecord, 'registrationChannel' | 'blocked'>> {
  passwordResetSupported: boolean;
  loginLocked: boolean;
  lockedUntil: string | null;
}

/** Copies the detail's `account` record to the top level and derives its flags. */
export function normalizeOwnerDetail(reply: OwnerDetailReply, now: number = Date.now()): OwnerAccount {
  const { account, ...owner } = reply;
  const merged = { ...owner, ...(account ?? {}) };
  const lockedUntil = merged.loginLockedUntil ?? null;
  const lockTime = lockedUntil === null ? Number.NaN : Date.parse(lockedUntil);
  return {
    ...merged,
    passwordResetSupported: merged.registrationChannel === 'ACCOUNT_PASSWORD',
    loginLocked: Number.isFinite(lockTime) && lockTime > now,
    lockedUntil,
  };
}

export interface OwnerFilters {
  keyword: string;
  status: 'ALL' | 'ACTIVE' | 'BLOCKED';
  channel: 'ALL' | 'ACCOUNT_PASSWORD' | 'PHONE';
  /** Local "YYYY-MM-DD" days, or empty. */
  registeredFrom: string;
  registeredTo: string;
}

export const EMPTY_OWNER_FILTERS: OwnerFilters = {
  keyword: '',
  status: 'ALL',
  channel: 'ALL',
  registeredFrom: '',
  registeredTo: '',
};

export interface OwnerListQuery {
  keyword?: string;
  blocked?: boolean;
  registrationChannel?: string;
  registeredFrom?: string;
  registeredTo?: string;
  page: number;
  pageSize: number;
}

function localDay(text: string, end: boolean): string | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!match) return undefined;
  const [, y, m, d] = match.map(Number) as [number, number, number, number];
  const date = end ? new Date(y, m - 1, d, 23, 59, 59, 999) : new Date(y, m - 1, d, 0, 0, 0, 0);
  if (date.getMonth() !== m - 1 || date.getDate() !== d) return undefined;
  return date.toISOString();
}

/** The list request: local day bounds as ISO instants, and no check of their order. */
export function ownerListQuery(filters: OwnerFilters, page: number, pageSize: number): OwnerListQuery {
  const query: OwnerListQuery = { page, pageSize };
  const keyword = filters.keyword.trim();
  if (keyword !== '') query.keyword = keyword;
  if (filters.status !== 'ALL') query.blocked = filters.status === 'BLOCKED';
  if (filters.channel !== 'ALL') query.registrationChannel = filters.channel;
  const from = localDay(filters.registeredFrom, false);
  const to = localDay(filters.registeredTo, true);
  if (from) query.registeredFrom = from;
  if (to) query.registeredTo = to;
  return query;
}

/** What the number fields hold while typing: trimmed and upper case. */
export function normalizeBusinessNoInput(text: string): string {
  return text.trim().toUpperCase();
}

export function isValidNewBusinessNo(number: string, repetition: string, prefix: 'V' | 'D' = 'V'): boolean {
  return new RegExp(`^${prefix}\\d{5,31}$`).test(number) && number === repetition;
}

/** "临时密码有效期" of the sheet. `format` renders a time. */
export function temporaryPasswordLabel(
  owner: Pick<OwnerAccount, 'mustChangePassword' | 'temporaryPasswordExpiresAt'>,
  format: (iso: string) => string,
  now: number = Date.now(),
): string {
  if (!owner.mustChangePassword) return '不适用';
  const expires = owner.temporaryPasswordExpiresAt;
  const at = expires ? Date.parse(expires) : Number.NaN;
  if (!expires || !Number.isFinite(at)) return '期限缺失，请重新重置';
  return at <= now ? `已过期（${format(expires)}）` : format(expires);
}

export function registrationChannelLabel(channel: RegistrationChannel, detail = false): string {
  if (channel === 'PHONE') return detail ? '手机号注册' : '手机号';
  if (channel === 'ACCOUNT_PASSWORD') return '账号密码';
  return '历史账号';
}

/** The avatar field of the profile update: a new file wins over a removal; absent keeps. */
export function avatarChange(
  newFileId: string | null,
  removeCurrent: boolean,
): { avatarFileId?: string | null } {
  if (newFileId !== null) return { avatarFileId: newFileId };
  if (removeCurrent) return { avatarFileId: null };
  return {};
}

/** The phone the sheet shows: the full one only to super administrators. */
export function visiblePhone(
  owner: Pick<OwnerListRow, 'phone' | 'phoneMasked'>,
  superAdmin: boolean,
): string {
  if (superAdmin && owner.phone) return owner.phone;
  return owner.phoneMasked ?? '未绑定';
}

const STAGE_LABELS: Record<string, string> = {
  BEFORE_PAYMENT: '付款前',
  FULFILLMENT: '履约中',
  ACCEPTANCE: '验收中',
  COMPLETED: '已完成',
  AFTER_SALE: '售后/退款',
  CLOSED: '已关闭',
};

/** A stage code without a label here shows the code itself. */
export function orderStageLabel(stage: string): string {
  return STAGE_LABELS[stage] ?? stage;
}

/** The sixteen order statuses in their fixed order. */
export const ORDER_STATUS_ORDER = ORDER_STATUSES;
