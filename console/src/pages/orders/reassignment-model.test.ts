import { describe, expect, it } from 'vitest';
import type { DispatchCandidate, OrderRecord } from './order-types';
import {
  canDispatchChangeRequest,
  canExecuteOwnerRequest,
  changeStatusBadge,
  collaborationDecisionBody,
  collaborationReasonWarning,
  canSubmitCollaborationDecision,
  createChangeBlocker,
  normalizeRequestDraft,
  ownerResult,
  requestListQuery,
  resolveRequestTab,
  sharesSummary,
  type CreateChangeInput,
  type RequestTab,
} from './reassignment-model';
import type {
  CollaborationRequest,
  OwnerReassignmentRequestRow,
  ServiceProviderChangeRequestRow,
} from './reassignment-types';

const holding =
  (...codes: string[]) =>
  (code: string) =>
    codes.includes('*') || codes.includes(code);
const NOW = Date.parse('2026-12-16T10:00:00Z');

describe('resolveRequestTab', () => {
  it.each<[string[], RequestTab, RequestTab]>([
    [['*'], 'collaboration', 'collaboration'],
    [['assignment.reassignment.manage', 'assignment.manage'], 'owner', 'owner'],
    // Only the assignment right: the owner tab falls back to change requests.
    [['assignment.manage'], 'owner', 'change'],
    [['assignment.manage'], 'collaboration', 'collaboration'],
    // Only the reassignment right: change and collaboration requests fall back.
    [['assignment.reassignment.manage'], 'change', 'owner'],
    [['assignment.reassignment.manage'], 'collaboration', 'owner'],
    // Neither: owner requests, whatever was asked for.
    [[], 'collaboration', 'owner'],
    [[], 'change', 'owner'],
  ])('%j asking for %s lands on %s', (codes, wanted, shown) => {
    expect(resolveRequestTab(wanted, holding(...codes))).toBe(shown);
  });
});

describe('row actions', () => {
  const change = (over: Partial<ServiceProviderChangeRequestRow>): ServiceProviderChangeRequestRow => ({
    documentId: 'c1',
    status: 'APPROVED',
    expiresAt: '2026-12-20T00:00:00Z',
    forcedAt: null,
    order: { status: 'PENDING_ASSIGNMENT' },
    ...over,
  });

  it.each([
    { name: 'approved, in time', over: {}, expired: false, dispatch: true },
    {
      name: 'approved, past expiry',
      over: { expiresAt: '2026-12-16T09:59:59Z' },
      expired: true,
      dispatch: false,
    },
    {
      name: 'approved, past expiry but forced',
      over: { expiresAt: '2026-12-01T00:00:00Z', forcedAt: '2026-12-02T00:00:00Z' },
      expired: false,
      dispatch: true,
    },
    {
      name: 'order already dispatched',
      over: { order: { status: 'WAITING_START' } },
      expired: false,
      dispatch: false,
    },
    { name: 'still with the owner', over: { status: 'PENDING_OWNER' }, expired: false, dispatch: false },
    { name: 'expired while pending', over: { status: 'EXPIRED' }, expired: false, dispatch: false },
  ])('change request $name', ({ over, expired, dispatch }) => {
    const request = change(over);
    expect(changeStatusBadge(request, NOW).expired).toBe(expired);
    expect(canDispatchChangeRequest(request, holding('assignment.manage', 'order.read'), NOW)).toBe(dispatch);
  });

  it('asks both rights for the dispatch of a usable request', () => {
    expect(canDispatchChangeRequest(change({}), holding('assignment.manage'), NOW)).toBe(false);
    expect(canDispatchChangeRequest(change({}), holding('order.read'), NOW)).toBe(false);
  });

  it.each([
    { status: 'APPROVED', order: 'IN_PROGRESS', codes: ['assignment.manage', 'order.read'], offered: true },
    { status: 'APPROVED', order: 'WAITING_START', codes: ['*'], offered: true },
    { status: 'APPROVED', order: 'PENDING_ASSIGNMENT', codes: ['*'], offered: false },
    { status: 'APPROVED', order: 'IN_PROGRESS', codes: ['assignment.manage'], offered: false },
    { status: 'PENDING', order: 'IN_PROGRESS', codes: ['*'], offered: false },
    { status: 'REJECTED', order: 'IN_PROGRESS', codes: ['*'], offered: false },
  ])('owner request $status on $order with $codes: 执行 $offered', ({ status, order, codes, offered }) => {
    const request: OwnerReassignmentRequestRow = {
      documentId: 'r',
      version: 1,
      status,
      order: { status: order },
    };
    expect(canExecuteOwnerRequest(request, holding(...codes))).toBe(offered);
  });
});

describe('ownerResult', () => {
  const base: OwnerReassignmentRequestRow = { documentId: 'r', version: 1, status: 'APPROVED' };
  it.each([
    [{ status: 'PENDING', decisionReason: '旧原因' }, '尚未处理', undefined],
    [
      { decisionReason: '同意', withdrawReason: '撤回', respondedAt: '2026-01-02T00:00:00Z' },
      '同意',
      '处理于',
    ],
    [{ withdrawReason: '老板撤回', withdrawnAt: '2026-01-03T00:00:00Z' }, '老板撤回', '撤回于'],
    [{ respondedAt: '2026-01-02T00:00:00Z', appliedAt: '2026-01-04T00:00:00Z' }, '未记录处理原因', '生效于'],
  ])('%j', (over, text, when) => {
    const result = ownerResult({ ...base, ...over });
    expect(result.text).toBe(text);
    expect(result.when?.label).toBe(when);
  });
});

describe('filters', () => {
  it('drops ALL and empty values, trims the number and sends the resolved order instead', () => {
    const applied = normalizeRequestDraft({
      orderNo: '  QV10001 ',
      requestType: 'ALL',
      status: 'PENDING_ADMIN_REVIEW',
      from: '',
      to: '2026-12-01T08:30',
    });
    expect(applied).toMatchObject({ orderNo: 'QV10001', status: 'PENDING_ADMIN_REVIEW' });
    expect(applied).not.toHaveProperty('requestType');
    expect(applied).not.toHaveProperty('from');
    expect(String(applied.to)).toMatch(/^2026-12-01T\d\d:30:00\.000Z$/);
    const sent = requestListQuery(applied, 'order-doc', 2, 50);
    expect(sent).toEqual({
      status: 'PENDING_ADMIN_REVIEW',
      to: applied.to,
      orderId: 'order-doc',
      page: 2,
      pageSize: 50,
    });
  });
});

describe('collaboration shares and decision', () => {
  const request = (shares: CollaborationRequest['collaborationShares']): CollaborationRequest => ({
    documentId: 'q',
    version: 3,
    collaborationShares: shares,
  });

  it('shows the first three shares with the name, else the number, else a former participant', () => {
    expect(
      sharesSummary(
        request([
          {
            serviceProviderId: 'a',
            serviceProvider: { documentId: 'a', displayName: '阿杰' },
            rateBps: 3333,
          },
          {
            serviceProviderId: 'b',
            serviceProvider: { documentId: 'b', serviceProviderNo: 'D20002' },
            rateBps: 3334,
          },
          { serviceProviderId: 'c', serviceProvider: null, rateBps: 3333 },
          { serviceProviderId: 'd', rateBps: 0 },
        ]),
      ),
    ).toEqual(['阿杰 33.33%', 'D20002 33.34%', '历史参与人 33.33%']);
    expect(sharesSummary(request([]))).toEqual(['未调整比例']);
  });

  it.each([
    { decision: 'APPROVE' as const, reason: '', body: { decision: 'APPROVE', expectedVersion: 3 }, ok: true },
    {
      decision: 'APPROVE' as const,
      reason: '   ',
      body: { decision: 'APPROVE', expectedVersion: 3 },
      ok: true,
    },
    {
      decision: 'APPROVE' as const,
      reason: ' 比例合理 ',
      body: { decision: 'APPROVE', expectedVersion: 3, reason: '比例合理' },
      ok: true,
    },
    {
      decision: 'REJECT' as const,
      reason: '不合理',
      body: undefined,
      ok: false,
      warning: '驳回原因至少填写 5 个字',
    },
    { decision: 'REJECT' as const, reason: '', body: undefined, ok: false },
    {
      decision: 'REJECT' as const,
      reason: '团队已经满员了',
      body: { decision: 'REJECT', expectedVersion: 3, reason: '团队已经满员了' },
      ok: true,
    },
  ])('$decision with "$reason"', ({ decision, reason, body, ok, warning }) => {
    expect(canSubmitCollaborationDecision(decision, reason)).toBe(ok);
    expect(collaborationReasonWarning(decision, reason)).toBe(warning);
    if (body) expect(collaborationDecisionBody(decision, 3, reason)).toStrictEqual(body);
  });
});

describe('createChangeBlocker', () => {
  const designated = { documentId: 'p1', displayName: '原打手' };
  const order = (over: Partial<OrderRecord> = {}): OrderRecord => ({
    documentId: 'o1',
    orderNo: 'QV1',
    version: 2,
    status: 'PENDING_ASSIGNMENT',
    designatedServiceProvider: designated,
    ...over,
  });
  const candidates: DispatchCandidate[] = [
    { serviceProvider: designated, activeOrderCount: 1 },
    { serviceProvider: { documentId: 'p2' }, activeOrderCount: 0 },
  ];
  const ready: CreateChangeInput = {
    typedNumber: 'QV1',
    lookedUpNumber: 'QV1',
    order: { isPending: false, isError: false, data: order() },
    candidates: { isPending: false, isError: false, data: candidates },
    providerId: 'p2',
    reason: '原打手本周请假',
  };
  it.each<[string, Partial<CreateChangeInput>, string | undefined]>([
    ['ready', {}, undefined],
    ['nothing typed', { typedNumber: '  ' }, '请先输入订单编号'],
    ['not looked up', { lookedUpNumber: '' }, '请先按订单编号读取订单'],
    ['order loading', { order: { isPending: true, isError: false } }, '正在读取订单最新版本'],
    ['order failed', { order: { isPending: false, isError: true } }, '订单读取失败，请核对订单编号'],
    [
      'no designated provider, candidates still loading',
      {
        order: { isPending: false, isError: false, data: order({ designatedServiceProvider: null }) },
        candidates: { isPending: true, isError: false },
      },
      '该订单没有老板指定打手，不能发起指定打手更换申请',
    ],
    [
      'completed order',
      { order: { isPending: false, isError: false, data: order({ status: 'COMPLETED' }) } },
      '当前订单状态不支持发起指定打手更换申请',
    ],
    ['candidates loading', { candidates: { isPending: true, isError: false } }, '正在读取可用打手'],
    ['candidates failed', { candidates: { isPending: false, isError: true } }, '可用打手读取失败'],
    ['no provider', { providerId: null }, '请选择拟更换的打手'],
    ['the designated provider itself', { providerId: 'p1' }, '所选打手当前不符合该订单承接条件'],
    ['a provider gone from the candidates', { providerId: 'p9' }, '所选打手当前不符合该订单承接条件'],
    ['short reason', { reason: ' 请假了 ' }, '申请原因至少填写 5 个字'],
  ])('%s', (_, over, message) => {
    expect(createChangeBlocker({ ...ready, ...over })).toBe(message);
  });
});
