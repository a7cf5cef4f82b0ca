// The admin window's side of the session: it receives the hand-over into its request cache and
// permission store, and restores its session after a reload. Only the admin window's entry
// imports it, so the sign-in window never loads the request cache.
import { businessSemanticsQueryKey } from '@/dictionaries/dictionary-api';
import { reportError } from '@/messages/report-error';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { resumeSession } from '@/session/session-calls';
import { clearSession, getSession, replaceSession } from '@/session/session-store';
import { emitTo, listen } from '@/shell/event';
import { getCurrentWindow, getWindowByLabel } from '@/shell/window';
import { adminQueryClient, clearQueryCache } from './query-client';
import {
  MAIN_RELOADED_MESSAGE,
  returnToLoginWindow,
  sessionBridgeEvents,
  type WindowSessionParts,
} from './session-bridge';
import { parseSessionBundle } from './session-bundle';
import { LOGIN_WINDOW_LABEL, MAIN_WINDOW_LABEL, currentWindowLabel } from './window-label';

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

/** The admin window's parts of the expiry handling. */
export const mainWindowSessionParts: WindowSessionParts = {
  clearRequestCache: clearQueryCache,
  restoreSession: restoreMainSession,
};
