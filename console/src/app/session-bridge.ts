// Joins the two windows into one operator session: the hand-over from the sign-in window to the
// admin window, the way back, and the admin window's restore after a reload.
import { ApiError, newIdempotencyKey } from '@/api/client';
import { businessSemanticsQueryKey, loadAllDictionaries } from '@/dictionaries/dictionary-api';
import { messageBus } from '@/messages/message-bus';
import { reportError } from '@/messages/report-error';
import { fetchPermissions } from '@/permissions/fetch-permissions';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { resumeSession, signOutAdmin } from '@/session/session-calls';
import {
  SESSION_EXPIRED_EVENT,
  clearSession,
  getSession,
  refreshCurrentUser,
  replaceSession,
  type AdminSession,
} from '@/session/session-store';
import { emitTo, listen } from '@/shell/event';
import { getCurrentWindow, getWindowByLabel } from '@/shell/window';
import { adminQueryClient, clearQueryCache } from './query-client';
import { parseSessionBundle, type SessionBundle } from './session-bundle';
import { LOGIN_WINDOW_LABEL, MAIN_WINDOW_LABEL, currentWindowLabel } from './window-label';

export { resumeSession, signOutAdmin, refreshCurrentUser };
export type { SessionBundle };

export const sessionBridgeEvents = {
  probe: 'quvo:admin-session-bridge-probe',
  ready: 'quvo:admin-session-bridge-ready',
  established: 'quvo:admin-session-established',
  establishedAck: 'quvo:admin-session-established-ack',
  returnToLogin: 'quvo:return-to-login',
} as const;

export const HANDOVER_STEP_TIMEOUT_MS = 5_000;
export const SESSION_EXPIRED_MESSAGE = '登录状态已失效，请重新登录';
export const MAIN_RELOADED_MESSAGE = '主窗口已重新载入，请重新登录';

function abortedError(): ApiError {
  return new ApiError({ status: 0, code: 'REQUEST_ABORTED', message: '请求已取消' });
}

/**
 * Listens for one event, runs the sending step, and settles with the first accepted payload.
 * The time limit covers the sending as well as the waiting.
 */
export function awaitWindowEvent<T>(
  eventName: string,
  send: () => Promise<void> | void,
  accept?: (payload: T) => boolean,
  signal?: AbortSignal,
): Promise<T> {
  if (signal?.aborted) return Promise.reject(abortedError());
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    let unlisten: (() => void) | null = null;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      unlisten?.();
      outcome();
    };
    const onAbort = () => finish(() => reject(abortedError()));
    const timer = setTimeout(
      () => finish(() => reject(new Error('主窗口会话通道尚未就绪'))),
      HANDOVER_STEP_TIMEOUT_MS,
    );
    signal?.addEventListener('abort', onAbort);

    listen<T>(eventName, (event) => {
      if (settled || (accept && !accept(event.payload))) return;
      finish(() => resolve(event.payload));
    }).then(
      async (registered) => {
        if (settled) {
          registered();
          return;
        }
        unlisten = registered;
        try {
          await send();
        } catch (error) {
          finish(() => reject(error));
        }
      },
      (error: unknown) => finish(() => reject(error)),
    );
  });
}

export async function loadSessionBundle(signal?: AbortSignal): Promise<Omit<SessionBundle, 'transferId'>> {
  const [permissions, dictionaries] = await Promise.all([
    fetchPermissions(signal),
    loadAllDictionaries(signal),
  ]);
  const session = getSession();
  if (!session) {
    throw new ApiError({ status: 401, code: 'ADMIN_SESSION_UNAVAILABLE', message: SESSION_EXPIRED_MESSAGE });
  }
  return { dictionaries, loadedAt: Date.now(), permissions, session };
}

/** The sign-in window's side: hands a signed-in session to the admin window and switches to it. */
export async function handOffSession(session: AdminSession, signal?: AbortSignal): Promise<void> {
  const main = await getWindowByLabel(MAIN_WINDOW_LABEL);
  if (!main) throw new Error('主窗口尚未创建');
  try {
    await awaitWindowEvent(
      sessionBridgeEvents.ready,
      () => emitTo(MAIN_WINDOW_LABEL, sessionBridgeEvents.probe),
      undefined,
      signal,
    );
    const loaded = await loadSessionBundle(signal);
    if (String(loaded.session.user.id) !== String(session.user.id)) {
      throw new ApiError({ status: 0, code: 'ADMIN_SESSION_CHANGED', message: '登录账号已发生变化，请重试' });
    }
    const bundle: SessionBundle = { ...loaded, transferId: newIdempotencyKey() };
    await awaitWindowEvent<unknown>(
      sessionBridgeEvents.establishedAck,
      () => emitTo(MAIN_WINDOW_LABEL, sessionBridgeEvents.established, bundle),
      (payload) => payload === bundle.transferId,
      signal,
    );
    await main.show();
    await main.setFocus();
    await getCurrentWindow().hide();
  } catch (error) {
    try {
      await main.hide();
    } catch (hideError) {
      reportError('session-handover', hideError);
    }
    throw error;
  }
}

// A malformed hand-over is logged and changes nothing beside a held session. Without one the
// admin window has nothing to show, so it stays hidden and the sign-in window comes back
// (it may already be hidden after an earlier hand-over).
async function refuseSessionBundle(problem: string): Promise<void> {
  // The payload itself carries the access token, so only the problem is logged.
  reportError('session-handover', new Error(`malformed session hand-over: ${problem}`));
  if (getSession()) return;
  clearSession(false);
  resetPermissions();
  clearQueryCache();
  try {
    await getCurrentWindow().hide();
    const login = await getWindowByLabel(LOGIN_WINDOW_LABEL);
    if (!login) throw new Error('登录窗口尚未创建');
    await login.show();
    await login.setFocus();
  } catch (error) {
    reportError('session-handover', error);
  }
}

export function receiveSessionBundle(payload: unknown): Promise<void> {
  const parsed = parseSessionBundle(payload);
  if ('problem' in parsed) return refuseSessionBundle(parsed.problem);
  const { bundle } = parsed;
  clearQueryCache();
  adminQueryClient.setQueryData(businessSemanticsQueryKey, bundle.dictionaries, {
    updatedAt: bundle.loadedAt,
  });
  setPermissions(bundle.permissions);
  replaceSession(bundle.session);
  emitTo(LOGIN_WINDOW_LABEL, sessionBridgeEvents.establishedAck, bundle.transferId).catch((error: unknown) =>
    reportError('session-handover', error),
  );
  return Promise.resolve();
}

let mainBridgeInstalled = false;

/** The admin window's side of the hand-over; does nothing in any other window. */
export async function installMainSessionBridge(): Promise<void> {
  if (mainBridgeInstalled || currentWindowLabel() !== MAIN_WINDOW_LABEL) return;
  mainBridgeInstalled = true;
  await listen<unknown>(sessionBridgeEvents.established, (event) => {
    void receiveSessionBundle(event.payload);
  });
  await listen(sessionBridgeEvents.probe, () => {
    emitTo(LOGIN_WINDOW_LABEL, sessionBridgeEvents.ready).catch((error: unknown) =>
      reportError('session-handover', error),
    );
  });
  await emitTo(LOGIN_WINDOW_LABEL, sessionBridgeEvents.ready);
}

/** Shows the sign-in window, with an optional warning for it to show, and hides this one. */
export async function returnToLoginWindow(message?: string): Promise<void> {
  const login = await getWindowByLabel(LOGIN_WINDOW_LABEL);
  if (!login) throw new Error('登录窗口尚未创建');
  await emitTo(
    LOGIN_WINDOW_LABEL,
    sessionBridgeEvents.returnToLogin,
    message === undefined ? {} : { message },
  );
  await login.center();
  await login.show();
  // Called from the sign-in window itself, hiding the caller would leave no window shown.
  if (currentWindowLabel() !== LOGIN_WINDOW_LABEL) await getCurrentWindow().hide();
  await login.setFocus();
}

export async function handleSessionExpired(): Promise<void> {
  resetPermissions();
  clearQueryCache();
  if (currentWindowLabel() === MAIN_WINDOW_LABEL) {
    try {
      await returnToLoginWindow(SESSION_EXPIRED_MESSAGE);
    } catch (error) {
      reportError('session-expired', error);
    }
  } else {
    messageBus.warning(SESSION_EXPIRED_MESSAGE, { strategy: 'replace' });
  }
}

/** After a reload of the shown admin window: resume from the refresh cookie or go back. */
export async function restoreMainSession(): Promise<void> {
  if (currentWindowLabel() !== MAIN_WINDOW_LABEL || getSession()) return;
  let visible: boolean;
  try {
    visible = await getCurrentWindow().isVisible();
  } catch (error) {
    reportError('session-restore', error);
    return;
  }
  if (!visible) return;
  try {
    await resumeSession();
  } catch (error) {
    // A hand-over that arrived meanwhile stands.
    if (getSession()) return;
    reportError('session-restore', error);
    clearSession(false);
    resetPermissions();
    clearQueryCache();
    try {
      await returnToLoginWindow(MAIN_RELOADED_MESSAGE);
    } catch (returnError) {
      reportError('session-restore', returnError);
    }
  }
}

let expiryHandlingInstalled = false;

export async function installExpiryHandling(): Promise<void> {
  if (!expiryHandlingInstalled) {
    expiryHandlingInstalled = true;
    window.addEventListener(SESSION_EXPIRED_EVENT, () => {
      void handleSessionExpired();
    });
  }
  await restoreMainSession();
}
