// The sign-in window's entry: the sign-in page alone, no router, admin layout, pages or route
// table. The requests the form waits for left before this loaded (sign-in-requests).
import '@/theme/fonts.css';
import './sign-in.css';
import { enterSignInLocation, SignInRoute } from '@/router/sign-in-route';
import { bootstrapConsole } from './bootstrap';
import { TypefaceGate } from './typeface-gate';

export function startSignInWindow() {
  enterSignInLocation();
  return bootstrapConsole({
    content: (
      <TypefaceGate>
        <SignInRoute />
      </TypefaceGate>
    ),
  });
}
