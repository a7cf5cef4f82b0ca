// The rules of the referral pages without React: the programme form and its checks, the
// status and correction reasons, and what the lists and the export send.
import { parsePercentToBasisPoints } from '@/lib/format';
import { localTextToIso, normalizeListFilters, type FilterRecord } from '@/lib/list-page';
import type {
  CommissionExportQuery,
  ProgramCreate,
  ProgramWrite,
  ReferralProgram,
  ReferralRelation,
} from './referrals-api';

export const NAME_MAX = 120;
export const REASON_MIN = 5;
export const REASON_MAX = 3000;
export const COMMISSION_CREATED = 'COMMISSION_CREATED';

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** A server time as the picker's local "YYYY-MM-DDTHH:mm"; empty for a missing or invalid one. */
export function toLocalDateTimeText(value: string | null | undefined): string {
  if (!value) return '';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(
    date.getHours(),
  )}:${pad(date.getMinutes())}`;
}

export interface ProgramForm {
  subjectType: string;
  providerId: string | null;
  subjectName: string;
  rateText: string;
  enabled: boolean;
  from: string;
  to: string;
}

/** What the dialog opens with: the programme's values, or a new one's defaults. */
export function initialProgramForm(program: ReferralProgram | null, canReadProviders: boolean): ProgramForm {
  if (!program) {
    return {
      subjectType: canReadProviders ? 'SERVICE_PROVIDER' : 'STREAMER',
      providerId: null,
      subjectName: '',
      rateText: '',
      enabled: true,
      from: '',
      to: '',
    };
  }
  return {
    subjectType: program.subjectType,
    providerId: program.serviceProvider?.documentId ?? null,
    subjectName: program.subjectName,
    rateText: String(program.rateBps / 100),
    enabled: program.status !== 'DISABLED',
    from: toLocalDateTimeText(program.effectiveFrom),
    to: toLocalDateTimeText(program.effectiveTo),
  };
}

/** Both ends set and the start not before the end. */
export function windowInvalid(from: string, to: string): boolean {
  return from !== '' && to !== '' && from >= to;
}

type ProgramCheck = { error: string } | { create: ProgramCreate } | { update: ProgramWrite };

/** The save's checks in their order, then the request; `program` is null for a new one. */
export function checkProgram(
  form: ProgramForm,
  program: ReferralProgram | null,
  canReadProviders: boolean,
): ProgramCheck {
  const name = form.subjectName.trim();
  const provider = form.subjectType === 'SERVICE_PROVIDER';
  if (name === '' || name.length > NAME_MAX) return { error: '请填写推荐主体名称' };
  if (!program && provider && !canReadProviders)
    return { error: '当前账号无权读取打手候选，不能安全创建平台打手推荐主体' };
  if (provider && !form.providerId) return { error: '打手推荐主体必须选择绑定打手' };
  const rateBps = parsePercentToBasisPoints(form.rateText);
  if (rateBps === undefined) return { error: '首单提成比例需在 0%-100% 之间，最多保留两位小数' };
  if (windowInvalid(form.from, form.to)) return { error: '失效时间必须晚于生效时间' };
  if (program?.effectiveFrom && form.from === '')
    return { error: '后端暂不支持清空已设置的生效时间，请改为新的时间' };
  if (program?.effectiveTo && form.to === '')
    return { error: '后端暂不支持清空已设置的失效时间，请改为新的时间' };
  const write: ProgramWrite = {
    subjectName: name,
    rateBps,
    effectiveFrom: localTextToIso(form.from) ?? null,
    effectiveTo: localTextToIso(form.to) ?? null,
  };
  if (program) return { update: write };
  return {
    create: {
      subjectType: form.subjectType,
      serviceProviderId: provider ? form.providerId : null,
      ...write,
      status: form.enabled ? 'ENABLED' : 'DISABLED',
    },
  };
}

/** "保存" stays off while any check would refuse. */
export function canSaveProgram(
  form: ProgramForm,
  program: ReferralProgram | null,
  canReadProviders: boolean,
): boolean {
  return !('error' in checkProgram(form, program, canReadProviders));
}

export function reasonLength(reason: string): number {
  return reason.trim().length;
}

export function reasonAccepted(reason: string): boolean {
  const length = reasonLength(reason);
  return length >= REASON_MIN && length <= REASON_MAX;
}

/** The correction's checks in their order, or null when it may be sent. */
export function correctionProblem(
  relation: Pick<ReferralRelation, 'firstOrderState'>,
  programId: string | null,
  reason: string,
): string | null {
  if (!programId) return '请选择新的已启用推荐主体';
  if (relation.firstOrderState === COMMISSION_CREATED) return '已生成佣金的推荐关系不可纠错';
  if (!reasonAccepted(reason)) return '纠错原因至少填写 5 个字';
  return null;
}

/** The row's "纠错关系": with the right, while ACTIVE and before the commission exists. */
export function relationCorrectable(relation: ReferralRelation, canCorrect: boolean): boolean {
  return canCorrect && relation.status === 'ACTIVE' && relation.firstOrderState !== COMMISSION_CREATED;
}

/** The commission list's filters as sent: texts trimmed, the range as UTC instants. */
export function commissionListQuery(draft: FilterRecord): FilterRecord {
  return normalizeListFilters(draft, { dateFields: ['from', 'to'] });
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/** The export names the applied filters, the owner number too; absent ones are left out. */
export function commissionExportQuery(applied: FilterRecord): CommissionExportQuery {
  const query: CommissionExportQuery = {};
  const fields = ['programId', 'ownerNo', 'status', 'from', 'to'] as const;
  for (const field of fields) {
    const value = text(applied[field]);
    if (value !== undefined) query[field] = value;
  }
  return query;
}
