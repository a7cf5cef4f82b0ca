// The sign-in page's state and every move it makes, as one reducer: which form shows, the
// entry state around the session resume and the hand-over, the fields and the remembered
// accounts. The steps that call out (login-flows.ts) only dispatch these moves.
import type { RegistrationInfo } from './login-api';
import type { InitialLoginRoute, LoginMode } from './login-route';
import type { RememberedAccount } from './remembered-accounts';

export type LoginEntryState =
  'checking-session' | 'loading-resources' | 'load-error' | 'idle' | 'authenticating';

export interface LoginError {
  message: string;
  retry: 'session' | 'resources';
}

export interface LoginFields {
  /** Also the e-mail of the forgot-password and first-administrator forms. */
  account: string;
  password: string;
  newPassword: string;
  confirmPassword: string;
  firstname: string;
  lastname: string;
  invitationToken: string;
  resetToken: string;
}

export interface LoginState {
  mode: LoginMode;
  entryState: LoginEntryState;
  fields: LoginFields;
  registrationInfo: RegistrationInfo | null;
  rememberedAccounts: RememberedAccount[];
  remember: boolean;
  showSecrets: boolean;
  /** Stays on after a successful hand-over, until a return or another account resets it. */
  busy: boolean;
  resetMailSent: boolean;
  lastError: LoginError | null;
  closeConfirmOpen: boolean;
}

export type LoginAction =
  // Typing. The account field also drops a filled-in password and the remember flag.
  | { type: 'edited'; field: keyof LoginFields; value: string }
  | { type: 'remember-set'; value: boolean }
  | { type: 'secrets-shown'; value: boolean }
  | { type: 'close-confirm-set'; open: boolean }
  // Remembered accounts.
  | { type: 'remembered-cleared' }
  | { type: 'remembered-listed'; accounts: RememberedAccount[] }
  | { type: 'remembered-chosen'; account: string; reset: boolean }
  | { type: 'remembered-filled'; password: string }
  | { type: 'remembered-expired'; account: string }
  // Entry: the session check and the hand-over.
  | { type: 'session-checking' }
  | { type: 'session-absent' }
  | { type: 'entry-failed'; error: LoginError }
  | { type: 'handover-started' }
  | { type: 'handover-lost' }
  // Submits.
  | { type: 'busy-set'; value: boolean }
  | { type: 'authenticating' }
  | { type: 'authentication-failed'; clearPassword: boolean }
  | { type: 'invitation-verified'; token: string; info: RegistrationInfo }
  | { type: 'reset-mail-sent' }
  | { type: 'password-reset-done' }
  // Navigation between the forms, and the resets.
  | { type: 'back-to-sign-in' }
  | { type: 'returned-to-login' }
  | { type: 'other-account-ready' }
  | { type: 'mode-opened'; mode: 'invitation-token' | 'first-admin' | 'forgot-password' };

export function initialLoginState(route: InitialLoginRoute): LoginState {
  return {
    mode: route.mode,
    entryState: 'checking-session',
    fields: {
      account: '',
      password: '',
      newPassword: '',
      confirmPassword: '',
      firstname: '',
      lastname: '',
      invitationToken: route.registrationToken,
      resetToken: route.resetPasswordToken,
    },
    registrationInfo: null,
    rememberedAccounts: [],
    remember: false,
    showSecrets: false,
    busy: false,
    resetMailSent: false,
    lastError: null,
    closeConfirmOpen: false,
  };
}

function withFields(state: LoginState, fields: Partial<LoginFields>): LoginState {
  return { ...state, fields: { ...state.fields, ...fields } };
}

const noNewPasswords = { newPassword: '', confirmPassword: '' } as const;

export function loginReducer(state: LoginState, action: LoginAction): LoginState {
  switch (action.type) {
    case 'edited':
      if (action.field === 'account') {
        return { ...withFields(state, { account: action.value, password: '' }), remember: false };
      }
      return withFields(state, { [action.field]: action.value });
    case 'remember-set':
      return { ...state, remember: action.value };
    case 'secrets-shown':
      return { ...state, showSecrets: action.value };
    case 'close-confirm-set':
      return { ...state, closeConfirmOpen: action.open };

    // The start sends these to a page that is already in their state; a new object would
    // re-render the whole page for nothing before its first paint.
    case 'remembered-cleared':
      if (
        state.fields.account === '' &&
        state.fields.password === '' &&
        state.rememberedAccounts.length === 0 &&
        !state.remember &&
        !state.showSecrets
      ) {
        return state;
      }
      return {
        ...withFields(state, { account: '', password: '' }),
        rememberedAccounts: [],
        remember: false,
        showSecrets: false,
      };
    case 'remembered-listed':
      if (action.accounts.length === 0 && state.rememberedAccounts.length === 0) return state;
      return { ...state, rememberedAccounts: action.accounts };
    case 'remembered-chosen': {
      const chosen = withFields(state, { account: action.account, password: '' });
      return action.reset ? { ...chosen, remember: false, showSecrets: false } : chosen;
    }
    case 'remembered-filled':
      return { ...withFields(state, { password: action.password }), remember: true };
    case 'remembered-expired':
      return {
        ...state,
        rememberedAccounts: state.rememberedAccounts.map((entry) =>
          entry.account === action.account ? { ...entry, expired: true } : entry,
        ),
      };

    case 'session-checking':
      if (state.entryState === 'checking-session' && state.lastError === null) return state;
      return { ...state, lastError: null, entryState: 'checking-session' };
    case 'session-absent':
      return { ...state, entryState: 'idle' };
    case 'entry-failed':
      return { ...state, lastError: action.error, entryState: 'load-error', busy: false };
    case 'handover-started':
      return { ...state, lastError: null, entryState: 'loading-resources' };
    case 'handover-lost':
      return { ...state, entryState: 'idle', busy: false };

    case 'busy-set':
      return { ...state, busy: action.value };
    case 'authenticating':
      return { ...state, lastError: null, entryState: 'authenticating', busy: true };
    case 'authentication-failed': {
      const failed: LoginState = { ...state, entryState: 'idle', busy: false };
      return action.clearPassword ? withFields(failed, { password: '' }) : failed;
    }
    case 'invitation-verified':
      return {
        ...withFields(state, {
          invitationToken: action.token,
          firstname: action.info.firstname ?? '',
          lastname: action.info.lastname ?? '',
        }),
        registrationInfo: action.info,
        mode: 'invitation-register',
      };
    case 'reset-mail-sent':
      return { ...state, resetMailSent: true };
    case 'password-reset-done':
      return {
        ...withFields(state, { ...noNewPasswords, password: '' }),
        busy: false,
        entryState: 'idle',
        mode: 'login',
      };

    case 'back-to-sign-in':
      return {
        ...withFields(state, noNewPasswords),
        lastError: null,
        entryState: 'idle',
        mode: 'login',
        registrationInfo: null,
        resetMailSent: false,
        showSecrets: false,
      };
    case 'returned-to-login':
      return {
        ...withFields(state, noNewPasswords),
        lastError: null,
        entryState: 'idle',
        busy: false,
        showSecrets: false,
        mode: 'login',
        registrationInfo: null,
      };
    case 'other-account-ready':
      return { ...state, lastError: null, entryState: 'idle', busy: false };
    case 'mode-opened':
      switch (action.mode) {
        case 'invitation-token':
          return { ...state, registrationInfo: null, showSecrets: false, mode: action.mode };
        case 'forgot-password':
          return { ...state, resetMailSent: false, mode: action.mode };
        case 'first-admin':
          return { ...state, mode: action.mode };
      }
  }
}
