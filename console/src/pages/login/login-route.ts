// What the sign-in window's address asks for: the form to open first and its prefilled token.

export type LoginMode =
  'login' | 'forgot-password' | 'reset-password' | 'first-admin' | 'invitation-token' | 'invitation-register';

export interface InitialLoginRoute {
  mode: LoginMode;
  resetPasswordToken: string;
  registrationToken: string;
}

/** The query of a hash route: after the first "?", up to a second "?" if there is one. */
export function hashQuery(hash: string): URLSearchParams {
  const start = hash.indexOf('?');
  if (start < 0) return new URLSearchParams();
  const rest = hash.slice(start + 1);
  const end = rest.indexOf('?');
  return new URLSearchParams(end < 0 ? rest : rest.slice(0, end));
}

export function initialLoginRoute(hash: string): InitialLoginRoute {
  const query = hashQuery(hash);
  const resetPasswordToken = query.get('resetPasswordToken');
  if (resetPasswordToken !== null) {
    return { mode: 'reset-password', resetPasswordToken, registrationToken: '' };
  }
  const registrationToken = query.get('registrationToken');
  if (registrationToken !== null) {
    return { mode: 'invitation-token', resetPasswordToken: '', registrationToken };
  }
  return { mode: 'login', resetPasswordToken: '', registrationToken: '' };
}

// Made at the first invitation shown, not while the sign-in page starts: a formatter with a time
// zone costs the engine milliseconds of set-up.
let expiryFormat: Intl.DateTimeFormat | undefined;
const expiryFormatter = () =>
  (expiryFormat ??= new Intl.DateTimeFormat('zh-CN', {
    timeZone: 'Asia/Shanghai',
    month: 'long',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  }));

/** Month, day, hour and minute of an invitation's expiry in Beijing time. */
export function formatInvitationExpiry(value: unknown): string {
  if (typeof value !== 'string' && typeof value !== 'number') return '未知时间';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '未知时间';
  return expiryFormatter().format(date);
}
