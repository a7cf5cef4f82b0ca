// The sign-in window's behaviour: which form shows, the entry states around the session
// resume and the hand-over, the remembered accounts, and every submit.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError, isAbort } from '@/api/client';
import type { AdminSession } from '@/session/session-store';
import type { RegistrationInfo } from './login-api';
import { initialLoginRoute, type LoginMode } from './login-route';
import type { LoginServices } from './login-services';
import { isAcceptablePassword, passwordRuleMessage } from './password-rule';
import {
  readRememberedAccountNames,
  rememberAccountFirst,
  storeRememberedAccountNames,
  type RememberedAccount,
} from './remembered-accounts';

export type LoginEntryState =
  'checking-session' | 'loading-resources' | 'load-error' | 'idle' | 'authenticating';

export interface LoginError {
  message: string;
  retry: 'session' | 'resources';
}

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

export function useLoginWindow(services: LoginServices, hash: string) {
  const [route] = useState(() => initialLoginRoute(hash));
  const [mode, setMode] = useState<LoginMode>(route.mode);
  const [entryState, setEntryState] = useState<LoginEntryState>('checking-session');
  const [account, setAccountValue] = useState('');
  const [password, setPasswordValue] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [firstname, setFirstname] = useState('');
  const [lastname, setLastname] = useState('');
  const [invitationToken, setInvitationToken] = useState(route.registrationToken);
  const [resetToken, setResetToken] = useState(route.resetPasswordToken);
  const [registrationInfo, setRegistrationInfo] = useState<RegistrationInfo | null>(null);
  const [rememberedAccounts, setRememberedAccounts] = useState<RememberedAccount[]>([]);
  const [remember, setRememberValue] = useState(false);
  const [showSecrets, setShowSecrets] = useState(false);
  const [busy, setBusyValue] = useState(false);
  const [resetMailSent, setResetMailSent] = useState(false);
  const [lastError, setLastErrorValue] = useState<LoginError | null>(null);

  // Read inside asynchronous steps, where state captured at their start would be stale.
  const sequence = useRef(0);
  const controller = useRef<AbortController | null>(null);
  const keptSession = useRef<AdminSession | null>(null);
  const busyRef = useRef(false);
  const lastErrorRef = useRef<LoginError | null>(null);
  // The services are fixed for the page's life.
  const servicesRef = useRef(services);
  const [closeConfirmOpen, setCloseConfirmOpen] = useState(false);

  const setBusy = (value: boolean) => {
    busyRef.current = value;
    setBusyValue(value);
  };
  const setLastError = (value: LoginError | null) => {
    lastErrorRef.current = value;
    setLastErrorValue(value);
  };
  const nextSequence = () => ++sequence.current;
  const freshController = () => {
    const next = new AbortController();
    controller.current = next;
    return next;
  };
  const abortCurrent = () => controller.current?.abort();

  const markExpired = (name: string) =>
    setRememberedAccounts((list) =>
      list.map((entry) => (entry.account === name ? { ...entry, expired: true } : entry)),
    );

  // Fills the saved password of `account`, or marks it expired when the store has none.
  const fillSavedPassword = useCallback(async (origin: string, account: string, mine: number) => {
    const s = servicesRef.current;
    const login = await s.readRememberedLogin(origin, account);
    if (mine !== sequence.current) return;
    if (!login) {
      markExpired(account);
      s.messages.warning(expiredPasswordWarning(account));
      return;
    }
    setPasswordValue(login.password);
    setRememberValue(true);
  }, []);

  const loadRememberedAccounts = useCallback(async () => {
    const s = servicesRef.current;
    const mine = nextSequence();
    setRememberedAccounts([]);
    setAccountValue('');
    setPasswordValue('');
    setRememberValue(false);
    setShowSecrets(false);
    const origin = s.apiBaseUrl();
    try {
      const list = await s.listRememberedAccounts(origin, readRememberedAccountNames(origin));
      if (mine !== sequence.current) return;
      storeRememberedAccountNames(
        origin,
        list.map((entry) => entry.account),
      );
      setRememberedAccounts(list);
      const chosen = list.find((entry) => !entry.expired) ?? list[0];
      if (!chosen) return;
      setAccountValue(chosen.account);
      setPasswordValue('');
      if (chosen.expired) {
        s.messages.warning(expiredPasswordWarning(chosen.account));
        return;
      }
      await fillSavedPassword(origin, chosen.account, mine);
    } catch {
      if (mine !== sequence.current) return;
      setRememberedAccounts([]);
      setAccountValue('');
      setPasswordValue('');
      setRememberValue(false);
      s.messages.warning(loginTexts.rememberedReadFailed);
    }
  }, [fillSavedPassword]);

  /** Hands a signed-in session to the admin window; false when it did not get there. */
  const continueWithSession = useCallback(async (session: AdminSession, owner: AbortController) => {
    const s = servicesRef.current;
    if (controller.current !== owner || owner.signal.aborted) return false;
    keptSession.current = session;
    setLastError(null);
    setEntryState('loading-resources');
    try {
      await s.handOffSession(session, owner.signal);
      keptSession.current = s.getSession() ?? session;
      return true;
    } catch (error) {
      if (controller.current !== owner || isAbort(error)) return false;
      if (!s.getSession() || isAuthenticationFailure(error)) {
        s.clearSession();
        s.resetPermissions();
        s.clearQueryCache();
        keptSession.current = null;
        setEntryState('idle');
        s.messages.warning(loginTexts.sessionLost);
      } else {
        setLastError({ message: errorMessage(error, loginTexts.resourcesFallback), retry: 'resources' });
        setEntryState('load-error');
      }
      setBusy(false);
      return false;
    }
  }, []);

  const checkExistingSession = useCallback(async () => {
    const s = servicesRef.current;
    const owner = freshController();
    setLastError(null);
    setEntryState('checking-session');
    let session: AdminSession;
    try {
      session = await s.resumeSession(owner.signal);
    } catch (error) {
      if (controller.current !== owner || owner.signal.aborted || isAbort(error)) return;
      s.clearSession();
      if (isAuthenticationFailure(error)) {
        setEntryState('idle');
      } else {
        setLastError({ message: errorMessage(error, loginTexts.resourcesFallback), retry: 'session' });
        setEntryState('load-error');
      }
      return;
    }
    await continueWithSession(session, owner);
  }, [continueWithSession]);

  // Mount: close interception, remembered accounts, session resume, surface, return listener.
  useEffect(() => servicesRef.current.interceptWindowClose(() => setCloseConfirmOpen(true)), []);
  // Both flows start right after the effects, in this order, unless the page is gone by then.
  useEffect(() => {
    let live = true;
    queueMicrotask(() => {
      if (live) void loadRememberedAccounts();
    });
    return () => {
      live = false;
    };
  }, [loadRememberedAccounts]);
  useEffect(() => {
    let live = true;
    queueMicrotask(() => {
      if (live) void checkExistingSession();
    });
    return () => {
      live = false;
      controller.current?.abort();
    };
  }, [checkExistingSession]);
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
  useEffect(
    () =>
      servicesRef.current.onReturnToLogin((message) => {
        const s = servicesRef.current;
        abortCurrent();
        s.clearSession();
        keptSession.current = null;
        setLastError(null);
        setEntryState('idle');
        setBusy(false);
        setShowSecrets(false);
        setMode('login');
        setRegistrationInfo(null);
        setNewPassword('');
        setConfirmPassword('');
        void loadRememberedAccounts();
        if (message) s.messages.warning(message);
      }),
    [loadRememberedAccounts],
  );

  // Field edits: any keystroke makes a pending remembered-password read stale.
  const setAccount = (value: string) => {
    nextSequence();
    setAccountValue(value);
    setPasswordValue('');
    setRememberValue(false);
  };
  const setPassword = (value: string) => {
    nextSequence();
    setPasswordValue(value);
  };
  const setRemember = (value: boolean) => {
    nextSequence();
    setRememberValue(value);
  };

  const chooseSavedAccount = async (entry: RememberedAccount) => {
    const s = servicesRef.current;
    const mine = nextSequence();
    setAccountValue(entry.account);
    setPasswordValue('');
    setRememberValue(false);
    setShowSecrets(false);
    if (entry.expired) {
      s.messages.warning(expiredPasswordWarning(entry.account));
      return;
    }
    try {
      await fillSavedPassword(s.apiBaseUrl(), entry.account, mine);
    } catch {
      if (mine !== sequence.current) return;
      s.messages.warning(loginTexts.savedPasswordReadFailed);
    }
  };

  /** Starts a submit that signs in: the previous work is abandoned. */
  const beginAuthenticating = () => {
    abortCurrent();
    const owner = freshController();
    setLastError(null);
    setEntryState('authenticating');
    setBusy(true);
    return owner;
  };
  const failAuthenticating = (owner: AbortController, error: unknown, fallback: string) => {
    if (controller.current !== owner || isAbort(error)) return;
    servicesRef.current.messages.error(apiMessage(error, fallback));
    setEntryState('idle');
    setBusy(false);
  };
  const passwordsUsable = () => {
    const s = servicesRef.current;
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
    if (busyRef.current) return;
    const s = servicesRef.current;
    nextSequence();
    const owner = beginAuthenticating();
    const name = account.trim();
    const secret = password;
    const keep = remember;
    let session: AdminSession;
    try {
      session = await s.loginWithPassword({
        email: name,
        password: secret,
        rememberMe: keep,
        signal: owner.signal,
      });
    } catch (error) {
      if (controller.current !== owner || isAbort(error)) return;
      if (error instanceof ApiError && error.code === 'LOGIN_FAILED') setPasswordValue('');
      failAuthenticating(owner, error, loginTexts.signInFallback);
      return;
    }
    if (controller.current !== owner || owner.signal.aborted) return;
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
    setPasswordValue('');
    await handOff;
  };

  const verifyInvitation = async () => {
    const token = invitationToken.trim();
    if (busyRef.current || token === '') return;
    const s = servicesRef.current;
    setBusy(true);
    try {
      const info = await s.fetchRegistrationInfo(token);
      setInvitationToken(token);
      setRegistrationInfo(info);
      setFirstname(info.firstname ?? '');
      setLastname(info.lastname ?? '');
      setMode('invitation-register');
      s.messages.success(loginTexts.invitationAccepted);
    } catch (error) {
      s.messages.error(apiMessage(error, loginTexts.invitationFallback));
    } finally {
      setBusy(false);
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
    if (!registrationInfo || busyRef.current || !passwordsUsable()) return;
    const s = servicesRef.current;
    await registerWith(
      (signal) =>
        s.registerByInvitation({
          registrationToken: invitationToken,
          firstname,
          lastname,
          password: newPassword,
          rememberMe: remember,
          signal,
        }),
      loginTexts.registrationFallback,
    );
  };

  const registerFirstAdmin = async () => {
    if (busyRef.current || !passwordsUsable()) return;
    const s = servicesRef.current;
    await registerWith(
      (signal) =>
        s.createFirstAdmin({
          email: account,
          firstname,
          lastname,
          password: newPassword,
          rememberMe: remember,
          signal,
        }),
      loginTexts.firstAdminFallback,
    );
  };

  const requestReset = async () => {
    const email = account.trim();
    if (busyRef.current || email === '') return;
    const s = servicesRef.current;
    setBusy(true);
    try {
      await s.requestPasswordReset(email);
      setResetMailSent(true);
      s.messages.success(loginTexts.resetMailSent);
    } catch (error) {
      s.messages.error(apiMessage(error, loginTexts.forgotFallback));
    } finally {
      setBusy(false);
    }
  };

  const resetPassword = async () => {
    if (busyRef.current) return;
    const s = servicesRef.current;
    if (resetToken.trim() === '') {
      s.messages.warning(loginTexts.resetTokenMissing);
      return;
    }
    if (!passwordsUsable()) return;
    const owner = beginAuthenticating();
    try {
      const session = await s.resetPasswordWithToken({
        resetPasswordToken: resetToken,
        password: newPassword,
        signal: owner.signal,
      });
      if (controller.current !== owner || owner.signal.aborted) return;
      if (session) {
        await continueWithSession(session, owner);
        return;
      }
      setNewPassword('');
      setConfirmPassword('');
      setPasswordValue('');
      setBusy(false);
      setEntryState('idle');
      setMode('login');
      s.messages.success(loginTexts.resetDone);
    } catch (error) {
      failAuthenticating(owner, error, loginTexts.resetFallback);
    }
  };

  const backToSignIn = () => {
    abortCurrent();
    setLastError(null);
    setEntryState('idle');
    setMode('login');
    setRegistrationInfo(null);
    setNewPassword('');
    setConfirmPassword('');
    setResetMailSent(false);
    setShowSecrets(false);
    void loadRememberedAccounts();
  };
  const openInvitation = () => {
    setRegistrationInfo(null);
    setShowSecrets(false);
    setMode('invitation-token');
  };
  const openFirstAdmin = () => setMode('first-admin');
  const openForgotPassword = () => {
    setResetMailSent(false);
    setMode('forgot-password');
  };

  const retry = async () => {
    const owner = freshController();
    const session = servicesRef.current.getSession() ?? keptSession.current;
    if (lastErrorRef.current?.retry === 'resources' && session) {
      await continueWithSession(session, owner);
    } else {
      await checkExistingSession();
    }
  };

  const useOtherAccount = async () => {
    const s = servicesRef.current;
    abortCurrent();
    setBusy(true);
    if (s.getSession() ?? keptSession.current) {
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
    keptSession.current = null;
    setLastError(null);
    setEntryState('idle');
    setBusy(false);
    void loadRememberedAccounts();
  };

  const confirmExit = async () => {
    setCloseConfirmOpen(false);
    try {
      await servicesRef.current.exitApplication();
    } catch {
      servicesRef.current.messages.error(loginTexts.exitFailed);
    }
  };

  return {
    mode,
    entryState,
    fields: {
      account,
      password,
      newPassword,
      confirmPassword,
      firstname,
      lastname,
      invitationToken,
      resetToken,
    },
    setAccount,
    setPassword,
    setNewPassword,
    setConfirmPassword,
    setFirstname,
    setLastname,
    setInvitationToken,
    setResetToken,
    registrationInfo,
    rememberedAccounts,
    remember,
    setRemember,
    showSecrets,
    setShowSecrets,
    busy,
    resetMailSent,
    lastError,
    closeConfirmOpen,
    setCloseConfirmOpen,
    actions: {
      signIn,
      chooseSavedAccount,
      verifyInvitation,
      registerInvitation,
      registerFirstAdmin,
      requestReset,
      resetPassword,
      backToSignIn,
      openInvitation,
      openFirstAdmin,
      openForgotPassword,
      retry,
      useOtherAccount,
      confirmExit,
    },
  };
}

export type LoginWindowModel = ReturnType<typeof useLoginWindow>;
