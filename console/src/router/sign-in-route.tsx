// The sign-in window's only route, without a router: the window shows one page, so it needs
// neither the route tree nor the router library. A lost location returns to "#/login", as the
// admin window's router sends its own to "#/home".
import { LoginWindowPage } from '@/pages/login/LoginWindowPage';
import { PageErrorBoundary } from './PageErrorBoundary';

export const signInPath = '/login';

export function isSignInLocation(hash: string): boolean {
  return /^#\/login(?:\?|$)/.test(hash);
}

export function SignInRoute() {
  return (
    <PageErrorBoundary pagePath={signInPath}>
      <LoginWindowPage />
    </PageErrorBoundary>
  );
}

/** Puts the window on the sign-in location before the page reads it. */
export function enterSignInLocation(): void {
  if (!isSignInLocation(window.location.hash)) window.history.replaceState(null, '', `#${signInPath}`);
}
