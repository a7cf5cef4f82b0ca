// The administrator pages' checks and row model: reasons, passwords, e-mails, names and the
// row menu. Each check answers the warning to show, or null when the value passes.
import type { AdminAccount } from './admin-roles-api';

export const REASON_WARNING = '请填写至少 5 个字的操作原因';
export const REASON_MAX_LENGTH = 3000;
export const PASSWORD_WARNING = '密码需包含大小写字母和数字，长度为 8-72 字节';
export const PASSWORD_MISMATCH = '两次输入的密码不一致';
export const EMAIL_WARNING = '请填写有效的管理员邮箱';

export function validateOperationReason(reason: string): string | null {
  return reason.trim().length >= 5 ? null : REASON_WARNING;
}

/** 8 to 72 bytes in UTF-8 (what the server's hash takes), with a-z, A-Z and a digit. */
export function validateAdminPassword(password: string, confirmation?: string): string | null {
  const bytes = new TextEncoder().encode(password).length;
  if (bytes < 8 || bytes > 72 || !/[a-z]/.test(password) || !/[A-Z]/.test(password) || !/\d/.test(password))
    return PASSWORD_WARNING;
  if (confirmation !== undefined && confirmation !== password) return PASSWORD_MISMATCH;
  return null;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function validateAdminEmail(email: string): string | null {
  return EMAIL.test(email.trim()) ? null : EMAIL_WARNING;
}

export function accountDisplayName(account: Pick<AdminAccount, 'firstname' | 'lastname'>): string {
  const name = `${account.firstname ?? ''}${account.lastname ?? ''}`.trim();
  return name === '' ? '未填写姓名' : name;
}

/** The first two role names, then "+n" for the others. */
export function roleSummary(roles: readonly { name: string }[]): string {
  const shown = roles.slice(0, 2).map((role) => role.name);
  return roles.length > 2 ? `${shown.join('、')} +${roles.length - 2}` : shown.join('、');
}

export type AdminAccountAction = 'edit' | 'roles' | 'invitation' | 'revoke' | 'password' | 'status';

export interface AdminAccountMenuItem {
  action: AdminAccountAction;
  label: string;
  disabled: boolean;
  separatorBefore: boolean;
}

export function adminAccountActions(
  account: AdminAccount,
  currentUserId: number | null,
): AdminAccountMenuItem[] {
  const items: AdminAccountMenuItem[] = [
    { action: 'edit', label: '编辑资料', disabled: false, separatorBefore: false },
    { action: 'roles', label: '分配岗位', disabled: false, separatorBefore: false },
  ];
  const add = (action: AdminAccountAction, label: string, disabled = false, separatorBefore = false) =>
    items.push({ action, label, disabled, separatorBefore });
  if (!account.registrationCompleted) add('invitation', '重新签发邀请');
  if (account.status === 'PENDING' || account.status === 'EXPIRED') add('revoke', '撤销邀请');
  if (account.status === 'ACTIVE') add('password', '重置密码');
  if (account.registrationCompleted)
    add('status', account.isActive ? '停用账号' : '启用账号', account.id === currentUserId, true);
  return items;
}
