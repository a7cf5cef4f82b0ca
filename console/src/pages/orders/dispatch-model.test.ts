import { describe, expect, it } from 'vitest';
import {
  type ChainInput,
  type DispatchActionId,
  type OrderActionCode,
  firstDialogAction,
  offeredDialogActions,
  percentTextToBps,
  reconcileLinkedRequest,
  resolveOrderActions,
  seedSharePlan,
  sharePlanSource,
  toDialogActions,
  usableChangeRequests,
  validateDispatchAction,
  validateProgressEvidence,
} from './dispatch-model';
import type { OrderRecord, ServiceProviderChangeRequest } from './order-types';

const all = () => true;

describe('resolveOrderActions', () => {
  it.each([
    ['missing', undefined, []],
    ['not an array', 'ASSIGN', []],
    ['unknown codes ignored', ['VIEW', 'FLY', 'ASSIGN'], ['VIEW', 'ASSIGN']],
    ['a repeat counts once, in its first place', ['ASSIGN', 'VIEW', 'ASSIGN'], ['ASSIGN', 'VIEW']],
  ])('%s', (_name, availableActions, expected) => {
    expect(resolveOrderActions({ availableActions }, all)).toEqual(expected);
  });

  it('narrows by the permission of each code', () => {
    const granted = new Set(['order.read', 'progress.correct']);
    const codes = ['VIEW', 'ASSIGN', 'CORRECT_PROGRESS', 'REPORT_PROGRESS_ON_BEHALF'];
    expect(resolveOrderActions({ availableActions: codes }, (p) => granted.has(p))).toEqual([
      'VIEW',
      'CORRECT_PROGRESS',
    ]);
  });
});

describe('dialog actions', () => {
  const codes: OrderActionCode[] = [
    'VIEW',
    'REPORT_PROGRESS_ON_BEHALF',
    'REASSIGN',
    'CANCEL_SERVICE_PROVIDER_INVITATION',
    'REVIEW_COMPLETION',
  ];

  it('follow the code order, the report in two steps', () => {
    expect(toDialogActions(codes)).toEqual([
      'progress-evidence',
      'report-progress',
      'reassign',
      'cancel-invitation',
    ]);
    expect(firstDialogAction(codes)).toBe('report-progress');
    expect(firstDialogAction(['VIEW', 'REVIEW_COMPLETION'])).toBeUndefined();
  });

  it('narrow to the request a dialog was opened with', () => {
    const running: OrderActionCode[] = [
      'ASSIGN',
      'REASSIGN',
      'UPDATE_COLLABORATION_SHARES',
      'CANCEL_SERVICE_PROVIDER_INVITATION',
    ];
    expect(offeredDialogActions(running, {})).toEqual(['assign', 'reassign', 'shares']);
    expect(offeredDialogActions(running, { ownerRequest: true })).toEqual(['reassign']);
    expect(offeredDialogActions(running, { changeRequest: true })).toEqual(['assign']);
  });
});

describe('change requests', () => {
  const now = Date.parse('2026-12-16T00:00:00Z');
  const request = (
    id: string,
    extra: Partial<ServiceProviderChangeRequest>,
  ): ServiceProviderChangeRequest => ({
    documentId: id,
    status: 'APPROVED',
    proposedServiceProvider: { documentId: 'p1' },
    expiresAt: '2026-12-17T00:00:00Z',
    ...extra,
  });
  it.each([
    ['usable', [request('a', {})], ['a']],
    ['expired', [request('a', { expiresAt: '2026-12-15T00:00:00Z' })], []],
    [
      'expired but forced',
      [request('a', { expiresAt: '2026-12-15T00:00:00Z', forcedAt: '2026-12-15T01:00:00Z' })],
      ['a'],
    ],
    ['not approved', [request('a', { status: 'PENDING_OWNER' })], []],
    ['for another provider', [request('a', { proposedServiceProvider: { documentId: 'p2' } })], []],
    ['two usable', [request('a', {}), request('b', {})], ['a', 'b']],
  ])('%s', (_name, requests, usable) => {
    expect(usableChangeRequests(requests, 'p1', now).map((r) => r.documentId)).toEqual(usable);
  });

  it('links exactly one usable request and drops a stale link', () => {
    const one = [request('a', {})];
    const two = [request('a', {}), request('b', {})];
    expect(reconcileLinkedRequest(undefined, true, one)).toBe('a');
    expect(reconcileLinkedRequest(undefined, true, two)).toBeUndefined();
    expect(reconcileLinkedRequest('b', true, two)).toBe('b');
    expect(reconcileLinkedRequest('gone', true, [])).toBeUndefined();
    expect(reconcileLinkedRequest('a', false, one)).toBeUndefined();
  });
});

describe('validateProgressEvidence', () => {
  const file = (name: string, type: string, size = 10) => ({ name, type, size, lastModified: 1 });
  const image = file('a.png', 'image/png');
  const video = file('b.mp4', 'video/mp4');
  it.each([
    ['one file', [image], '请选择 2～9 个进度凭证'],
    [
      'ten files',
      Array.from({ length: 10 }, (_, i) => file(`${i}.png`, 'image/png')),
      '请选择 2～9 个进度凭证',
    ],
    ['a duplicate', [image, { ...image }], '不能重复选择同一个进度凭证'],
    ['a non-media type', [image, file('c.pdf', 'application/pdf')], '进度凭证只支持图片或视频'],
    ['no image', [video, file('d.mov', 'video/quicktime')], '进度凭证至少需要一张图片'],
    ['no video', [image, file('e.webp', 'image/webp')], '进度凭证至少需要一段视频'],
    ['an image and a video', [image, video], undefined],
  ])('%s', (_name, files, message) => {
    expect(validateProgressEvidence(files)).toBe(message);
  });
});

const provider = (id: string) => ({ documentId: id, displayName: id, serviceProviderNo: `D${id}` });

function order(extra: Partial<OrderRecord> = {}): OrderRecord {
  return {
    documentId: 'o1',
    orderNo: 'QV1',
    version: 3,
    status: 'IN_PROGRESS',
    progressPercent: 40,
    assignedServiceProvider: provider('lead'),
    serviceProviderParticipants: [
      { serviceProvider: provider('lead'), status: 'ACTIVE', isLead: true, participationType: 'INITIAL' },
      {
        serviceProvider: provider('helper'),
        status: 'ACTIVE',
        isLead: false,
        participationType: 'COLLABORATOR',
      },
    ],
    settlementPreview: {
      allocations: [
        { serviceProvider: provider('lead'), collaborationRateBps: 7000 },
        { serviceProvider: provider('helper'), collaborationRateBps: 3000, afterSaleCountEnabled: false },
      ],
    },
    ...extra,
  };
}

// A passing input for `action`; each case breaks one thing.
function passing(action: DispatchActionId, extra: Partial<ChainInput> = {}): ChainInput {
  return {
    action,
    canReadOrders: true,
    order: order(),
    offered: [action],
    options: 'ready',
    providerList: [provider('lead'), provider('new')],
    candidates: 'ready',
    candidateList: [{ serviceProvider: provider('new') }],
    chosenProviderId: 'new',
    changeRequests: 'ready',
    usableRequests: [],
    linkedRequestId: undefined,
    removedProviderId: 'helper',
    plan: [
      { serviceProviderId: 'lead', rateBps: 5000, afterSaleCountEnabled: true },
      { serviceProviderId: 'new', rateBps: 5000, afterSaleCountEnabled: false },
    ],
    planConfirmed: true,
    percentText: '50',
    description: '完成两局',
    uploadedFiles: [
      { documentId: 'f1', mediaType: 'IMAGE' },
      { documentId: 'f2', mediaType: 'VIDEO' },
    ],
    reason: '老板要求调整',
    ...extra,
  };
}

describe('the validation chain', () => {
  const designated = order({
    status: 'PENDING_ASSIGNMENT',
    designatedServiceProvider: provider('owner-pick'),
  });
  const approved = (id: string): ServiceProviderChangeRequest => ({ documentId: id, status: 'APPROVED' });
  const lone = [{ serviceProviderId: 'lead', rateBps: 10000, afterSaleCountEnabled: true }];
  it.each<[number, DispatchActionId, Partial<ChainInput>, string]>([
    [1, 'assign', { canReadOrders: false }, '当前操作需要订单读取权限以获取最新状态和版本'],
    [2, 'assign', { order: undefined }, '正在读取最新订单版本'],
    [3, 'assign', { offered: ['reassign'] }, '当前订单状态或账号权限不支持可执行操作'],
    [
      4,
      'shares',
      { order: order({ pendingServiceProviderInvitation: { documentId: 'i', version: 1 } }) },
      '当前已有待确认打手邀请，请先取消邀请或等待目标打手处理',
    ],
    [5, 'assign', { options: 'loading' }, '正在读取打手列表'],
    [6, 'assign', { options: 'error' }, '打手列表读取失败'],
    [7, 'assign', { candidates: 'loading' }, '正在校验订单可派打手'],
    [8, 'assign', { candidates: 'error' }, '订单可派打手校验失败'],
    [9, 'assign', { chosenProviderId: undefined }, '请选择目标打手'],
    [10, 'assign', { chosenProviderId: 'stranger' }, '目标打手当前不在打手列表中'],
    [11, 'assign', { chosenProviderId: 'lead' }, '目标打手当前不在可派单候选列表中'],
    [12, 'assign', { order: designated, changeRequests: 'loading' }, '正在读取老板已批准的指定打手更换申请'],
    [13, 'assign', { order: designated, changeRequests: 'error' }, '指定打手更换申请读取失败'],
    [
      14,
      'assign',
      { order: designated, usableRequests: [approved('a'), approved('b')] },
      '存在多条可用的指定打手更换申请，请选择本次派单使用的一条',
    ],
    [
      15,
      'assign',
      { order: designated, linkedRequestId: 'elsewhere' },
      '所选更换申请与当前订单或目标打手不匹配',
    ],
    [
      16,
      'remove-provider',
      { order: order({ serviceProviderParticipants: [] }), plan: lone },
      '当前订单没有可移除的协作打手',
    ],
    [17, 'remove-provider', { removedProviderId: undefined, plan: lone }, '请选择要移除的协作打手'],
    [18, 'remove-provider', { removedProviderId: 'lead', plan: lone }, '只能移除当前履约中的非主协作打手'],
    [19, 'reassign', { plan: lone }, '合作分成至少需要 2 个参与打手'],
    [
      20,
      'shares',
      { plan: [{ serviceProviderId: 'lead', rateBps: 3333.3, afterSaleCountEnabled: true }] },
      '每个打手的分成比例必须在 0%～100% 之间',
    ],
    [
      21,
      'shares',
      { plan: [{ serviceProviderId: 'lead', rateBps: 9999, afterSaleCountEnabled: true }] },
      '合作分成合计必须为 100%',
    ],
    [22, 'shares', { plan: lone, planConfirmed: false }, '请人工确认本次完整分成比例与售后计数设置'],
    [23, 'correct-progress', { percentText: '' }, '进度必须为 0～100 的整数'],
    [23, 'correct-progress', { percentText: '101' }, '进度必须为 0～100 的整数'],
    [23, 'correct-progress', { percentText: '12.5' }, '进度必须为 0～100 的整数'],
    [24, 'report-progress', { percentText: '39' }, '代报进度不能低于当前 40%'],
    [25, 'correct-progress', { description: '   ' }, '请填写进度说明'],
    [
      26,
      'report-progress',
      { uploadedFiles: [{ documentId: 'f1', mediaType: 'IMAGE' }] },
      '请先上传 2～9 个同时包含图片和视频的代报进度凭证',
    ],
    [27, 'assign', { reason: ' 四个字啊 ' }, '操作原因至少填写 5 个字'],
  ])('step %i (%s)', (_step, action, broken, message) => {
    expect(validateDispatchAction(passing(action, broken))).toBe(message);
  });

  it.each<[string, DispatchActionId, Partial<ChainInput>]>([
    ['assign', 'assign', {}],
    ['one provider at 100 % for shares', 'shares', { plan: lone }],
    [
      '33.33 / 33.33 / 33.34',
      'shares',
      {
        plan: ['33.33', '33.33', '33.34'].map((t, i) => ({
          serviceProviderId: `p${i}`,
          rateBps: percentTextToBps(t),
          afterSaleCountEnabled: true,
        })),
      },
    ],
    ['a typed 0 corrects to zero', 'correct-progress', { percentText: '0' }],
    [
      'the designated provider needs no request',
      'assign',
      { order: order({ status: 'PENDING_ASSIGNMENT', designatedServiceProvider: provider('new') }) },
    ],
    ['first dispatch without a usable request', 'assign', { order: designated, usableRequests: [] }],
  ])('passes: %s', (_name, action, extra) => {
    expect(validateDispatchAction(passing(action, extra))).toBeUndefined();
  });

  it('rounds a typed rate to whole basis points', () => {
    expect(percentTextToBps('33.333')).toBe(3333);
    expect(percentTextToBps('')).toBeNaN();
  });
});

describe('the share plan', () => {
  it('seeds from the allocations and appends the invited provider at 0 % without after-sale counting', () => {
    expect(seedSharePlan(order(), 'reassign', 'new')).toEqual([
      { serviceProviderId: 'lead', rateBps: 7000, afterSaleCountEnabled: true },
      { serviceProviderId: 'helper', rateBps: 3000, afterSaleCountEnabled: false },
      { serviceProviderId: 'new', rateBps: 0, afterSaleCountEnabled: false },
    ]);
    expect(seedSharePlan(order(), 'shares', 'new')).toHaveLength(2);
    expect(seedSharePlan(order(), 'add-provider', 'helper')).toHaveLength(2);
  });

  it('keys its rebuild on content, so an equal refetch keeps the edits', () => {
    const first = sharePlanSource(order(), 'new');
    expect(sharePlanSource(structuredClone(order()), 'new')).toBe(first);
    expect(sharePlanSource(order(), 'other')).not.toBe(first);
    const changed = order({
      settlementPreview: { allocations: [{ serviceProvider: provider('lead'), collaborationRateBps: 6000 }] },
    });
    expect(sharePlanSource(changed, 'new')).not.toBe(first);
  });
});
