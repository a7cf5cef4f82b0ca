import { describe, expect, it } from 'vitest';
import {
  aggregateBusinessNoLabel,
  checkRetryReason,
  emptyPolicyFilter,
  filterPolicies,
  pagePolicies,
  policyCounters,
  surfaceLabel,
  type ApiEncryptionPolicy,
} from './policy-model';

const policy = (operationId: string, patch: Partial<ApiEncryptionPolicy>): ApiEncryptionPolicy => ({
  operationId,
  summary: operationId,
  method: 'POST',
  path: `/${operationId}`,
  module: '订单',
  surface: 'app',
  clientSurface: 'OWNER',
  mode: 'OPTIONAL',
  encryptionRequired: false,
  locked: false,
  version: 1,
  ...patch,
});

const fixture = [
  policy('admin_login', { surface: 'admin', clientSurface: null, encryptionRequired: true, module: '账号' }),
  policy('owner_order', { encryptionRequired: true }),
  policy('provider_pay', {
    clientSurface: 'SERVICE_PROVIDER',
    mode: 'REQUIRED_LOCKED',
    encryptionRequired: true,
    locked: true,
  }),
  policy('legacy_login', { clientSurface: 'LEGACY' }),
  policy('mini_catalogue', { clientSurface: 'MINI_PROGRAM', summary: '小程序目录' }),
  policy('callback', { clientSurface: 'PAYMENT_CHANNEL', mode: 'SIGNED_EXTERNAL', locked: true }),
];
const ids = (filter: Partial<typeof emptyPolicyFilter>) =>
  filterPolicies(fixture, { ...emptyPolicyFilter, ...filter }).map((p) => p.operationId);

describe('policy filters', () => {
  it('"兼容端" labels every other app surface, but the LEGACY filter keeps only LEGACY', () => {
    expect(surfaceLabel(fixture[3]!)).toBe('兼容端');
    expect(surfaceLabel(fixture[4]!)).toBe('兼容端');
    expect(ids({ surface: 'LEGACY' })).toEqual(['legacy_login']);
    expect(ids({ surface: 'ADMIN' })).toEqual(['admin_login']);
  });

  it.each([
    ['REQUIRED', ['admin_login', 'owner_order', 'provider_pay']],
    ['OPTIONAL_ON', ['admin_login', 'owner_order']],
    ['OPTIONAL_OFF', ['legacy_login', 'mini_catalogue']],
    ['SYSTEM_LOCKED', ['provider_pay']],
    ['SIGNED_EXTERNAL', ['callback']],
  ] as const)('state %s', (state, expected) => {
    expect(ids({ state })).toEqual(expected);
  });

  it('searches summary, id, path and module ignoring case', () => {
    expect(ids({ search: ' 小程序 ' })).toEqual(['mini_catalogue']);
    expect(ids({ search: '/OWNER_' })).toEqual(['owner_order']);
    expect(ids({ search: '账号', module: '账号' })).toEqual(['admin_login']);
  });

  it('counts over the whole list and corrects a page beyond the last', () => {
    expect(policyCounters(fixture)).toEqual({ total: 6, required: 3, optionalOn: 2, locked: 1, external: 1 });
    expect(pagePolicies(fixture, 9, 4)).toMatchObject({ page: 2, pageCount: 2 });
    expect(pagePolicies([], 3, 20)).toMatchObject({ page: 1, pageCount: 1, items: [] });
  });
});

describe('operations centre', () => {
  it('labels aggregates and refuses a four-character retry reason', () => {
    expect(aggregateBusinessNoLabel({ aggregateType: 'order' })).toBe('订单编号暂不可用');
    expect(aggregateBusinessNoLabel({ aggregateType: 'SETTLEMENT' })).toBe('业务编号暂不可用');
    expect(aggregateBusinessNoLabel({ aggregateType: 'ORDER', aggregateBusinessNo: 'QV1' })).toBe('QV1');
    expect(checkRetryReason(' 四个字啊 ')).toBe('重试原因需填写 5 至 3000 个字符');
    expect(checkRetryReason('渠道已恢复')).toBeUndefined();
  });
});
