// The order action model: which actions an order offers the operator, the dialog actions they
// open, the share plan the team edits, and the fixed chain of checks before a submission.
// Pure functions; the dialogs render what these decide.
import type {
  BusinessFile,
  CollaborationShare,
  DispatchCandidate,
  OrderRecord,
  ProviderSummary,
  ServiceProviderChangeRequest,
  ServiceProviderOption,
} from './order-types';

export type OrderActionCode =
  | 'VIEW'
  | 'ASSIGN'
  | 'REASSIGN'
  | 'ADD_SERVICE_PROVIDER'
  | 'UPDATE_COLLABORATION_SHARES'
  | 'REMOVE_SERVICE_PROVIDER'
  | 'CANCEL_SERVICE_PROVIDER_INVITATION'
  | 'CORRECT_PROGRESS'
  | 'REPORT_PROGRESS_ON_BEHALF'
  | 'REVIEW_COMPLETION';

export type DispatchActionId =
  | 'assign'
  | 'reassign'
  | 'add-provider'
  | 'shares'
  | 'remove-provider'
  | 'correct-progress'
  | 'progress-evidence'
  | 'report-progress'
  | 'cancel-invitation';

export const orderActionPermissions: Readonly<Record<OrderActionCode, string>> = {
  VIEW: 'order.read',
  ASSIGN: 'assignment.manage',
  REASSIGN: 'assignment.manage',
  ADD_SERVICE_PROVIDER: 'assignment.manage',
  UPDATE_COLLABORATION_SHARES: 'assignment.manage',
  REMOVE_SERVICE_PROVIDER: 'assignment.manage',
  CANCEL_SERVICE_PROVIDER_INVITATION: 'assignment.manage',
  CORRECT_PROGRESS: 'progress.correct',
  REPORT_PROGRESS_ON_BEHALF: 'progress.report-on-behalf',
  REVIEW_COMPLETION: 'acceptance.manage',
};

const dialogActionsOfCode: Readonly<Record<OrderActionCode, readonly DispatchActionId[]>> = {
  VIEW: [],
  ASSIGN: ['assign'],
  REASSIGN: ['reassign'],
  ADD_SERVICE_PROVIDER: ['add-provider'],
  UPDATE_COLLABORATION_SHARES: ['shares'],
  REMOVE_SERVICE_PROVIDER: ['remove-provider'],
  CANCEL_SERVICE_PROVIDER_INVITATION: ['cancel-invitation'],
  CORRECT_PROGRESS: ['correct-progress'],
  REPORT_PROGRESS_ON_BEHALF: ['progress-evidence', 'report-progress'],
  REVIEW_COMPLETION: [],
};

export const dispatchActionTitles: Readonly<Record<DispatchActionId, string>> = {
  assign: '派单',
  reassign: '打手改派',
  'add-provider': '新增协作打手',
  shares: '调整合作分成',
  'remove-provider': '移除协作打手',
  'correct-progress': '纠正订单进度',
  'progress-evidence': '代报进度凭证',
  'report-progress': '代报订单进度',
  'cancel-invitation': '取消未确认改派',
};

const providerPicking = new Set<DispatchActionId>(['assign', 'reassign', 'add-provider']);
const shareEditing = new Set<DispatchActionId>(['reassign', 'add-provider', 'shares', 'remove-provider']);
const inviting = new Set<DispatchActionId>(['reassign', 'add-provider']);

export const isProviderPicking = (action: DispatchActionId) => providerPicking.has(action);
export const isShareEditing = (action: DispatchActionId) => shareEditing.has(action);
export const isInvitationAction = (action: DispatchActionId) => inviting.has(action);

function isActionCode(value: unknown): value is OrderActionCode {
  return typeof value === 'string' && Object.hasOwn(orderActionPermissions, value);
}

/** The order's known codes, once each in their first place, that the operator may use. */
export function resolveOrderActions(
  order: Pick<OrderRecord, 'availableActions'> | null | undefined,
  can: (permission: string) => boolean,
): OrderActionCode[] {
  const given = order?.availableActions;
  if (!Array.isArray(given)) return [];
  const out: OrderActionCode[] = [];
  for (const code of given) {
    if (isActionCode(code) && !out.includes(code) && can(orderActionPermissions[code])) out.push(code);
  }
  return out;
}

export function toDialogActions(codes: readonly OrderActionCode[]): DispatchActionId[] {
  return codes.flatMap((code) => dialogActionsOfCode[code]);
}

/** The first code's dialog action; the two-step report opens at its report. */
export function firstDialogAction(codes: readonly OrderActionCode[]): DispatchActionId | undefined {
  for (const code of codes) {
    const actions = dialogActionsOfCode[code];
    if (actions.length > 0) return actions[actions.length - 1];
  }
  return undefined;
}

export function hasOrderAction(codes: readonly OrderActionCode[], code: OrderActionCode): boolean {
  return codes.includes(code);
}

function timeOf(text: string | null | undefined): number {
  return text ? Date.parse(text) : Number.NaN;
}

/** Approved, and forced or not yet expired at `nowMs` (the server's clock). */
export function isUsableChangeRequest(request: ServiceProviderChangeRequest, nowMs: number): boolean {
  if (request.status !== 'APPROVED') return false;
  if (request.forcedAt) return true;
  const expires = timeOf(request.expiresAt);
  return Number.isFinite(expires) && expires > nowMs;
}

export interface EvidenceFile {
  name: string;
  size: number;
  lastModified: number;
  type: string;
}

export const evidenceIdentity = (file: EvidenceFile) => `${file.name}:${file.size}:${file.lastModified}`;

export function validateProgressEvidence(files: readonly EvidenceFile[]): string | undefined {
  if (files.length < 2 || files.length > 9) return '请选择 2～9 个进度凭证';
  if (new Set(files.map(evidenceIdentity)).size !== files.length) return '不能重复选择同一个进度凭证';
  if (files.some((file) => !file.type.startsWith('image/') && !file.type.startsWith('video/')))
    return '进度凭证只支持图片或视频';
  if (!files.some((file) => file.type.startsWith('image/'))) return '进度凭证至少需要一张图片';
  if (!files.some((file) => file.type.startsWith('video/'))) return '进度凭证至少需要一段视频';
  return undefined;
}

export function isEndBeforeStart(start?: string | null, end?: string | null): boolean {
  if (!start || !end) return false;
  const a = Date.parse(start);
  const b = Date.parse(end);
  return Number.isFinite(a) && Number.isFinite(b) && b < a;
}

/** A picker value as an ISO 8601 instant, or undefined when empty or unreadable. */
export function toIsoTimestamp(value?: string | null): string | undefined {
  if (!value || value.trim() === '') return undefined;
  const time = Date.parse(value);
  return Number.isFinite(time) ? new Date(time).toISOString() : undefined;
}

/** A typed percent as basis points: value × 100, rounded to the nearest integer. */
export function percentTextToBps(text: string): number {
  const value = Number(text.trim());
  return text.trim() === '' || !Number.isFinite(value) ? Number.NaN : Math.round(value * 100);
}

export function minimumParticipants(action: DispatchActionId): number {
  return action === 'reassign' || action === 'add-provider' ? 2 : 1;
}

/** One share per allocation, then the chosen provider of an invitation at 0 % without after-sale counting. */
export function seedSharePlan(
  order: Pick<OrderRecord, 'settlementPreview'> | null | undefined,
  action: DispatchActionId,
  chosenProviderId: string | undefined,
): CollaborationShare[] {
  const plan: CollaborationShare[] = [];
  for (const allocation of order?.settlementPreview?.allocations ?? []) {
    const id = allocation.serviceProvider?.documentId;
    if (!id) continue;
    plan.push({
      serviceProviderId: id,
      rateBps: allocation.collaborationRateBps ?? 0,
      afterSaleCountEnabled: allocation.afterSaleCountEnabled !== false,
    });
  }
  if (
    isInvitationAction(action) &&
    chosenProviderId &&
    !plan.some((s) => s.serviceProviderId === chosenProviderId)
  ) {
    plan.push({ serviceProviderId: chosenProviderId, rateBps: 0, afterSaleCountEnabled: false });
  }
  return plan;
}

/**
 * What the plan is built from, as text: the plan is rebuilt only when this changes, so a
 * refetch of equal data keeps the operator's edits.
 */
export function sharePlanSource(
  order: Pick<OrderRecord, 'settlementPreview'> | null | undefined,
  chosenProviderId: string | undefined,
): string {
  const allocations = (order?.settlementPreview?.allocations ?? []).map((a) => [
    a.serviceProvider?.documentId ?? null,
    a.collaborationRateBps ?? null,
    a.afterSaleCountEnabled ?? null,
    a.participationType ?? null,
    a.status ?? null,
  ]);
  return JSON.stringify([allocations, chosenProviderId ?? null]);
}

export interface PlanCheck {
  enoughEntries: boolean;
  ratesValid: boolean;
  totalBps: number;
  complete: boolean;
}

export function checkSharePlan(plan: readonly CollaborationShare[], action: DispatchActionId): PlanCheck {
  const enoughEntries = plan.length >= minimumParticipants(action);
  const ratesValid = plan.every((s) => Number.isInteger(s.rateBps) && s.rateBps >= 0 && s.rateBps <= 10_000);
  const totalBps = plan.reduce((sum, s) => sum + (Number.isFinite(s.rateBps) ? s.rateBps : 0), 0);
  return {
    enoughEntries,
    ratesValid,
    totalBps,
    complete: enoughEntries && ratesValid && totalBps === 10_000,
  };
}

/** The dialog actions the action dialog offers for this context. */
export function offeredDialogActions(
  codes: readonly OrderActionCode[],
  context: { ownerRequest?: boolean; changeRequest?: boolean },
): DispatchActionId[] {
  const actions = toDialogActions(codes).filter(
    (a) => a !== 'progress-evidence' && a !== 'cancel-invitation',
  );
  if (context.ownerRequest) return actions.filter((a) => a === 'reassign');
  if (context.changeRequest) return actions.filter((a) => a === 'assign');
  return actions;
}

/** All options; for a reassignment without the active team and the assigned provider; the designated provider first. */
export function providerListFor(
  action: DispatchActionId,
  options: readonly ServiceProviderOption[],
  order: OrderRecord | null | undefined,
): ServiceProviderOption[] {
  let list = [...options];
  if (action === 'reassign') {
    const excluded = new Set<string>();
    for (const p of order?.serviceProviderParticipants ?? []) {
      if (p.status === 'ACTIVE' && p.serviceProvider?.documentId) excluded.add(p.serviceProvider.documentId);
    }
    if (order?.assignedServiceProvider?.documentId) excluded.add(order.assignedServiceProvider.documentId);
    list = list.filter((o) => !excluded.has(o.documentId));
  }
  const designated = order?.designatedServiceProvider?.documentId;
  const index = designated ? list.findIndex((o) => o.documentId === designated) : -1;
  if (index > 0) list.unshift(...list.splice(index, 1));
  return list;
}

export function removableCollaborators(order: OrderRecord | null | undefined): ProviderSummary[] {
  return (order?.serviceProviderParticipants ?? [])
    .filter((p) => p.status === 'ACTIVE' && !p.isLead && p.serviceProvider)
    .map((p) => p.serviceProvider as ProviderSummary);
}

export function isSwitchingFromDesignated(
  action: DispatchActionId,
  order: OrderRecord | null | undefined,
  chosenProviderId: string | undefined,
): boolean {
  const designated = order?.designatedServiceProvider?.documentId;
  return action === 'assign' && !!designated && !!chosenProviderId && chosenProviderId !== designated;
}

export function usableChangeRequests(
  requests: readonly ServiceProviderChangeRequest[],
  chosenProviderId: string | undefined,
  nowMs: number,
): ServiceProviderChangeRequest[] {
  return requests.filter(
    (r) =>
      !!chosenProviderId &&
      r.proposedServiceProvider?.documentId === chosenProviderId &&
      isUsableChangeRequest(r, nowMs),
  );
}

/** The linked request after a change of provider or requests: one usable links itself, a stale one goes. */
export function reconcileLinkedRequest(
  linked: string | undefined,
  switching: boolean,
  usable: readonly ServiceProviderChangeRequest[],
): string | undefined {
  if (!switching) return undefined;
  if (linked && !usable.some((r) => r.documentId === linked))
    return usable.length === 1 ? usable[0]?.documentId : undefined;
  if (!linked && usable.length === 1) return usable[0]?.documentId;
  return linked;
}

type Load = 'loading' | 'error' | 'ready';

export interface ChainInput {
  action: DispatchActionId;
  canReadOrders: boolean;
  order: OrderRecord | undefined; // the freshly read detail
  offered: readonly DispatchActionId[];
  options: Load;
  providerList: readonly ServiceProviderOption[];
  candidates: Load;
  candidateList: readonly DispatchCandidate[];
  chosenProviderId: string | undefined;
  changeRequests: Load;
  usableRequests: readonly ServiceProviderChangeRequest[];
  linkedRequestId: string | undefined;
  removedProviderId: string | undefined;
  plan: readonly CollaborationShare[];
  planConfirmed: boolean;
  percentText: string;
  description: string;
  uploadedFiles: readonly BusinessFile[];
  reason: string;
}

const PROGRESS_ACTIONS = new Set<DispatchActionId>(['correct-progress', 'report-progress']);

/** The first message of the chain that applies, or undefined when the submission may go. */
export function validateDispatchAction(input: ChainInput): string | undefined {
  const { action, order } = input;
  if (!input.canReadOrders) return '当前操作需要订单读取权限以获取最新状态和版本';
  if (!order) return '正在读取最新订单版本';
  if (!input.offered.includes(action)) return '当前订单状态或账号权限不支持可执行操作';
  if (order.pendingServiceProviderInvitation && isShareEditing(action))
    return '当前已有待确认打手邀请，请先取消邀请或等待目标打手处理';
  if (isProviderPicking(action)) {
    if (input.options === 'loading') return '正在读取打手列表';
    if (input.options === 'error') return '打手列表读取失败';
    if (input.candidates === 'loading') return '正在校验订单可派打手';
    if (input.candidates === 'error') return '订单可派打手校验失败';
    const chosen = input.chosenProviderId;
    if (!chosen) return '请选择目标打手';
    if (!input.providerList.some((o) => o.documentId === chosen)) return '目标打手当前不在打手列表中';
    if (!input.candidateList.some((c) => c.serviceProvider.documentId === chosen))
      return '目标打手当前不在可派单候选列表中';
    if (isSwitchingFromDesignated(action, order, chosen)) {
      if (input.changeRequests === 'loading') return '正在读取老板已批准的指定打手更换申请';
      if (input.changeRequests === 'error') return '指定打手更换申请读取失败';
      if (input.usableRequests.length > 1 && !input.linkedRequestId)
        return '存在多条可用的指定打手更换申请，请选择本次派单使用的一条';
      if (input.linkedRequestId && !input.usableRequests.some((r) => r.documentId === input.linkedRequestId))
        return '所选更换申请与当前订单或目标打手不匹配';
    }
  }
  if (action === 'remove-provider') {
    const removable = removableCollaborators(order);
    if (removable.length === 0) return '当前订单没有可移除的协作打手';
    if (!input.removedProviderId) return '请选择要移除的协作打手';
    if (!removable.some((p) => p.documentId === input.removedProviderId))
      return '只能移除当前履约中的非主协作打手';
  }
  if (isShareEditing(action)) {
    const check = checkSharePlan(input.plan, action);
    if (!check.enoughEntries) return `合作分成至少需要 ${minimumParticipants(action)} 个参与打手`;
    if (!check.ratesValid) return '每个打手的分成比例必须在 0%～100% 之间';
    if (check.totalBps !== 10_000) return '合作分成合计必须为 100%';
    if (!input.planConfirmed) return '请人工确认本次完整分成比例与售后计数设置';
  }
  if (PROGRESS_ACTIONS.has(action)) {
    // An emptied field is no number: it must never read as 0 and zero the progress.
    const text = input.percentText.trim();
    const percent = /^\d{1,3}$/.test(text) ? Number(text) : Number.NaN;
    if (!(percent >= 0 && percent <= 100)) return '进度必须为 0～100 的整数';
    const current = order.progressPercent ?? 0;
    if (action === 'report-progress' && percent < current) return `代报进度不能低于当前 ${current}%`;
    if (input.description.trim() === '') return '请填写进度说明';
    if (action === 'report-progress') {
      const files = input.uploadedFiles;
      const types = new Set(files.map((f) => f.mediaType));
      if (files.length < 2 || files.length > 9 || !types.has('IMAGE') || !types.has('VIDEO'))
        return '请先上传 2～9 个同时包含图片和视频的代报进度凭证';
    }
  }
  if ([...input.reason.trim()].length < 5) return '操作原因至少填写 5 个字';
  return undefined;
}

/** The query families every dispatch success invalidates. */
export function dispatchInvalidations(orderId: string): readonly (readonly string[])[] {
  return [
    ['dispatch'],
    ['monitor-orders'],
    ['owner-reassignment-requests'],
    ['service-provider-change-requests'],
    ['orders'],
    ['order-detail', orderId],
  ];
}

export function dispatchSuccessToast(action: DispatchActionId): string {
  if (action === 'reassign') return '改派邀请已发送，目标打手接受后才会生效';
  if (action === 'add-provider') return '协作邀请已发送，目标打手接受后才会加入订单';
  if (action === 'remove-provider') return '协作打手已移除，分成比例已同步更新';
  return `${dispatchActionTitles[action]}已提交`;
}

export function dispatchSubmitLabel(action: DispatchActionId, withOwnerRequest: boolean): string {
  if (withOwnerRequest) return '发送改派邀请';
  if (isInvitationAction(action)) return '发送打手邀请';
  return `确认${dispatchActionTitles[action]}`;
}
