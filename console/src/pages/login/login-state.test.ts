import { describe, expect, it } from 'vitest';
import { initialLoginState, loginReducer, type LoginAction, type LoginState } from './login-state';

// A signed-in-looking page in the middle of things: every reset has something to undo.
const busyPage: LoginState = {
  ...initialLoginState({ mode: 'invitation-register', resetPasswordToken: '', registrationToken: 'inv' }),
  entryState: 'load-error',
  fields: {
    account: 'ops',
    password: 'Secret-1',
    newPassword: 'New-pass-1',
    confirmPassword: 'New-pass-1',
    firstname: '新',
    lastname: '',
    invitationToken: 'inv',
    resetToken: '',
  },
  registrationInfo: { email: 'n@quvo.local', firstname: '新', lastname: null, invitationExpiresAt: '' },
  remember: true,
  showSecrets: true,
  busy: true,
  resetMailSent: true,
  lastError: { message: '主窗口会话通道尚未就绪', retry: 'resources' },
};

describe('sign-in page moves', () => {
  it.each<[string, LoginAction, Partial<LoginState>, Partial<LoginState['fields']>]>([
    [
      'typing an account drops the filled-in password and remember',
      { type: 'edited', field: 'account', value: 'x' },
      { remember: false },
      { account: 'x', password: '' },
    ],
    [
      'typing a password keeps remember',
      { type: 'edited', field: 'password', value: 'y' },
      { remember: true },
      { password: 'y' },
    ],
    [
      'a failed sign-in with wrong credentials empties the password',
      { type: 'authentication-failed', clearPassword: true },
      { entryState: 'idle', busy: false },
      { password: '' },
    ],
    [
      'a return to the sign-in window resets the form but keeps the typed account',
      { type: 'returned-to-login' },
      {
        mode: 'login',
        entryState: 'idle',
        busy: false,
        showSecrets: false,
        registrationInfo: null,
        lastError: null,
        resetMailSent: true,
      },
      { account: 'ops', newPassword: '', confirmPassword: '' },
    ],
    [
      'back to sign-in also forgets a sent reset mail',
      { type: 'back-to-sign-in' },
      { mode: 'login', entryState: 'idle', busy: true, resetMailSent: false, registrationInfo: null },
      { newPassword: '', confirmPassword: '' },
    ],
    [
      'a lost hand-over ends busy and idles',
      { type: 'handover-lost' },
      { entryState: 'idle', busy: false, lastError: busyPage.lastError },
      {},
    ],
    [
      'opening the invitation forgets its info and hides secrets',
      { type: 'mode-opened', mode: 'invitation-token' },
      { mode: 'invitation-token', registrationInfo: null, showSecrets: false },
      {},
    ],
  ])('%s', (_what, action, state, fields) => {
    const next = loginReducer(busyPage, action);
    expect(next).toMatchObject(state);
    expect(next.fields).toEqual({ ...busyPage.fields, ...fields });
  });

  it('marks only the named remembered account expired', () => {
    const listed = loginReducer(busyPage, {
      type: 'remembered-listed',
      accounts: [
        { account: 'ops', expired: false },
        { account: 'admin', expired: false },
      ],
    });
    expect(loginReducer(listed, { type: 'remembered-expired', account: 'admin' }).rememberedAccounts).toEqual(
      [
        { account: 'ops', expired: false },
        { account: 'admin', expired: true },
      ],
    );
  });

  // The page's start sends these whatever the state; each new object re-rendered the whole page
  // before its first paint.
  it.each<[string, LoginAction]>([
    ['clearing the remembered accounts', { type: 'remembered-cleared' }],
    ['listing no remembered account', { type: 'remembered-listed', accounts: [] }],
    ['checking the session again', { type: 'session-checking' }],
  ])('leaves a page that is already there untouched by %s', (_what, action) => {
    const opened = initialLoginState({ mode: 'login', resetPasswordToken: '', registrationToken: '' });
    expect(loginReducer(opened, action)).toBe(opened);
    const listed: LoginState = { ...busyPage, rememberedAccounts: [{ account: 'ops', expired: false }] };
    expect(loginReducer(listed, action)).not.toBe(listed);
  });
});
