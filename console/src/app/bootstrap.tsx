// The module start-up of every window, in one order: theme, session store, kit toasts, close
// guard, session bridge, render, page preload, expiry. Importing a module starts nothing.
import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { installSessionPort } from '@/api/session-port';
import { installWindowCloseGuard } from '@/app-shell/window-close';
import { configureKitToasts } from '@/lib/kit-toasts';
import { messageBus } from '@/messages/message-bus';
import { reportError } from '@/messages/report-error';
import { preloadAllPages } from '@/router/route-table';
import { sessionStorePort } from '@/session/session-store';
import { initThemeStore } from '@/theme/theme-store';
import { AppRoot } from './AppRoot';
import { installExpiryHandling, installMainSessionBridge } from './session-bridge';
import { MAIN_WINDOW_LABEL, currentWindowLabel } from './window-label';

export const PAGE_PRELOAD_DELAY_MS = 300;

function closeFailure(label: string, behavior: 'minimize' | 'exit'): string {
  if (label === MAIN_WINDOW_LABEL) return behavior === 'minimize' ? '无法最小化主窗口' : '无法退出应用';
  return '无法退出应用，请稍后重试';
}

export async function bootstrapConsole(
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
    await installMainSessionBridge();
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
  root.render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
  if (currentWindowLabel() === MAIN_WINDOW_LABEL) {
    // So that menu navigation does not wait for page downloads.
    setTimeout(() => {
      void preloadAllPages().catch(() => undefined);
    }, PAGE_PRELOAD_DELAY_MS);
  }
  await installExpiryHandling();
  return root;
}
