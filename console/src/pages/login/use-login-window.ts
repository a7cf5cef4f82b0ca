// The sign-in window's behaviour: the steps that call out (session resume, hand-over,
// remembered accounts, every submit) beside the page's state machine (login-state.ts), and the
// hook that runs them for the page.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { ApiError, isAbort } from '@/api/client';
import type { AdminSession } from '@/session/session-store';
import { initialLoginRoute } from './login-route';
import type { LoginServices } from './login-services';
import {
  initialLoginState,
  loginReducer,
  type LoginAction,
  type LoginFields,
  type LoginState,
} from './login-state';
import { isAcceptablePassword, passwordRuleMessage } from './password-rule';
import {
  readRememberedAccountNames,
  rememberAccountFirst,
  storeRememberedAccountNames,
  type RememberedAccount,
} from './remembered-accounts';

export type { LoginEntryState, LoginError } from './login-state';

export const loginTexts = {
  rememberedReadFailed: '无法读取系统保存的登录信息，请手动输入',
  savedPasswordReadFailed: '无法读取该账号保存的密码，请手动输入',
  rememberUpdateFailed: '登录成功，但本地登录信息更新失败',
  sessionLost: '登录状态已失效，请重新登录',
  resourcesFallback: '无法加载系统资源，请稍后重试',
  signInFallback: '暂时无法进入管理后台，请稍后重试',
  invitationAccepted: '邀请验证通过，请设置管理员资料',
  invitationFallback: '无法验证邀请，请稍后重试',
  registrationFallback: '暂时无法完成注册，请稍后重试',
  firstAdminFallback: '首位管理员创建失败',
  passwordsDiffer: '两次输入的密码不一致',
  resetMailSent: '若该账号存在，重置邮件会发送到对应邮箱',
  forgotFallback: '暂时无法提交重置请求',
  resetTokenMissing: '请填写密码重置令牌',
  resetDone: '密码已重置，请使用新密码登录',
  resetFallback: '密码重置失败',
  exitFailed: '无法退出应用，请稍后重试',
} as const;

export function expiredPasswordWarning(account: string): string {
  return `${account} 的已保存密码已过期，请重新输入`;
}

function isAuthenticationFailure(error: unknown): boolean {
  return error instanceof ApiError && (error.status === 400 || error.status === 401);
}

/** What an error toast says: the API error's message, else the form's own text. */
function apiMessage(error: unknown, fallback: string): string {
  return error instanceof ApiError && error.message !== '' ? error.message : fallback;
}

/** What the overlay says: any error's message, else the general text. */
function errorMessage(error: unknown, fallback: string): string {
  return error instanceof Error && error.message !== '' ? error.message : fallback;
}

/** The page's state with a synchronous read, so that a step sees what is current now. */
export interface LoginStore {
  getState(): LoginState;
  dispatch(action: LoginAction): void;
  subscribe(listener: () => void): () => void;
}

export function createLoginStore(initial: LoginState): LoginStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    dispatch(action) {
      const next = loginReducer(state, action);
      if (next === state) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/**
 * The steps of the page. Two counters keep late results harmless: the sequence number for
 * remembered-account reads (any keystroke makes a pending read stale) and the one current
 * abort controller for sign-in, resume and hand-over work.
 */
export function createLoginFlows(services: LoginServices, store: LoginStore) {
  const s = services;
  const { dispatch, getState } = store;
  let sequence = 0;
  let controller: AbortController | null = null;
  // The session being handed over, for a retry after the window's own copy is gone.
  let keptSession: AdminSession | null = null;

  const nextSequence = () => ++sequence;
  const freshController = () => {
    const next = new AbortController();
    controller = next;
    return next;
  };
  const abortCurrent = () => controller?.abort();

  // Fills the saved password of `account`, or marks it expired when the store has none.
  const fillSavedPassword = async (origin: string, account: string, mine: number) => {
    const login = await s.readRememberedLogin(origin, account);
    if (mine !== sequence) return;
    if (!login) {
      dispatch({ type: 'remembered-expired', account });
      s.messages.warning(expiredPasswordWarning(account));
      return;
    }
    dispatch({ type: 'remembered-filled', password: login.password });
  };

  const loadRememberedAccounts = async () => {
    const mine = nextSequence();
    dispatch({ type: 'remembered-cleared' });
    const origin = s.apiBaseUrl();
    try {
      const list = await s.listRememberedAccounts(origin, readRememberedAccountNames(origin));
      if (mine !== sequence) return;
      storeRememberedAccountNames(
        origin,
        list.map((entry) => entry.account),
      );
      dispatch({ type: 'remembered-listed', accounts: list });
      const chosen = list.find((entry) => !entry.expired) ?? list[0];
      if (!chosen) return;
      dispatch({ type: 'remembered-chosen', account: chosen.account, reset: false });
      if (chosen.expired) {
        s.messages.warning(expiredPasswordWarning(chosen.account));
        return;
      }
      await fillSavedPassword(origin, chosen.account, mine);
    } catch {
      if (mine !== sequence) return;
      dispatch({ type: 'remembered-cleared' });
      s.messages.warning(loginTexts.rememberedReadFailed);
    }
  };

  /** Hands a signed-in session to the admin window; false when it did not get there. */
  const continueWithSession = async (session: AdminSession, owner: AbortController) => {
    if (controller !== owner || owner.signal.aborted) return false;
    keptSession = session;
    dispatch({ type: 'handover-started' });
    try {
      await s.handOffSession(session, owner.signal);
      keptSession = s.getSession() ?? session;
      return true;
    } catch (error) {
      if (controller !== owner || isAbort(error)) return false;
      if (!s.getSession() || isAuthenticationFailure(error)) {
        s.clearSession();
        s.resetPermissions();
        s.clearQueryCache();
        keptSession = null;
        dispatch({ type: 'handover-lost' });
        s.messages.warning(loginTexts.sessionLost);
      } else {
        dispatch({
          type: 'entry-failed',
          error: { message: errorMessage(error, loginTexts.resourcesFallback), retry: 'resources' },
        });
      }
      return false;
    }
  };

  const checkExistingSession = async () => {
    const owner = freshController();
    dispatch({ type: 'session-checking' });
    let session: AdminSession;
    try {
      session = await s.resumeSession(owner.signal);
    } catch (error) {
      if (controller !== owner || owner.signal.aborted || isAbort(error)) return;
      s.clearSession();
      if (isAuthenticationFailure(error)) {
        dispatch({ type: 'session-absent' });
      } else {
        dispatch({
          type: 'entry-failed',
          error: { message: errorMessage(error, loginTexts.resourcesFallback), retry: 'session' },
        });
      }
      return;
    }
    await continueWithSession(session, owner);
  };

  /** Mount: the remembered accounts, then the session resume. The result undoes both. */
  const start = () => {
    void loadRememberedAccounts();
    void checkExistingSession();
    return () => {
      // Whatever is still pending belongs to a page that is gone (or was only tried once).
      nextSequence();
      abortCurrent();
    };
  };

  const returnToLogin = (message: string | undefined) => {
    abortCurrent();
    s.clearSession();
    keptSession = null;
    dispatch({ type: 'returned-to-login' });
    void loadRememberedAccounts();
    if (message) s.messages.warning(message);
  };

  // Field edits: any keystroke in the account or password field makes a pending read stale.
  const edit = (field: keyof LoginFields, value: string) => {
    if (field === 'account' || field === 'password') nextSequence();
    dispatch({ type: 'edited', field, value });
  };
  const setRemember = (value: boolean) => {
    nextSequence();
    dispatch({ type: 'remember-set', value });
  };

  const chooseSavedAccount = async (entry: RememberedAccount) => {
    const mine = nextSequence();
    dispatch({ type: 'remembered-chosen', account: entry.account, reset: true });
    if (entry.expired) {
      s.messages.warning(expiredPasswordWarning(entry.account));
      return;
    }
    try {
      await fillSavedPassword(s.apiBaseUrl(), entry.account, mine);
    } catch {
      if (mine !== sequence) return;
      s.messages.warning(loginTexts.savedPasswordReadFailed);
    }
  };

  /** Starts a submit that signs in: the previous work is abandoned. */
  const beginAuthenticating = () => {
    abortCurrent();
    const owner = freshController();
    dispatch({ type: 'authenticating' });
    return owner;
  };
  const failAuthenticating = (owner: AbortController, error: unknown, fallback: string) => {
    if (controller !== owner || isAbort(error)) return;
    s.messages.error(apiMessage(error, fallback));
    dispatch({ type: 'authentication-failed', clearPassword: false });
  };
  const passwordsUsable = () => {
    const { newPassword, confirmPassword } = getState().fields;
    if (newPassword !== confirmPassword) {
      s.messages.warning(loginTexts.passwordsDiffer);
      return false;
    }
    if (!isAcceptablePassword(newPassword)) {
      s.messages.warning(passwordRuleMessage);
      return false;
    }
    return true;
  };

  const signIn = async () => {
    if (getState().busy) return;
    const { fields, remember: keep } = getState();
    const name = fields.account.trim();
    const secret = fields.password;
    nextSequence();
    const owner = beginAuthenticating();
    let session: AdminSession;
    try {
      session = await s.loginWithPassword({
        email: name,
        password: secret,
        rememberMe: keep,
        signal: owner.signal,
      });
    } catch (error) {
      if (controller !== owner || isAbort(error)) return;
      if (error instanceof ApiError && error.code === 'LOGIN_FAILED') {
        dispatch({ type: 'edited', field: 'password', value: '' });
      }
      failAuthenticating(owner, error, loginTexts.signInFallback);
      return;
    }
    if (controller !== owner || owner.signal.aborted) return;
    const handOff = continueWithSession(session, owner);
    const origin = s.apiBaseUrl();
    try {
      if (keep) {
        rememberAccountFirst(origin, name);
        await s.saveRememberedLogin(origin, name, secret);
      } else {
        await s.clearRememberedLogin(origin, name);
      }
    } catch {
      s.messages.warning(loginTexts.rememberUpdateFailed);
    }
    dispatch({ type: 'edited', field: 'password', value: '' });
    await handOff;
  };

  const verifyInvitation = async () => {
    const token = getState().fields.invitationToken.trim();
    if (getState().busy || token === '') return;
    dispatch({ type: 'busy-set', value: true });
    try {
      const info = await s.fetchRegistrationInfo(token);
      dispatch({ type: 'invitation-verified', token, info });
      s.messages.success(loginTexts.invitationAccepted);
    } catch (error) {
      s.messages.error(apiMessage(error, loginTexts.invitationFallback));
    } finally {
      dispatch({ type: 'busy-set', value: false });
    }
  };

  // Registers an account and continues into the session the server opened for it.
  const registerWith = async (register: (signal: AbortSignal) => Promise<AdminSession>, fallback: string) => {
    const owner = beginAuthenticating();
    try {
      await continueWithSession(await register(owner.signal), owner);
    } catch (error) {
      failAuthenticating(owner, error, fallback);
    }
  };

  const registerInvitation = async () => {
    const { registrationInfo, busy, fields, remember } = getState();
    if (!registrationInfo || busy || !passwordsUsable()) return;
    await registerWith(
      (signal) =>
        s.registerByInvitation({
          registrationToken: fields.invitationToken,
          firstname: fields.firstname,
          lastname: fields.lastname,
          password: fields.newPassword,
          rememberMe: remember,
          signal,
        }),
      loginTexts.registrationFallback,
    );
  };

  const registerFirstAdmin = async () => {
    const { busy, fields, remember } = getState();
    if (busy || !passwordsUsable()) return;
    await registerWith(
      (signal) =>
        s.createFirstAdmin({
          email: fields.account,
          firstname: fields.firstname,
          lastname: fields.lastname,
          password: fields.newPassword,
          rememberMe: remember,
          signal,
        }),
      loginTexts.firstAdminFallback,
    );
  };

  const requestReset = async () => {
    const email = getState().fields.account.trim();
    if (getState().busy || email === '') return;
    dispatch({ type: 'busy-set', value: true });
    try {
      await s.requestPasswordReset(email);
      dispatch({ type: 'reset-mail-sent' });
      s.messages.success(loginTexts.resetMailSent);
    } catch (error) {
      s.messages.error(apiMessage(error, loginTexts.forgotFallback));
    } finally {
      dispatch({ type: 'busy-set', value: false });
    }
  };

  const resetPassword = async () => {
    const { busy, fields } = getState();
    if (busy) return;
    if (fields.resetToken.trim() === '') {
      s.messages.warning(loginTexts.resetTokenMissing);
      return;
    }
    if (!passwordsUsable()) return;
    const owner = beginAuthenticating();
    try {
      const session = await s.resetPasswordWithToken({
        resetPasswordToken: fields.resetToken,
        password: fields.newPassword,
        signal: owner.signal,
      });
      if (controller !== owner || owner.signal.aborted) return;
      if (session) {
        await continueWithSession(session, owner);
        return;
      }
      dispatch({ type: 'password-reset-done' });
      s.messages.success(loginTexts.resetDone);
    } catch (error) {
      failAuthenticating(owner, error, loginTexts.resetFallback);
    }
  };

  const backToSignIn = () => {
    abortCurrent();
    dispatch({ type: 'back-to-sign-in' });
    void loadRememberedAccounts();
  };

  const retry = async () => {
    const owner = freshController();
    const session = s.getSession() ?? keptSession;
    if (getState().lastError?.retry === 'resources' && session) {
      await continueWithSession(session, owner);
    } else {
      await checkExistingSession();
    }
  };

  const useOtherAccount = async () => {
    abortCurrent();
    dispatch({ type: 'busy-set', value: true });
    if (s.getSession() ?? keptSession) {
      try {
        await s.signOutAdmin();
      } catch {
        s.clearSession();
      }
    } else {
      s.clearSession();
    }
    s.resetPermissions();
    s.clearQueryCache();
    keptSession = null;
    dispatch({ type: 'other-account-ready' });
    void loadRememberedAccounts();
  };

  const confirmExit = async () => {
    dispatch({ type: 'close-confirm-set', open: false });
    try {
      await s.exitApplication();
    } catch {
      s.messages.error(loginTexts.exitFailed);
    }
  };

  return {
    start,
    returnToLogin,
    edit,
    setRemember,
    actions: {
      signIn,
      chooseSavedAccount,
      verifyInvitation,
      registerInvitation,
      registerFirstAdmin,
      requestReset,
      resetPassword,
      backToSignIn,
      openInvitation: () => dispatch({ type: 'mode-opened', mode: 'invitation-token' }),
      openFirstAdmin: () => dispatch({ type: 'mode-opened', mode: 'first-admin' }),
      openForgotPassword: () => dispatch({ type: 'mode-opened', mode: 'forgot-password' }),
      retry,
      useOtherAccount,
      confirmExit,
    },
  };
}

export function useLoginWindow(services: LoginServices, hash: string) {
  // The services and the address are fixed for the page's life.
  const [store] = useState(() => createLoginStore(initialLoginState(initialLoginRoute(hash))));
  const [flows] = useState(() => createLoginFlows(services, store));
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);
  const { dispatch } = store;

  // Mount, in this order: close interception, remembered accounts and session resume, the
  // window-surface attributes, the return listener.
  useEffect(
    () => services.interceptWindowClose(() => dispatch({ type: 'close-confirm-set', open: true })),
    [services, dispatch],
  );
  useEffect(() => flows.start(), [flows]);
  useEffect(() => {
    const root = document.documentElement;
    root.dataset.windowSurface = 'login';
    root.dataset.windowMaximized = 'false';
    return () => {
      if (root.dataset.windowSurface !== 'login') return;
      delete root.dataset.windowSurface;
      delete root.dataset.windowMaximized;
    };
  }, []);
  useEffect(() => services.onReturnToLogin(flows.returnToLogin), [services, flows]);

  const { edit } = flows;
  return {
    mode: state.mode,
    entryState: state.entryState,
    fields: state.fields,
    setAccount: (value: string) => edit('account', value),
    setPassword: (value: string) => edit('password', value),
    setNewPassword: (value: string) => edit('newPassword', value),
    setConfirmPassword: (value: string) => edit('confirmPassword', value),
    setFirstname: (value: string) => edit('firstname', value),
    setLastname: (value: string) => edit('lastname', value),
    setInvitationToken: (value: string) => edit('invitationToken', value),
    setResetToken: (value: string) => edit('resetToken', value),
    registrationInfo: state.registrationInfo,
    rememberedAccounts: state.rememberedAccounts,
    remember: state.remember,
    setRemember: flows.setRemember,
    showSecrets: state.showSecrets,
    setShowSecrets: (value: boolean) => dispatch({ type: 'secrets-shown', value }),
    busy: state.busy,
    resetMailSent: state.resetMailSent,
    lastError: state.lastError,
    closeConfirmOpen: state.closeConfirmOpen,
    setCloseConfirmOpen: (open: boolean) => dispatch({ type: 'close-confirm-set', open }),
    actions: flows.actions,
  };
}

export type LoginWindowModel = ReturnType<typeof useLoginWindow>;
