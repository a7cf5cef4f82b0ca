// The update control's platform calls in the desktop shell.
import { detectPlatform } from '@/app/platform';
import { getVersion } from '@/shell/app';
import { relaunch } from '@/shell/process';
import { check } from '@/shell/updater';
import { getCurrentWindow } from '@/shell/window';
import type { UpdatePlatform } from './use-app-update';

export const shellUpdatePlatform: UpdatePlatform = {
  getVersion,
  check: (timeoutMs) => check({ timeout: timeoutMs }),
  restart: relaunch,
  isWindowVisible: () => getCurrentWindow().isVisible(),
  subscribeFocus: (listener) => {
    window.addEventListener('focus', listener);
    return () => window.removeEventListener('focus', listener);
  },
  platform: typeof navigator === 'undefined' ? 'unknown' : detectPlatform(navigator.userAgent),
  now: () => Date.now(),
};
