import { applyPlatformAttribute } from '@/app/platform';
import { installGlobalErrorLogging } from '@/app/global-error-logging';
import { reportError } from '@/messages/report-error';
import { sendSignInRequests } from '@/app/sign-in-requests';
import { shellInternals } from '@/shell/internals';

applyPlatformAttribute();
installGlobalErrorLogging();

function startSignInWindow(): Promise<unknown> {
  // The form's requests leave with this script, before the page's code is even fetched: a chunk
  // of their own would wait behind the page's scripts and sheets. The page then adopts them
  // instead of asking again.
  try {
    sendSignInRequests();
  } catch (error) {
    reportError('bootstrap', error);
  }
  return import('@/app/sign-in-entry').then((entry) => entry.startSignInWindow());
}

// Each window loads only its own entry; outside the shell the route decides.
const label = shellInternals()?.label;
const signIn = label ? label === 'login' : window.location.hash.startsWith('#/login');
(signIn ? startSignInWindow() : import('@/app/admin-entry').then((entry) => entry.startAdminWindow())).catch(
  (error: unknown) => reportError('bootstrap', error),
);
