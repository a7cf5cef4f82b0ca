import { describe, expect, it } from 'vitest';
import {
  adminAccountActions,
  PASSWORD_MISMATCH,
  PASSWORD_WARNING,
  REASON_WARNING,
  validateAdminEmail,
  validateAdminPassword,
  validateOperationReason,
} from './admin-account-rules';
import type { AdminAccount } from './admin-roles-api';

describe('administrator checks', () => {
  it.each([
    ['abcd    ', REASON_WARNING],
    ['  abcde ', null],
    ['五个字原因', null],
  ])('reason %j', (reason, warning) => {
    expect(validateOperationReason(reason)).toBe(warning);
  });

  it.each([
    // 24 CJK characters are 72 bytes, so with "Aa1" the password is over the limit.
    [`${'密'.repeat(24)}Aa1`, undefined, PASSWORD_WARNING],
    [`${'密'.repeat(23)}Aa1`, undefined, null],
    ['Abcdef12', undefined, null],
    ['Abcdef1', undefined, PASSWORD_WARNING],
    ['abcdefg1', undefined, PASSWORD_WARNING],
    ['ABCDEFG1', undefined, PASSWORD_WARNING],
    ['Abcdefgh', undefined, PASSWORD_WARNING],
    ['Abcdef12', 'Abcdef13', PASSWORD_MISMATCH],
  ])('password %j', (password, confirmation, warning) => {
    expect(validateAdminPassword(password, confirmation)).toBe(warning);
  });

  it.each([
    [' ops@quvo.local ', true],
    ['ops@quvo', false],
    ['o ps@quvo.local', false],
    ['ops@@quvo.local', false],
    ['@quvo.local', false],
  ])('e-mail %j', (email, valid) => {
    expect(validateAdminEmail(email) === null).toBe(valid);
  });
});

describe('adminAccountActions', () => {
  const base: AdminAccount = {
    id: 7,
    email: 'a@quvo.local',
    firstname: '甲',
    lastname: null,
    status: 'ACTIVE',
    isActive: true,
    registrationCompleted: true,
    invitationExpiresAt: null,
    roles: [],
    updatedAt: '2025-12-01T00:00:00.000Z',
  };
  const labels = (account: AdminAccount, me: number | null) =>
    adminAccountActions(account, me).map((item) => `${item.label}${item.disabled ? '(禁用)' : ''}`);

  it.each([
    [base, 1, ['编辑资料', '分配岗位', '重置密码', '停用账号']],
    [base, 7, ['编辑资料', '分配岗位', '重置密码', '停用账号(禁用)']],
    [
      { ...base, status: 'DISABLED', isActive: false } as AdminAccount,
      1,
      ['编辑资料', '分配岗位', '启用账号'],
    ],
    [
      { ...base, status: 'PENDING', isActive: false, registrationCompleted: false } as AdminAccount,
      1,
      ['编辑资料', '分配岗位', '重新签发邀请', '撤销邀请'],
    ],
    [
      { ...base, status: 'DISABLED', isActive: false, registrationCompleted: false } as AdminAccount,
      1,
      ['编辑资料', '分配岗位', '重新签发邀请'],
    ],
  ])('menu %#', (account, me, expected) => {
    expect(labels(account, me)).toEqual(expected);
  });
});
