// The sign-in window's entry: the sign-in page alone, no router, admin layout, pages or route
// table. The requests the form waits for left before this loaded (sign-in-requests).
import './sign-in-fonts.css';
import './sign-in.css';
import { decodeHeroLayers } from '@/pages/login/hero-layers';
import { openingTextHolds, signInOpeningText } from '@/pages/login/sign-in-opening-text';
import { enterSignInLocation, SignInRoute } from '@/router/sign-in-route';
import { bootstrapConsole } from './bootstrap';
import { loadTypefaceFor, TypefaceGate, type LaterFaces } from './typeface-gate';

let moreFaces: Promise<unknown> | undefined;

// The page's sheet holds only the slices of its opening text; the rest come once it is shown.
const signInLaterFaces: LaterFaces = {
  cover: (text) => openingTextHolds(text['400'] + text['600']),
  load: () => (moreFaces ??= import('./sign-in-more-fonts.css')),
};

export function startSignInWindow() {
  // The page's first frame waits for its typeface slices and pictures; both now arrive while the
  // page renders.
  void loadTypefaceFor(signInOpeningText, globalThis.document?.fonts);
  decodeHeroLayers();
  enterSignInLocation();
  return bootstrapConsole({
    content: (
      <TypefaceGate laterFaces={signInLaterFaces}>
        <SignInRoute />
      </TypefaceGate>
    ),
  });
}
