// The sign-in window's entry: the sign-in page alone, no router, admin layout, pages or route
// table. The requests the form waits for left before this loaded (sign-in-requests).
import '@/theme/fonts.css';
import './sign-in.css';
import { decodeHeroLayers } from '@/pages/login/hero-layers';
import { signInOpeningText } from '@/pages/login/sign-in-opening-text';
import { enterSignInLocation, SignInRoute } from '@/router/sign-in-route';
import { bootstrapConsole } from './bootstrap';
import { loadTypefaceFor, TypefaceGate } from './typeface-gate';

export function startSignInWindow() {
  // The page's first frame waits for its typeface slices and pictures; both now arrive while the
  // page renders.
  void loadTypefaceFor(signInOpeningText, globalThis.document?.fonts);
  decodeHeroLayers();
  enterSignInLocation();
  return bootstrapConsole({
    content: (
      <TypefaceGate>
        <SignInRoute />
      </TypefaceGate>
    ),
  });
}
