import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  activeOrdersMessage,
  NEW_PROVIDER_PROFILE,
  profileRequest,
  ratingLabel,
  toProfileInput,
  validateProviderLoginName,
  validateProviderProfile,
  LOGIN_NAME_RULE_ERROR,
  type ServiceProviderDetail,
} from './service-providers-model';

const adminRequest = vi.fn();
vi.mock('@/api/client', () => ({
  adminRequest: (...args: unknown[]) => adminRequest(...args) as unknown,
  newIdempotencyKey: () => 'key',
}));
const { loadAllServiceProviderOptions } = await import('./service-providers-api');

describe('provider login names and profiles', () => {
  it.each([
    ['ab', LOGIN_NAME_RULE_ERROR],
    ['1ab', LOGIN_NAME_RULE_ERROR],
    ['_ab', LOGIN_NAME_RULE_ERROR],
    ['a'.repeat(81), LOGIN_NAME_RULE_ERROR],
    ['   ', '登录账号不能为空'],
    [' a.b ', null],
  ])('login name %j', (name, error) => {
    expect(validateProviderLoginName(name)).toBe(error);
  });

  it.each([
    [{ displayName: '   ' }, '展示名称不能为空'],
    [{ displayName: '名'.repeat(40) }, null],
    [{ displayName: '名'.repeat(41) }, '展示名称最多 40 个字'],
    [{ displayName: '王牌', bio: '简'.repeat(2001) }, '个人简介最多 2000 个字'],
    [{ displayName: '王牌', historicalRecordSummary: '战'.repeat(3001) }, '历史战绩最多 3000 个字'],
  ])('profile %#', (change, error) => {
    expect(validateProviderProfile({ ...NEW_PROVIDER_PROFILE, ...change })).toBe(error);
  });

  it('keeps a blocked provider paused and sends empty texts as null', () => {
    const detail = {
      displayName: '极速先锋',
      bio: null,
      historicalRecordSummary: null,
      level: 'GOLD',
      workStatus: 'AVAILABLE',
      displayStatus: 'VISIBLE',
      featured: true,
      blocked: true,
    } as ServiceProviderDetail;
    const input = toProfileInput(detail);
    expect(input.workStatus).toBe('PAUSED');
    expect(profileRequest({ ...input, displayName: ' 极速先锋 ', bio: '  ' })).toMatchObject({
      displayName: '极速先锋',
      bio: null,
      historicalRecordSummary: null,
    });
  });

  it('shows 5.00 without a rating and joins active order numbers', () => {
    expect(ratingLabel({ averageRating: null })).toBe('5.00');
    expect(ratingLabel({ averageRating: 4.5 })).toBe('4.50');
    expect(activeOrdersMessage({ orderNos: ['QV1', 'QV2'] })).toBe(
      '该打手仍有关联订单 QV1、QV2，请先完成改派后再禁用账号',
    );
    expect(activeOrdersMessage(null)).toBe('该打手仍有进行中订单，请先完成改派后再禁用账号');
  });
});

describe('loadAllServiceProviderOptions', () => {
  beforeEach(() => {
    adminRequest.mockReset();
  });

  it('reads page 1, then the rest at once, and keeps the page order', async () => {
    const pending: ((value: unknown) => void)[] = [];
    adminRequest.mockImplementation((_path: string, options: { query: { page: number } }) => {
      const page = options.query.page;
      const reply = {
        data: [{ documentId: `p${page}` }],
        meta: { page, pageSize: 100, pageCount: 3, total: 3 },
      };
      if (page === 1) return Promise.resolve(reply);
      return new Promise((resolve) => pending.push(() => resolve(reply)));
    });
    const all = loadAllServiceProviderOptions();
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    // The later page answers first.
    pending[1]?.(undefined);
    pending[0]?.(undefined);
    expect((await all).map((item) => item.documentId)).toEqual(['p1', 'p2', 'p3']);
    expect(
      adminRequest.mock.calls.map((call) => (call[1] as { query: { page: number } }).query.page),
    ).toEqual([1, 2, 3]);
  });
});
