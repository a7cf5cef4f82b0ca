// The administrator password rule shared by registration and password reset.

const utf8 = new TextEncoder();

export const passwordRuleMessage = '密码需为 8-72 字节，并同时包含大写字母、小写字母和数字';

/** At least 8 characters, at most 72 UTF-8 bytes, with a lower-case letter, a capital and a digit. */
export function isAcceptablePassword(password: string): boolean {
  return (
    [...password].length >= 8 &&
    utf8.encode(password).length <= 72 &&
    /[a-z]/.test(password) &&
    /[A-Z]/.test(password) &&
    /[0-9]/.test(password)
  );
}
