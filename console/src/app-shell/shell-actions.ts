// The admin shell's two confirmed actions, kept apart from their dialogs: closing the
// window as chosen (and remembered), and signing out back to the sign-in window.
import {
  exitApplication,
  minimizeWindow,
  saveCloseBehavior,
  type MainWindowCloseBehavior,
} from './window-close';

export interface ShellNotices {
  error(text: string): void;
  warning(text: string): void;
}

export interface CloseChoiceSteps {
  save(behavior: MainWindowCloseBehavior): void;
  minimize(): Promise<void>;
  exit(): Promise<void>;
}

const defaultCloseSteps: CloseChoiceSteps = {
  save: saveCloseBehavior,
  minimize: minimizeWindow,
  exit: exitApplication,
};

/** Stores the choice first, so it stands even when the step itself fails. */
export async function applyCloseChoice(
  behavior: MainWindowCloseBehavior,
  notices: ShellNotices,
  steps: CloseChoiceSteps = defaultCloseSteps,
): Promise<void> {
  steps.save(behavior);
  try {
    await (behavior === 'minimize' ? steps.minimize() : steps.exit());
  } catch {
    notices.error(behavior === 'minimize' ? '无法最小化主窗口' : '无法退出应用');
  }
}

export interface SignOutSteps {
  signOut(): Promise<unknown>;
  resetPermissions(): void;
  clearRequestCache(): void;
  returnToLogin(): Promise<void>;
}

/** The server call may fail; the local sign-out and the window switch go on regardless. */
export async function runSignOut(steps: SignOutSteps, notices: ShellNotices): Promise<void> {
  try {
    await steps.signOut();
  } catch {
    notices.warning('服务端会话退出失败，本地登录状态已清除');
  }
  steps.resetPermissions();
  steps.clearRequestCache();
  try {
    await steps.returnToLogin();
  } catch {
    notices.error('无法返回登录窗口，请重新启动应用');
  }
}
