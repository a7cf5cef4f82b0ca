// The jump-list bridge of the admin window: takes the actions the shell queues, opens their page
// once a permitted operator is signed in, acknowledges them, and keeps the taskbar's tasks in
// step with the operator's permissions.
import type { JumpListAdapters } from './jump-list-adapters';
import {
  findJumpListEntry,
  isJumpListEntryAllowed,
  jumpListTaskIds,
  type JumpListEntry,
  type PendingJumpListAction,
  type PermissionSnapshot,
} from './jump-list-entries';

export const JUMP_LIST_NAVIGATION_ERROR = '无法打开任务栏菜单指定的页面，请稍后重试';
export const JUMP_LIST_PERMISSION_WARNING = '当前账号没有访问该工作台的权限，已返回首页';
const MAX_HANDLED_IDS = 32;

export interface JumpListBridgeDeps {
  entries: readonly JumpListEntry[];
  adapters: JumpListAdapters;
  navigate(entry: JumpListEntry, action: PendingJumpListAction): void | Promise<void>;
  navigateHome(): void | Promise<void>;
  notifyError(message: string): void;
  notifyWarning(message: string): void;
  reportError(scope: string, error: unknown, context?: Record<string, unknown>): void;
}

export interface JumpListAccess {
  snapshot: PermissionSnapshot;
  sessionId: string | null;
}

export class WindowsJumpListBridge {
  private access: JumpListAccess = {
    snapshot: { status: 'idle', permissions: new Set(), error: null },
    sessionId: null,
  };
  private accessInitialized = false;
  private handledIds: string[] = [];
  private lastTaskKey: string | null = null;
  private lifecycleVersion = 0;
  private pending: PendingJumpListAction | null = null;
  private processingId: string | null = null;
  private started = false;
  private unlisten: (() => void) | null = null;

  constructor(private readonly deps: JumpListBridgeDeps) {}

  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    const version = ++this.lifecycleVersion;
    const current = () => this.started && this.lifecycleVersion === version;
    try {
      const unlisten = await this.deps.adapters.listenForQueuedActions((action) => {
        if (current()) this.enqueue(action);
      });
      if (!current()) {
        unlisten();
        return;
      }
      this.unlisten = unlisten;
    } catch (error) {
      this.deps.reportError('windows-jump-list-listen', error);
    }
    if (!current()) return;
    try {
      // The task that started the program was queued before anyone listened.
      const action = await this.deps.adapters.getPendingAction();
      if (action && current()) this.enqueue(action);
    } catch (error) {
      this.deps.reportError('windows-jump-list-pending', error);
    }
  }

  stop(): void {
    this.started = false;
    this.lifecycleVersion += 1;
    const unlisten = this.unlisten;
    this.unlisten = null;
    unlisten?.();
  }

  updateAccess(userId: string | null, snapshot: PermissionSnapshot): void {
    const previous = this.access.sessionId;
    const userChanged = this.accessInitialized && previous !== null && previous !== userId;
    this.access = { snapshot, sessionId: userId };
    this.accessInitialized = true;
    if (userChanged) {
      if (this.pending) this.markHandled(this.pending.id);
      this.pending = null;
      this.deps.adapters.clearPendingAction().catch((error: unknown) => {
        this.deps.reportError('windows-jump-list-clear-pending', error);
      });
    }
    this.synchroniseTasks();
    void this.process();
  }

  private enqueue(action: PendingJumpListAction): void {
    if (
      action.id === this.processingId ||
      this.handledIds.includes(action.id) ||
      action.id === this.pending?.id
    ) {
      return;
    }
    this.pending = action;
    void this.process();
  }

  private synchroniseTasks(): void {
    const actions = jumpListTaskIds(this.deps.entries, this.access.sessionId !== null, this.access.snapshot);
    const key = actions.join('\u0000');
    if (key === this.lastTaskKey) return;
    this.lastTaskKey = key;
    this.deps.adapters.replaceJumpListTasks(actions).catch((error: unknown) => {
      if (this.lastTaskKey === key) this.lastTaskKey = null;
      this.deps.reportError('windows-jump-list-replace', error, { actions });
    });
  }

  private async process(): Promise<void> {
    if (this.processingId !== null || !this.pending) return;
    if (this.access.sessionId === null || this.access.snapshot.status !== 'ready') return;
    const action = this.pending;
    this.pending = null;
    this.processingId = action.id;
    try {
      const entry = findJumpListEntry(this.deps.entries, action.action);
      if (entry && isJumpListEntryAllowed(entry, this.access.snapshot.permissions)) {
        try {
          await this.deps.navigate(entry, action);
        } catch (error) {
          this.deps.reportError('windows-jump-list-navigation', error, { action: action.action });
          this.deps.notifyError(JUMP_LIST_NAVIGATION_ERROR);
        }
      } else {
        try {
          await this.deps.navigateHome();
        } catch (error) {
          this.deps.reportError('windows-jump-list-fallback-navigation', error);
        }
        this.deps.notifyWarning(JUMP_LIST_PERMISSION_WARNING);
      }
      try {
        await this.deps.adapters.acknowledgeAction(action.id);
      } catch (error) {
        this.deps.reportError('windows-jump-list-acknowledge', error);
      }
    } finally {
      this.markHandled(action.id);
      this.processingId = null;
    }
    // An action that arrived meanwhile.
    void this.process();
  }

  private markHandled(id: string): void {
    if (this.handledIds.includes(id)) return;
    this.handledIds.push(id);
    if (this.handledIds.length > MAX_HANDLED_IDS) this.handledIds.shift();
  }
}
