import { applyPlatformAttribute } from '@/app/platform';
import { installGlobalErrorLogging } from '@/app/global-error-logging';
import { reportError } from '@/messages/report-error';
import { shellInternals } from '@/shell/internals';

applyPlatformAttribute();
installGlobalErrorLogging();

function startSignInWindow(): Promise<unknown> {
  // The form's requests leave now, in parallel with the page's code; the page starts only once
  // they are out, so that it adopts them instead of asking again.
  const sent = import('@/app/sign-in-requests')
    .then((requests) => requests.sendSignInRequests())
    .catch((error: unknown) => reportError('bootstrap', error));
  return import('@/app/sign-in-entry').then(async (entry) => {
    await sent;
    return entry.startSignInWindow();
  });
}

// Each window loads only its own entry; outside the shell the route decides.
const label = shellInternals()?.label;
const signIn = label ? label === 'login' : window.location.hash.startsWith('#/login');
(signIn ? startSignInWindow() : import('@/app/admin-entry').then((entry) => entry.startAdminWindow())).catch(
  (error: unknown) => reportError('bootstrap', error),
);
