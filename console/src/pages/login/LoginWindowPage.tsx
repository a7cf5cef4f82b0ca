// The only page of the sign-in window.
import { LoginWindowView } from './LoginWindowView';
import { loginWindowServices } from './login-window-services';

export function LoginWindowPage() {
  return <LoginWindowView services={loginWindowServices} hash={window.location.hash} />;
}
