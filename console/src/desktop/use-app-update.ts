// The update control's scheduler: the version, a guarded check 1.2 s after mount and on every
// window focus (at most every 6 hours, only while the window is visible), and the install.
import { useCallback, useEffect, useReducer, useRef } from 'react';
import type { MessageBus } from '@/messages/message-bus';
import type { Update } from '@/shell/updater';
import {
  appUpdateReducer,
  initialAppUpdateState,
  isUpdateCheckDue,
  shouldRestartAfterInstall,
  toAvailableUpdate,
  type AppUpdateState,
} from './app-update-model';

export const UPDATE_CHECK_TIMEOUT_MS = 15_000;
export const FIRST_CHECK_DELAY_MS = 1_200;
export const UPDATE_INSTALL_FAILED = '应用更新失败，请检查网络、磁盘空间或稍后重试';

export interface UpdatePlatform {
  getVersion(): Promise<string>;
  check(timeoutMs: number): Promise<Update | null>;
  restart(): Promise<void>;
  isWindowVisible(): Promise<boolean>;
  subscribeFocus(listener: () => void): () => void;
  platform: string;
  now(): number;
}

interface Controller {
  mounted: boolean;
  running: boolean;
  installing: boolean;
  lastCheckAt: number;
  handle: Update | null;
}

export function useAppUpdate(platform: UpdatePlatform, bus: MessageBus): [AppUpdateState, () => void] {
  const [state, dispatch] = useReducer(appUpdateReducer, initialAppUpdateState);
  const controller = useRef<Controller>({
    mounted: false,
    running: false,
    installing: false,
    lastCheckAt: 0,
    handle: null,
  });

  useEffect(() => {
    const ctl = controller.current;
    ctl.mounted = true;
    platform.getVersion().then(
      (version) => ctl.mounted && dispatch({ type: 'versionLoaded', version }),
      () => undefined,
    );
    const check = async () => {
      if (ctl.running || ctl.installing) return;
      ctl.running = true;
      // Counted from now even when the check fails: the next one is due 6 hours later.
      ctl.lastCheckAt = platform.now();
      dispatch({ type: 'checkStarted' });
      try {
        const found = await platform.check(UPDATE_CHECK_TIMEOUT_MS);
        if (!ctl.mounted) {
          await found?.close();
          return;
        }
        if (ctl.handle && ctl.handle !== found) void ctl.handle.close();
        ctl.handle = found;
        dispatch({ type: 'checkResolved', update: found ? toAvailableUpdate(found) : null });
      } catch {
        if (ctl.mounted) dispatch({ type: 'checkFailed' });
      } finally {
        ctl.running = false;
      }
    };
    const guardedCheck = async () => {
      if (!isUpdateCheckDue(ctl.lastCheckAt, platform.now())) return;
      let visible: boolean;
      try {
        visible = await platform.isWindowVisible();
      } catch {
        return;
      }
      if (visible && ctl.mounted) await check();
    };
    const timer = setTimeout(() => void guardedCheck(), FIRST_CHECK_DELAY_MS);
    const unsubscribe = platform.subscribeFocus(() => void guardedCheck());
    return () => {
      ctl.mounted = false;
      clearTimeout(timer);
      unsubscribe();
      if (!ctl.installing && ctl.handle) {
        void ctl.handle.close();
        ctl.handle = null;
      }
    };
  }, [platform]);

  const install = useCallback(() => {
    const ctl = controller.current;
    const handle = ctl.handle;
    if (!handle || ctl.running || ctl.installing) return;
    ctl.installing = true;
    dispatch({ type: 'downloadStarted' });
    void (async () => {
      try {
        await handle.downloadAndInstall((event) => {
          if (!ctl.mounted) return;
          if (event.event === 'Started')
            dispatch({ type: 'downloadSizeKnown', total: event.data.contentLength ?? 0 });
          else if (event.event === 'Progress')
            dispatch({ type: 'downloadProgressed', chunk: event.data.chunkLength });
          else dispatch({ type: 'installStarted' });
        });
        if (!ctl.mounted) return;
        dispatch({ type: 'installStarted' });
        // On Windows the passive installer takes over and restarts the program itself.
        if (shouldRestartAfterInstall(platform.platform)) await platform.restart();
      } catch {
        dispatch({ type: 'installFailed' });
        bus.error(UPDATE_INSTALL_FAILED);
        ctl.installing = false;
      }
    })();
  }, [platform, bus]);

  return [state, install];
}
