// The label of the window this copy of the console runs in, or null outside the desktop shell.
import { getCurrentWindow } from '@/shell/window';

export const MAIN_WINDOW_LABEL = 'main';
export const LOGIN_WINDOW_LABEL = 'login';

export function currentWindowLabel(): string | null {
  try {
    return getCurrentWindow().label;
  } catch {
    return null;
  }
}
