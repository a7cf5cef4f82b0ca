import type { ComponentType } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PageLoaders } from '@/router/page-modules';
import { adminRouteDefinitions } from '@/router/route-definitions';
import { buildRouteTable } from '@/router/route-table';
import type { PostedCall, RawShellEvent } from '@/shell/internals';
import { createJumpListAdapters, isJumpListHost, type JumpListHostCalls } from './jump-list-adapters';
import {
  JUMP_LIST_PERMISSION_WARNING,
  WindowsJumpListBridge,
  type JumpListBridgeDeps,
} from './jump-list-bridge';
import {
  jumpListEntriesOf,
  jumpListTaskIds,
  validatePendingAction,
  type PendingJumpListAction,
  type PermissionSnapshot,
} from './jump-list-entries';

const Blank: ComponentType = () => null;
const everyPage = new Proxy({} as PageLoaders, { get: () => () => Promise.resolve(Blank) });
const entries = jumpListEntriesOf(buildRouteTable(adminRouteDefinitions, everyPage));
const ready = (...codes: string[]): PermissionSnapshot => ({
  status: 'ready',
  permissions: new Set(codes),
  error: null,
});

describe('jump-list entries', () => {
  it('offers the sixteen tasks, common first, and none for a page not built', () => {
    expect(entries).toHaveLength(16);
    expect(entries.slice(0, 4).every((entry) => entry.category === 'common')).toBe(true);
    expect(entries.map((entry) => entry.id).slice(0, 2)).toEqual(['open-home', 'search-orders']);
    const withoutAnomalies = jumpListEntriesOf(
      buildRouteTable(adminRouteDefinitions, { ...everyPageCopy(), OrderAnomaliesPage: undefined }),
    );
    expect(withoutAnomalies.map((entry) => entry.id)).not.toContain('open-order-anomalies');
    expect(validatePendingAction(withoutAnomalies, { id: '1', action: 'open-order-anomalies' })).toBeNull();
  });

  it.each([
    ['a valid action', { id: '12', action: 'open-home' }, { id: '12', action: 'open-home' }],
    [
      'extra fields dropped',
      { id: '7', action: 'open-quotes', extra: 1 },
      { id: '7', action: 'open-quotes' },
    ],
    ['32 digits', { id: '9'.repeat(32), action: 'open-home' }, { id: '9'.repeat(32), action: 'open-home' }],
    ['33 digits', { id: '9'.repeat(33), action: 'open-home' }, null],
    ['an empty id', { id: '', action: 'open-home' }, null],
    ['a numeric id', { id: 12, action: 'open-home' }, null],
    ['a letter in the id', { id: '1a', action: 'open-home' }, null],
    ['an unknown action', { id: '1', action: 'open-everything' }, null],
    ['an array', [{ id: '1', action: 'open-home' }], null],
    ['null', null, null],
  ])('validates %s', (_, value, expected) => {
    expect(validatePendingAction(entries, value)).toEqual(expected);
  });

  it('lists the permitted common tasks and at most three workbench tasks', () => {
    const everything = ready('*');
    const tasks = jumpListTaskIds(entries, true, everything);
    const common = entries.filter((entry) => entry.category === 'common').map((entry) => entry.id);
    expect(tasks.slice(0, common.length)).toEqual(common);
    expect(tasks.slice(common.length)).toEqual([
      'open-order-anomalies',
      'open-pending-dispatch',
      'open-acceptance',
    ]);
    expect(jumpListTaskIds(entries, false, everything)).toEqual([]);
    expect(jumpListTaskIds(entries, true, { ...everything, status: 'loading' })).toEqual([]);
    // "查找订单" needs order.read alone.
    expect(jumpListTaskIds(entries, true, ready('order.read'))).toContain('search-orders');
    expect(jumpListTaskIds(entries, true, ready())).toEqual(['open-home']);
  });
});

function everyPageCopy(): PageLoaders {
  const names = adminRouteDefinitions.flatMap((definition) =>
    definition.kind === 'page' ? [definition.page] : [],
  );
  return Object.fromEntries(names.map((name) => [name, () => Promise.resolve(Blank)]));
}

function scriptedCalls(host = true) {
  const sent: Array<[string, Record<string, unknown> | undefined]> = [];
  let queued: ((payload: unknown) => void) | null = null;
  const replies = new Map<string, (args?: Record<string, unknown>) => Promise<unknown>>();
  const calls: JumpListHostCalls = {
    isHost: () => host,
    invoke: <T>(command: string, args?: Record<string, unknown>) => {
      sent.push([command, args]);
      const reply = replies.get(command);
      return (reply ? reply(args) : Promise.resolve(null)) as Promise<T>;
    },
    listen: (_event, handler) => {
      queued = handler;
      return Promise.resolve(() => {
        queued = null;
      });
    },
  };
  return { calls, sent, replies, queue: (payload: unknown) => queued?.(payload) };
}

const windowsAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15';
const linuxAgent = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';

describe('the jump-list host', () => {
  afterEach(() => {
    delete window.__QUVO_INTERNALS__;
    vi.restoreAllMocks();
  });

  // Only the admin window of the shell on Windows; the shell's own adapters call nothing
  // anywhere else.
  it.each([
    ['the admin window on Windows', 'main', windowsAgent, true],
    ['the sign-in window', 'login', windowsAgent, false],
    ['a Linux user agent', 'main', linuxAgent, false],
    ['a plain browser', null, windowsAgent, false],
  ])('%s', async (_, label, agent, host) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
    const postInvoke = vi.fn((call: PostedCall) =>
      Promise.resolve([0, call.cmd === 'acknowledge_windows_jump_list_action']),
    );
    if (label !== null) {
      Object.defineProperty(window, '__QUVO_INTERNALS__', {
        value: {
          label,
          invokeKey: 'k3y',
          invokeUrl: 'quvo://localhost/__quvo__/invoke/',
          postInvoke,
          listeners: new Map<number, (event: RawShellEvent) => void>(),
        },
        configurable: true,
      });
    }
    expect(isJumpListHost()).toBe(host);

    const adapters = createJumpListAdapters(entries);
    expect(await adapters.getPendingAction()).toBeNull();
    expect(await adapters.acknowledgeAction('1')).toBe(host);
    await adapters.clearPendingAction();
    await adapters.replaceJumpListTasks(['open-home']);
    expect(postInvoke.mock.calls.map(([call]) => call.cmd)).toEqual(
      host
        ? [
            'get_pending_windows_jump_list_action',
            'acknowledge_windows_jump_list_action',
            'clear_pending_windows_jump_list_action',
            'replace_windows_jump_list_tasks',
          ]
        : [],
    );
  });
});

describe('jump-list adapters', () => {
  it('are inert outside the host', async () => {
    const shell = scriptedCalls(false);
    const adapters = createJumpListAdapters(entries, shell.calls);
    const handler = vi.fn();
    (await adapters.listenForQueuedActions(handler))();
    expect(await adapters.getPendingAction()).toBeNull();
    expect(await adapters.acknowledgeAction('1')).toBe(false);
    await adapters.clearPendingAction();
    await adapters.replaceJumpListTasks(['open-home']);
    expect(shell.sent).toEqual([]);
  });

  it('pass on valid payloads only, refuse a malformed id without calling, and replace in order', async () => {
    const shell = scriptedCalls();
    const adapters = createJumpListAdapters(entries, shell.calls);
    const seen: PendingJumpListAction[] = [];
    await adapters.listenForQueuedActions((action) => seen.push(action));
    shell.queue({ id: 'x', action: 'open-home' });
    shell.queue({ id: '3', action: 'open-home' });
    expect(seen).toEqual([{ id: '3', action: 'open-home' }]);

    expect(await adapters.acknowledgeAction('007a')).toBe(false);
    expect(shell.sent).toEqual([]);

    const order: string[] = [];
    let failFirst = true;
    shell.replies.set('replace_windows_jump_list_tasks', async (args) => {
      await Promise.resolve();
      order.push(JSON.stringify(args?.actions));
      if (failFirst) {
        failFirst = false;
        throw new Error('COM said no');
      }
    });
    const first = adapters.replaceJumpListTasks(['open-home', 'open-home', 'nope', 'open-quotes']);
    const second = adapters.replaceJumpListTasks([]);
    await expect(first).rejects.toThrow('COM said no');
    await second;
    expect(order).toEqual(['["open-home","open-quotes"]', '[]']);
  });
});

function bridgeWith(overrides: Partial<JumpListBridgeDeps> = {}) {
  const shell = scriptedCalls();
  const navigate = vi.fn();
  const navigateHome = vi.fn();
  const notifyWarning = vi.fn();
  const notifyError = vi.fn();
  const reportError = vi.fn();
  const deps: JumpListBridgeDeps = {
    entries,
    adapters: createJumpListAdapters(entries, shell.calls),
    navigate,
    navigateHome,
    notifyError,
    notifyWarning,
    reportError,
    ...overrides,
  };
  return {
    bridge: new WindowsJumpListBridge(deps),
    shell,
    navigate,
    navigateHome,
    notifyWarning,
    notifyError,
    reportError,
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const commands = (sent: Array<[string, unknown]>, name: string) =>
  sent.filter(([command]) => command === name);

describe('jump-list bridge', () => {
  it('opens the task that started the program once the operator has signed in, and only once', async () => {
    const t = bridgeWith();
    t.shell.replies.set('get_pending_windows_jump_list_action', () =>
      Promise.resolve({ id: '1', action: 'open-order-anomalies' }),
    );
    t.shell.replies.set('acknowledge_windows_jump_list_action', () => Promise.resolve(true));
    await t.bridge.start();
    t.bridge.updateAccess(null, { status: 'idle', permissions: new Set(), error: null });
    await settle();
    expect(t.navigate).not.toHaveBeenCalled();

    t.bridge.updateAccess('42', ready('order.monitor'));
    // The same action again by the event.
    t.shell.queue({ id: '1', action: 'open-order-anomalies' });
    await settle();
    expect(t.navigate).toHaveBeenCalledTimes(1);
    expect(t.navigate.mock.calls[0]?.[0].path).toBe('/order-operations/orders/views/anomalies');
    expect(commands(t.shell.sent, 'acknowledge_windows_jump_list_action')).toEqual([
      ['acknowledge_windows_jump_list_action', { id: '1' }],
    ]);
  });

  it('sends an operator without the permission home with the warning, still acknowledging', async () => {
    const t = bridgeWith();
    await t.bridge.start();
    t.bridge.updateAccess('7', ready('order.read'));
    t.shell.queue({ id: '5', action: 'open-order-anomalies' });
    await settle();
    expect(t.navigate).not.toHaveBeenCalled();
    expect(t.navigateHome).toHaveBeenCalledTimes(1);
    expect(t.notifyWarning).toHaveBeenCalledWith(JUMP_LIST_PERMISSION_WARNING);
    expect(commands(t.shell.sent, 'acknowledge_windows_jump_list_action')).toHaveLength(1);
  });

  it('passes the action id to the order search, and reports a failed navigation', async () => {
    const t = bridgeWith();
    t.navigate.mockRejectedValueOnce(new Error('gone'));
    await t.bridge.start();
    t.bridge.updateAccess('7', ready('order.read'));
    t.shell.queue({ id: '9', action: 'search-orders' });
    await settle();
    expect(t.navigate.mock.calls[0]?.[1]).toEqual({ id: '9', action: 'search-orders' });
    expect(t.reportError).toHaveBeenCalledWith('windows-jump-list-navigation', expect.any(Error), {
      action: 'search-orders',
    });
    expect(t.notifyError).toHaveBeenCalledTimes(1);
  });

  it('drops the last user’s pending action on a change of user, and keeps the tasks in step', async () => {
    const t = bridgeWith();
    await t.bridge.start();
    t.bridge.updateAccess('1', { status: 'loading', permissions: new Set(), error: null });
    t.shell.queue({ id: '4', action: 'open-home' });
    t.bridge.updateAccess('2', { status: 'loading', permissions: new Set(), error: null });
    t.bridge.updateAccess('2', ready());
    await settle();
    expect(t.navigate).not.toHaveBeenCalled();
    expect(commands(t.shell.sent, 'clear_pending_windows_jump_list_action')).toHaveLength(1);

    const replaced = () => commands(t.shell.sent, 'replace_windows_jump_list_tasks').map(([, args]) => args);
    // The empty list while loading went out once, the permitted one now, [] again on sign-out.
    expect(replaced()).toEqual([{ actions: [] }, { actions: ['open-home'] }]);
    t.bridge.updateAccess('2', ready());
    t.bridge.updateAccess(null, { status: 'idle', permissions: new Set(), error: null });
    await settle();
    expect(replaced()).toEqual([{ actions: [] }, { actions: ['open-home'] }, { actions: [] }]);
  });

  it('sends the tasks again after a failed replacement', async () => {
    const t = bridgeWith();
    let fail = true;
    t.shell.replies.set('replace_windows_jump_list_tasks', () =>
      fail ? Promise.reject(new Error('busy')) : Promise.resolve(),
    );
    await t.bridge.start();
    t.bridge.updateAccess('1', ready());
    await settle();
    fail = false;
    t.bridge.updateAccess('1', ready());
    await settle();
    expect(commands(t.shell.sent, 'replace_windows_jump_list_tasks')).toHaveLength(2);
    expect(t.reportError).toHaveBeenCalledWith('windows-jump-list-replace', expect.any(Error), {
      actions: ['open-home'],
    });
  });

  it('ignores actions after it stopped', async () => {
    const t = bridgeWith();
    await t.bridge.start();
    t.bridge.updateAccess('1', ready());
    t.bridge.stop();
    t.shell.queue({ id: '8', action: 'open-home' });
    await settle();
    expect(t.navigate).not.toHaveBeenCalled();
  });
});
