// The provider page's pure parts: the account as the cards read it, the profile form values
// and their rules, the login name, and the list request from the applied filters.
import type { ProviderSummary } from '@/pages/orders/order-types';

export interface ServiceProviderAccount {
  documentId: string;
  serviceProviderNo: string;
  displayName: string;
  avatarUrl: string | null;
  profileVersion: number;
  blocked: boolean;
  workStatus: string;
  displayStatus: string;
  availableForBooking: boolean;
  featured: boolean;
  level: string;
  growthPoints: number;
  levelProtectedUntil: string | null;
  activeOrderCount: number;
  completedOrderCount: number;
  averageRating: number | null;
  reviewCount: number;
}

export interface ServiceProviderDetail extends ServiceProviderAccount {
  bio: string | null;
  historicalRecordSummary: string | null;
}

export interface ServiceProviderOption extends ProviderSummary {
  serviceProviderNo: string;
  displayName: string;
  level?: string;
  availableForBooking: boolean;
}

export interface ServiceProviderProfileInput {
  displayName: string;
  bio: string;
  level: string;
  workStatus: string;
  displayStatus: string;
  featured: boolean;
  historicalRecordSummary: string;
}

export const NEW_PROVIDER_PROFILE: ServiceProviderProfileInput = {
  displayName: '',
  bio: '',
  level: 'BRONZE',
  workStatus: 'PAUSED',
  displayStatus: 'HIDDEN',
  featured: false,
  historicalRecordSummary: '',
};

/** The form values of a loaded provider; a blocked one is always paused. */
export function toProfileInput(detail: ServiceProviderDetail): ServiceProviderProfileInput {
  return {
    displayName: detail.displayName,
    bio: detail.bio ?? '',
    level: detail.level,
    workStatus: detail.blocked ? 'PAUSED' : detail.workStatus,
    displayStatus: detail.displayStatus,
    featured: detail.featured,
    historicalRecordSummary: detail.historicalRecordSummary ?? '',
  };
}

const length = (text: string) => Array.from(text).length;

/** The first failing rule's message, or null. */
export function validateProviderProfile(profile: ServiceProviderProfileInput): string | null {
  const name = profile.displayName.trim();
  if (name === '') return '展示名称不能为空';
  if (length(name) > 40) return '展示名称最多 40 个字';
  if (length(profile.bio) > 2000) return '个人简介最多 2000 个字';
  if (length(profile.historicalRecordSummary) > 3000) return '历史战绩最多 3000 个字';
  return null;
}

export const LOGIN_NAME_RULE_ERROR = '登录账号需以英文字母开头，可包含数字、点、下划线和短横线，共 3-80 位';

/** The login name's error, or null: empty counts as its own error. */
export function validateProviderLoginName(text: string): string | null {
  const name = text.trim();
  if (name === '') return '登录账号不能为空';
  return /^[A-Za-z][A-Za-z0-9._-]{2,79}$/.test(name) ? null : LOGIN_NAME_RULE_ERROR;
}

const blankToNull = (text: string) => (text.trim() === '' ? null : text.trim());

/** The profile as create and edit send it. */
export function profileRequest(profile: ServiceProviderProfileInput) {
  return {
    displayName: profile.displayName.trim(),
    bio: blankToNull(profile.bio),
    level: profile.level,
    workStatus: profile.workStatus,
    displayStatus: profile.displayStatus,
    featured: profile.featured,
    historicalRecordSummary: blankToNull(profile.historicalRecordSummary),
  };
}

export interface ProviderFilters {
  keyword: string;
  accountStatus: 'ALL' | 'ENABLED' | 'BLOCKED';
  workStatus: string;
  displayStatus: string;
  level: string;
}

export const EMPTY_PROVIDER_FILTERS: ProviderFilters = {
  keyword: '',
  accountStatus: 'ALL',
  workStatus: 'ALL',
  displayStatus: 'ALL',
  level: 'ALL',
};

export interface ProviderListQuery {
  keyword?: string;
  blocked?: boolean;
  workStatus?: string;
  displayStatus?: string;
  level?: string;
  page: number;
  pageSize: number;
}

export function providerListQuery(
  filters: ProviderFilters,
  page: number,
  pageSize: number,
): ProviderListQuery {
  const query: ProviderListQuery = { page, pageSize };
  const keyword = filters.keyword.trim();
  if (keyword !== '') query.keyword = keyword;
  if (filters.accountStatus !== 'ALL') query.blocked = filters.accountStatus === 'BLOCKED';
  if (filters.workStatus !== 'ALL') query.workStatus = filters.workStatus;
  if (filters.displayStatus !== 'ALL') query.displayStatus = filters.displayStatus;
  if (filters.level !== 'ALL') query.level = filters.level;
  return query;
}

/** "综合评分": two decimals, "5.00" while there is no rating. */
export function ratingLabel(provider: Pick<ServiceProviderAccount, 'averageRating'>): string {
  return (provider.averageRating ?? 5).toFixed(2);
}

/** The refusal of a blocking while orders are active. */
export function activeOrdersMessage(details: unknown): string {
  const orderNos = (details as { orderNos?: unknown } | null)?.orderNos;
  if (Array.isArray(orderNos)) return `该打手仍有关联订单 ${orderNos.join('、')}，请先完成改派后再禁用账号`;
  return '该打手仍有进行中订单，请先完成改派后再禁用账号';
}
