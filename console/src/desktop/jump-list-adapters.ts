// The console's side of the shell's jump-list commands and event. Only the admin window of the
// desktop shell on Windows is a jump-list host; everywhere else each adapter does nothing.
import { MAIN_WINDOW_LABEL, currentWindowLabel } from '@/app/window-label';
import { detectPlatform } from '@/app/platform';
import { listen } from '@/shell/event';
import { invoke, isShell } from '@/shell/invoke';
import type { WindowsJumpListAction } from '@/router/route-table';
import {
  isJumpListActionId,
  validatePendingAction,
  type JumpListEntry,
  type PendingJumpListAction,
} from './jump-list-entries';

export const JUMP_LIST_ACTION_QUEUED_EVENT = 'quvo:windows-jump-list-action-queued';

export interface JumpListAdapters {
  listenForQueuedActions(handler: (action: PendingJumpListAction) => void): Promise<() => void>;
  getPendingAction(): Promise<PendingJumpListAction | null>;
  acknowledgeAction(id: string): Promise<boolean>;
  clearPendingAction(): Promise<void>;
  replaceJumpListTasks(actions: readonly string[]): Promise<void>;
}

export interface JumpListHostCalls {
  isHost(): boolean;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export function isJumpListHost(): boolean {
  return (
    isShell() &&
    detectPlatform(navigator.userAgent) === 'windows' &&
    currentWindowLabel() === MAIN_WINDOW_LABEL
  );
}

export const shellJumpListCalls: JumpListHostCalls = {
  isHost: isJumpListHost,
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen<unknown>(event, ({ payload }) => handler(payload)),
};

export function createJumpListAdapters(
  entries: readonly JumpListEntry[],
  calls: JumpListHostCalls = shellJumpListCalls,
): JumpListAdapters {
  const known = new Set<string>(entries.map((entry) => entry.id));
  // Replacements reach the shell in the order they were made, whatever became of the last one.
  let chain: Promise<unknown> = Promise.resolve();
  return {
    async listenForQueuedActions(handler) {
      if (!calls.isHost()) return () => undefined;
      return calls.listen(JUMP_LIST_ACTION_QUEUED_EVENT, (payload) => {
        const action = validatePendingAction(entries, payload);
        if (action) handler(action);
      });
    },
    async getPendingAction() {
      if (!calls.isHost()) return null;
      return validatePendingAction(
        entries,
        await calls.invoke<unknown>('get_pending_windows_jump_list_action'),
      );
    },
    async acknowledgeAction(id) {
      if (!calls.isHost() || !isJumpListActionId(id)) return false;
      return (await calls.invoke<unknown>('acknowledge_windows_jump_list_action', { id })) === true;
    },
    async clearPendingAction() {
      if (!calls.isHost()) return;
      await calls.invoke('clear_pending_windows_jump_list_action');
    },
    replaceJumpListTasks(actions) {
      if (!calls.isHost()) return Promise.resolve();
      const unique: WindowsJumpListAction[] = [];
      for (const name of actions) {
        if (known.has(name) && !unique.includes(name as WindowsJumpListAction)) {
          unique.push(name as WindowsJumpListAction);
        }
      }
      const run = chain.then(() =>
        calls.invoke<void>('replace_windows_jump_list_tasks', { actions: unique }),
      );
      chain = run.catch(() => undefined);
      return run;
    },
  };
}
