import { applyPlatformAttribute } from '@/app/platform';
import { installGlobalErrorLogging } from '@/app/global-error-logging';
import { reportError } from '@/messages/report-error';
import { shellInternals } from '@/shell/internals';

applyPlatformAttribute();
installGlobalErrorLogging();

// Each window loads only its own entry; outside the shell the route decides.
const label = shellInternals()?.label;
const signIn = label ? label === 'login' : window.location.hash.startsWith('#/login');
(signIn
  ? import('@/app/sign-in-entry').then((entry) => entry.startSignInWindow())
  : import('@/app/admin-entry').then((entry) => entry.startAdminWindow())
).catch((error: unknown) => reportError('bootstrap', error));
