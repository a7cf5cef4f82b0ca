// Everything the sign-in window page reaches outside itself, gathered so that the page's
// logic can run against stand-ins.
import type { MessageBus } from '@/messages/message-bus';
import type { AdminSession } from '@/session/session-store';
import type {
  FirstAdminRegistration,
  InvitationRegistration,
  PasswordReset,
  PasswordSignIn,
  RegistrationInfo,
} from './login-api';
import type { RememberedAccount, RememberedLogin } from './remembered-accounts';

export interface LoginServices {
  apiBaseUrl(): string;

  loginWithPassword(input: PasswordSignIn): Promise<AdminSession>;
  fetchRegistrationInfo(registrationToken: string, signal?: AbortSignal): Promise<RegistrationInfo>;
  registerByInvitation(input: InvitationRegistration): Promise<AdminSession>;
  createFirstAdmin(input: FirstAdminRegistration): Promise<AdminSession>;
  requestPasswordReset(email: string, signal?: AbortSignal): Promise<void>;
  resetPasswordWithToken(input: PasswordReset): Promise<AdminSession | null>;

  resumeSession(signal: AbortSignal): Promise<AdminSession>;
  handOffSession(session: AdminSession, signal: AbortSignal): Promise<void>;
  signOutAdmin(): Promise<void>;
  getSession(): AdminSession | null;
  clearSession(): void;
  resetPermissions(): void;
  clearQueryCache(): void;

  listRememberedAccounts(apiBaseUrl: string, accounts: string[]): Promise<RememberedAccount[]>;
  readRememberedLogin(apiBaseUrl: string, account: string): Promise<RememberedLogin | null>;
  saveRememberedLogin(apiBaseUrl: string, account: string, password: string): Promise<void>;
  clearRememberedLogin(apiBaseUrl: string, account: string): Promise<void>;

  /** Calls `handler` for each "quvo:return-to-login"; the result stops listening. */
  onReturnToLogin(handler: (message: string | undefined) => void): () => void;
  /** Routes the window's close requests to `action` until the result is called. */
  interceptWindowClose(action: () => void): () => void;
  exitApplication(): Promise<void>;
  minimizeWindow(): Promise<void>;
  startDragging(): Promise<void>;
  getVersion(): Promise<string>;

  messages: MessageBus;
}
