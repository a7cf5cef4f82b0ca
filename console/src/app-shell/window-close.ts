// Close requests of a frameless window are decided by the console: they are cancelled and
// routed to the innermost registered action (the admin shell's close dialog, the sign-in
// page's confirmation). Both windows also keep a guard from start-up on, so a close from the
// window manager while no page handles it (session restore, the resources error frame, a
// sign-in page not mounted yet) never just destroys the window.
import { useEffect, useRef } from 'react';
import { LOGIN_WINDOW_LABEL, MAIN_WINDOW_LABEL } from '@/app/window-label';
import { invoke } from '@/shell/invoke';
import { getCurrentWindow, type ShellWindow } from '@/shell/window';
import type { UnlistenFn } from '@/shell/event';

export const closeBehaviorStorageKey = 'quvo-admin-main-window-close-behavior';

export type MainWindowCloseBehavior = 'minimize' | 'exit';

/** Only the exact text "minimize" means minimise; anything else, or nothing, means exit. */
export function readCloseBehavior(): MainWindowCloseBehavior {
  try {
    return window.localStorage.getItem(closeBehaviorStorageKey) === 'minimize' ? 'minimize' : 'exit';
  } catch {
    return 'exit';
  }
}

export function saveCloseBehavior(behavior: MainWindowCloseBehavior): void {
  try {
    window.localStorage.setItem(closeBehaviorStorageKey, behavior);
  } catch {
    /* storage that refuses writes is not handled specially */
  }
}

export function exitApplication(): Promise<void> {
  return invoke<void>('exit_app');
}

export function minimizeWindow(): Promise<void> {
  return getCurrentWindow().minimize();
}

export type CloseAction = () => void;

export interface CloseRequestRouter {
  /** Routes close requests to `action` until the returned function is called. */
  intercept(action: CloseAction): () => void;
  /** The action used when nothing is registered; null lets the close go ahead. */
  setFallback(action: CloseAction | null): void;
}

export function createCloseRequestRouter(currentWindow: () => ShellWindow): CloseRequestRouter {
  const actions: CloseAction[] = [];
  let fallback: CloseAction | null = null;
  let listening: Promise<UnlistenFn> | null = null;

  const handle = (event: { preventDefault(): void }) => {
    const action = actions.at(-1) ?? fallback;
    if (!action) return;
    event.preventDefault();
    action();
  };

  const ensureListening = () => {
    if (listening) return;
    let target: ShellWindow;
    try {
      target = currentWindow();
    } catch {
      return; // outside the desktop shell there is no window to guard
    }
    const registration = target.onCloseRequested(handle);
    listening = registration;
    registration.catch(() => {
      if (listening === registration) listening = null;
    });
  };

  return {
    intercept(action) {
      actions.push(action);
      ensureListening();
      return () => {
        const index = actions.lastIndexOf(action);
        if (index >= 0) actions.splice(index, 1);
      };
    },
    setFallback(action) {
      fallback = action;
      if (action) ensureListening();
    },
  };
}

const windowCloseRouter = createCloseRequestRouter(getCurrentWindow);

/** Cancels the window's close requests and runs `action` instead, until released. */
export function interceptWindowClose(action: CloseAction): () => void {
  return windowCloseRouter.intercept(action);
}

/** interceptWindowClose for the life of the calling component, always running the latest action. */
export function useInterceptWindowClose(action: CloseAction): void {
  const latest = useRef(action);
  useEffect(() => {
    latest.current = action;
  });
  useEffect(() => interceptWindowClose(() => latest.current()), []);
}

export interface WindowCloseGuardOptions {
  /** A failed fallback step: the remembered choice in `main`, the exit in `login`. */
  onError?: (label: string, behavior: MainWindowCloseBehavior, error: unknown) => void;
}

let guardInstalled = false;

/**
 * From start-up on, a close request that no page intercepts still does what closing the window
 * means: in `main` the remembered close behaviour, in `login` the exit of the application
 * (only the hidden admin window would otherwise stay running). Other windows and pages
 * outside the shell close as usual.
 */
export function installWindowCloseGuard(options: WindowCloseGuardOptions = {}): void {
  if (guardInstalled) return;
  let label: string;
  try {
    label = getCurrentWindow().label;
  } catch {
    return;
  }
  if (label !== MAIN_WINDOW_LABEL && label !== LOGIN_WINDOW_LABEL) return;
  guardInstalled = true;
  windowCloseRouter.setFallback(() => {
    const behavior = label === MAIN_WINDOW_LABEL ? readCloseBehavior() : 'exit';
    const step = behavior === 'minimize' ? minimizeWindow() : exitApplication();
    step.catch((error: unknown) => options.onError?.(label, behavior, error));
  });
}
