// Joins the two windows into one operator session: the hand-over from the sign-in window to the
// admin window, the way back, and the expiry handling of every window. The admin window's own
// side (receiving a hand-over, the restore after a reload) is main-session-bridge.ts.
import { ApiError, newIdempotencyKey } from '@/api/client';
import { loadAllDictionaries } from '@/dictionaries/dictionary-api';
import { messageBus } from '@/messages/message-bus';
import { reportError } from '@/messages/report-error';
import { fetchPermissions } from '@/permissions/fetch-permissions';
import { resetPermissions } from '@/permissions/permission-store';
import { resumeSession, signOutAdmin } from '@/session/session-calls';
import {
  SESSION_EXPIRED_EVENT,
  getSession,
  refreshCurrentUser,
  type AdminSession,
} from '@/session/session-store';
import { emitTo, listen } from '@/shell/event';
import { getCurrentWindow, getWindowByLabel } from '@/shell/window';
import type { SessionBundle } from './session-bundle';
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

/** What a window's session handling does beyond the shared steps; only the admin window has any. */
export interface WindowSessionParts {
  /** Drops every cached request; the admin window's pages keep a request cache. */
  clearRequestCache(): void;
  /** The admin window's restore after a reload. */
  restoreSession(): Promise<void>;
}

// The sign-in window's page sends its few requests uncached and restores nothing.
const noWindowParts: WindowSessionParts = {
  clearRequestCache: () => undefined,
  restoreSession: () => Promise.resolve(),
};

export async function handleSessionExpired(parts: WindowSessionParts = noWindowParts): Promise<void> {
  resetPermissions();
  parts.clearRequestCache();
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

let expiryHandlingInstalled = false;

export async function installExpiryHandling(parts: WindowSessionParts = noWindowParts): Promise<void> {
  if (!expiryHandlingInstalled) {
    expiryHandlingInstalled = true;
    window.addEventListener(SESSION_EXPIRED_EVENT, () => {
      void handleSessionExpired(parts);
    });
  }
  await parts.restoreSession();
}
