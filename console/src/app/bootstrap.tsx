// The module start-up of every window, in one order: theme, session store, kit toasts, close
// guard, session bridge, render, page preload, expiry. Importing a module starts nothing; each
// window's entry (sign-in-entry, admin-entry) brings its own parts.
import { startTransition, StrictMode, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { installSessionPort } from '@/api/session-port';
import { installWindowCloseGuard } from '@/app-shell/window-close';
import { configureKitToasts } from '@/lib/kit-toasts';
import { messageBus } from '@/messages/message-bus';
import { reportError } from '@/messages/report-error';
import { sessionStorePort } from '@/session/session-store';
import { initThemeStore } from '@/theme/theme-store';
import { AppRoot } from './AppRoot';
import { traceVariant } from './startup-trace';
import { installExpiryHandling, type WindowSessionParts } from './session-bridge';
import { MAIN_WINDOW_LABEL, currentWindowLabel } from './window-label';

export const PAGE_PRELOAD_DELAY_MS = 300;

/**
 * What a window's entry brings: its own content and, in the admin window, its side of the
 * session bridge, its session parts and its page preload.
 */
export interface ConsoleWindowEntry {
  content: ReactNode;
  /** Acts only in the admin window; the sign-in window has no side to install. */
  installSessionBridge?: () => Promise<void>;
  session?: WindowSessionParts;
  preloadPages?: () => Promise<void>;
}

function closeFailure(label: string, behavior: 'minimize' | 'exit'): string {
  if (label === MAIN_WINDOW_LABEL) return behavior === 'minimize' ? '无法最小化主窗口' : '无法退出应用';
  return '无法退出应用，请稍后重试';
}

export async function bootstrapConsole(
  entry: ConsoleWindowEntry,
  rootElement: HTMLElement | null = document.getElementById('root'),
): Promise<Root> {
  initThemeStore();
  // Before any request: the client reads the token from the window's session store.
  installSessionPort(sessionStorePort);
  configureKitToasts({
    success: (content) => void messageBus.success(content),
    warning: (content) => void messageBus.warning(content),
  });
  // Before anything renders, so that no close request finds the window unguarded.
  installWindowCloseGuard({ onError: (label, behavior) => messageBus.error(closeFailure(label, behavior)) });
  try {
    await entry.installSessionBridge?.();
  } catch (error) {
    // Without the bridge the window still renders; it just cannot receive a session.
    reportError('session-handover', error);
  }
  if (!rootElement) throw new Error('console mount element "root" is missing');
  const root = createRoot(rootElement, {
    onRecoverableError: (error, info) =>
      reportError('render-recoverable', error, { componentStack: info.componentStack }),
    onUncaughtError: (error, info) =>
      reportError('render-uncaught', error, { componentStack: info.componentStack }),
  });
  // In pieces that yield to the event loop: the replies to the requests the window sent at start
  // are taken in between instead of after the whole first render.
  startTransition(() =>
    root.render(
      <StrictMode>
        <AppRoot>{entry.content}</AppRoot>
      </StrictMode>,
    ),
  );
  const { preloadPages } = entry;
  if (preloadPages && currentWindowLabel() === MAIN_WINDOW_LABEL && !traceVariant('no-page-preload')) {
    // So that menu navigation does not wait for page downloads.
    setTimeout(() => {
      void preloadPages().catch(() => undefined);
    }, PAGE_PRELOAD_DELAY_MS);
  }
  await installExpiryHandling(entry.session);
  return root;
}
