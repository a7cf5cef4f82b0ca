// The sign-in page's services as the running console provides them.
import { getAdminApiBaseUrl } from '@/api/client';
import { exitApplication, interceptWindowClose, minimizeWindow } from '@/app-shell/window-close';
import { handOffSession, sessionBridgeEvents, signOutAdmin } from '@/app/session-bridge';
import { createMessageBus } from '@/messages/message-bus';
import { resetPermissions } from '@/permissions/permission-store';
import { clearSession, getSession } from '@/session/session-store';
import { getVersion } from '@/shell/app';
import { listen, type UnlistenFn } from '@/shell/event';
import { getCurrentWindow } from '@/shell/window';
import {
  createFirstAdmin,
  fetchRegistrationInfo,
  loginWithPassword,
  registerByInvitation,
  requestPasswordReset,
  resetPasswordWithToken,
} from './login-api';
import { checkSession } from './early-session-check';
import type { LoginServices } from './login-services';
import {
  clearRememberedLogin,
  listRememberedAccounts,
  readRememberedLogin,
  saveRememberedLogin,
} from './remembered-accounts';

/** The sign-in page's toasts: each new one replaces the last. */
export const loginMessageBus = createMessageBus('replace');

function onReturnToLogin(handler: (message: string | undefined) => void): () => void {
  let stopped = false;
  let unlisten: UnlistenFn | null = null;
  listen<{ message?: unknown } | null>(sessionBridgeEvents.returnToLogin, (event) => {
    const message = event.payload?.message;
    handler(typeof message === 'string' && message !== '' ? message : undefined);
  }).then(
    (stop) => (stopped ? stop() : (unlisten = stop)),
    () => undefined, // outside the desktop shell nobody can send it
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

export const loginWindowServices: LoginServices = {
  apiBaseUrl: getAdminApiBaseUrl,
  loginWithPassword,
  fetchRegistrationInfo,
  registerByInvitation,
  createFirstAdmin,
  requestPasswordReset,
  resetPasswordWithToken,
  resumeSession: checkSession,
  handOffSession,
  signOutAdmin,
  getSession,
  clearSession: () => clearSession(false),
  resetPermissions,
  // The sign-in page sends its requests uncached: there is no request cache to clear.
  clearQueryCache: () => undefined,
  listRememberedAccounts,
  readRememberedLogin,
  saveRememberedLogin,
  clearRememberedLogin,
  onReturnToLogin,
  interceptWindowClose,
  exitApplication,
  minimizeWindow,
  startDragging: () => getCurrentWindow().startDragging(),
  getVersion,
  messages: loginMessageBus,
};
