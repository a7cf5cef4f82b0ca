import { describe, expect, it } from 'vitest';
import {
  avatarChange,
  EMPTY_OWNER_FILTERS,
  isValidNewBusinessNo,
  normalizeBusinessNoInput,
  normalizeOwnerDetail,
  ownerListQuery,
  temporaryPasswordLabel,
  visiblePhone,
} from './owner-accounts-model';

describe('owner list request', () => {
  it('sends local day bounds as ISO instants and leaves the order unchecked', () => {
    const query = ownerListQuery(
      {
        ...EMPTY_OWNER_FILTERS,
        keyword: '  V100001 ',
        status: 'BLOCKED',
        registeredFrom: '2025-12-10',
        registeredTo: '2025-12-01',
      },
      1,
      20,
    );
    expect(query).toEqual({
      page: 1,
      pageSize: 20,
      keyword: 'V100001',
      blocked: true,
      registeredFrom: new Date(2025, 11, 10, 0, 0, 0, 0).toISOString(),
      registeredTo: new Date(2025, 11, 1, 23, 59, 59, 999).toISOString(),
    });
    expect(ownerListQuery({ ...EMPTY_OWNER_FILTERS, status: 'ACTIVE', channel: 'PHONE' }, 2, 50)).toEqual({
      page: 2,
      pageSize: 50,
      blocked: false,
      registrationChannel: 'PHONE',
    });
  });
});

describe('V numbers', () => {
  it.each([
    ['v88888', 'v88888', true],
    ['V1234', 'V1234', false],
    [`V${'1'.repeat(32)}`, `V${'1'.repeat(32)}`, false],
    [`V${'1'.repeat(31)}`, `V${'1'.repeat(31)}`, true],
    ['V88888', 'V88889', false],
  ])('%s repeated as %s', (typed, repeated, valid) => {
    const number = normalizeBusinessNoInput(typed);
    expect(isValidNewBusinessNo(number, normalizeBusinessNoInput(repeated))).toBe(valid);
  });
});

describe('owner detail', () => {
  const format = (iso: string) => iso.slice(0, 10);
  const now = Date.parse('2025-12-15T00:00:00Z');

  it.each([
    [false, null, '不适用'],
    [true, null, '期限缺失，请重新重置'],
    [true, '2025-12-14T00:00:00.000Z', '已过期（2025-12-14）'],
    [true, '2025-12-16T00:00:00.000Z', '2025-12-16'],
  ])('forced %s, expiry %s', (mustChangePassword, temporaryPasswordExpiresAt, label) => {
    expect(temporaryPasswordLabel({ mustChangePassword, temporaryPasswordExpiresAt }, format, now)).toBe(
      label,
    );
  });

  it('lifts the account record and derives reset support and the lock', () => {
    const owner = normalizeOwnerDetail(
      {
        documentId: 'o1',
        ownerNo: 'V100001',
        nickname: '星河',
        avatarUrl: null,
        phoneMasked: '138****0000',
        registeredAt: '2025-01-01T00:00:00.000Z',
        profileVersion: 3,
        blocked: false,
        registrationChannel: 'PHONE',
        account: {
          usernameMasked: null,
          registrationChannel: 'ACCOUNT_PASSWORD',
          blocked: true,
          lastLoginAt: null,
          passwordChangedAt: null,
          mustChangePassword: false,
          temporaryPasswordExpiresAt: null,
          loginLockedUntil: '2025-12-15T01:00:00.000Z',
        },
      },
      now,
    );
    expect(owner.blocked).toBe(true);
    expect(owner.passwordResetSupported).toBe(true);
    expect(owner.loginLocked).toBe(true);
    expect(owner.lockedUntil).toBe('2025-12-15T01:00:00.000Z');
  });

  it('shows the full phone only to super administrators, even when the reply carries it', () => {
    const owner = { phone: '13800001234', phoneMasked: '138****1234' };
    expect(visiblePhone(owner, true)).toBe('13800001234');
    expect(visiblePhone(owner, false)).toBe('138****1234');
    expect(visiblePhone({ phoneMasked: null }, false)).toBe('未绑定');
  });

  it.each([
    ['new-file', true, { avatarFileId: 'new-file' }],
    [null, true, { avatarFileId: null }],
    [null, false, {}],
  ])('avatar %s after removal %s', (fileId, remove, expected) => {
    expect(avatarChange(fileId, remove)).toEqual(expected);
  });
});
