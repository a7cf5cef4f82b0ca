// The sign-in window outside the shell, on stand-in services, for looking at its forms in a
// browser (`npx vite`, then /src/pages/login/preview/index.html). Never part of the build.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ApiError } from '@/api/client';
import { createMessageBus, GlobalMessageHost } from '@/messages/message-bus';
import '@/styles.css';
import '@/theme/window-surface.css';
import type { LoginServices } from '../login-services';
import { LoginWindowView } from '../LoginWindowView';

const scenario = new URLSearchParams(window.location.search).get('scenario');
const session = { token: 'preview', user: { id: 1, email: 'admin@quvo.local' } };
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const services: LoginServices = {
  apiBaseUrl: () => 'http://127.0.0.1:10337',
  loginWithPassword: async () => {
    await wait(400);
    throw new ApiError({ status: 401, code: 'LOGIN_FAILED', message: '账号或密码错误' });
  },
  fetchRegistrationInfo: async () => ({
    email: 'new.operator@quvo.local',
    firstname: '晓',
    lastname: '林',
    invitationExpiresAt: new Date(Date.now() + 3 * 86_400_000).toISOString(),
  }),
  registerByInvitation: async () => session,
  createFirstAdmin: async () => session,
  requestPasswordReset: async () => undefined,
  resetPasswordWithToken: async () => null,
  resumeSession: async () => {
    if (scenario === 'load-error') throw new Error('主窗口会话通道尚未就绪');
    if (scenario === 'loading') return session;
    throw new ApiError({ status: 401, code: 'UNAUTHORIZED', message: '登录状态已失效，请重新登录' });
  },
  handOffSession: () => new Promise<void>(() => undefined),
  signOutAdmin: async () => undefined,
  getSession: () => null,
  clearSession: () => undefined,
  resetPermissions: () => undefined,
  clearQueryCache: () => undefined,
  listRememberedAccounts: async () => [
    { account: 'admin@quvo.local', expired: false },
    { account: 'ops.lead@quvo.local', expired: true },
  ],
  readRememberedLogin: async (_origin, account) => ({ account, password: 'remembered-password' }),
  saveRememberedLogin: async () => undefined,
  clearRememberedLogin: async () => undefined,
  onReturnToLogin: () => () => undefined,
  interceptWindowClose: () => () => undefined,
  exitApplication: async () => undefined,
  minimizeWindow: async () => undefined,
  startDragging: async () => undefined,
  getVersion: async () => '0.2.4',
  messages: createMessageBus('replace'),
};

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <LoginWindowView services={services} hash={window.location.hash} />
      <GlobalMessageHost />
    </StrictMode>,
  );
}
