// The sign-in window's entry: the sign-in page alone, no router, admin layout, pages or route
// table. The requests the form waits for leave before React mounts.
import '@/theme/fonts.css';
import './sign-in.css';
import { prepareEncryption } from '@/api/encryption';
import { startSessionCheck } from '@/pages/login/login-window-services';
import { enterSignInLocation, SignInRoute } from '@/router/sign-in-route';
import { bootstrapConsole } from './bootstrap';

export function startSignInWindow() {
  enterSignInLocation();
  return bootstrapConsole({
    content: <SignInRoute />,
    sendEarly: () => {
      prepareEncryption();
      startSessionCheck();
    },
  });
}
