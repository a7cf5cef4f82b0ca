import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '@/api/client';
import { json, startScriptedServer } from '@/api/testing/scripted-server';
import { fetchPermissions } from './fetch-permissions';
import {
  PermissionStore,
  permissionSetHas,
  permissionSetHasAll,
  permissionSetHasAny,
  permissionSetMayCall,
  usePermissionsOf,
} from './permission-store';
import type { OperationName } from '@/api/operations';
import { deferred, type Deferred } from '@/lib/testing/deferred';

// A fetcher whose answers the test hands out one by one.
function scriptedFetcher() {
  const calls: Deferred<string[]>[] = [];
  const fetcher = vi.fn(() => {
    const call = deferred<string[]>();
    calls.push(call);
    return call.promise;
  });
  return { fetcher, calls };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('permission tests', () => {
  it.each([
    [['*'], 'has', 'anything', true],
    [['*'], 'hasAny', [], true],
    [['*'], 'hasAll', [], true],
    [['order.read'], 'has', 'order.manage', false],
    [['order.read'], 'hasAny', [], false],
    [['order.read'], 'hasAny', ['order.manage', 'order.read'], true],
    [['order.read'], 'hasAll', [], true],
    [['order.read'], 'hasAll', ['order.read', 'order.manage'], false],
    // Operations, by the permissions the server's table asks of them.
    [['order.read'], 'mayCall', 'ordersList', true],
    [['order.manage'], 'mayCall', 'ordersList', false],
    [['api-encryption.manage'], 'mayCall', 'apiEncryptionGetPolicies', true],
    [['api-encryption.read'], 'mayCall', 'apiEncryptionPatchPolicy', false],
    [['*'], 'mayCall', 'apiEncryptionPatchPolicy', true],
    [[], 'mayCall', 'user', true],
  ] as const)('%j %s %j is %s', (codes, test, argument, expected) => {
    const set = new Set<string>(codes);
    const result =
      test === 'has'
        ? permissionSetHas(set, argument as string)
        : test === 'hasAny'
          ? permissionSetHasAny(set, argument as readonly string[])
          : test === 'hasAll'
            ? permissionSetHasAll(set, argument as readonly string[])
            : permissionSetMayCall(set, argument as OperationName);
    expect(result).toBe(expected);
  });
});

describe('PermissionStore loads', () => {
  it('coalesces any number of forced reloads during one load into one further fetch', async () => {
    const { fetcher, calls } = scriptedFetcher();
    const store = new PermissionStore(fetcher);
    const first = store.loadPermissions();
    expect(store.loadPermissions()).toBe(first);
    const forced = [store.loadPermissions(true), store.loadPermissions(true), store.loadPermissions(true)];
    expect(fetcher).toHaveBeenCalledTimes(1);

    calls[0]!.resolve(['order.read']);
    await first;
    await flush();
    expect(fetcher).toHaveBeenCalledTimes(2);
    calls[1]!.resolve(['order.read', 'order.manage']);
    const results = await Promise.all(forced);
    expect(fetcher).toHaveBeenCalledTimes(2);
    for (const result of results) expect([...result]).toEqual(['order.read', 'order.manage']);
    expect(store.getPermissionState().status).toBe('ready');
  });

  it('runs the follow-up even when the load it waited for failed', async () => {
    const { fetcher, calls } = scriptedFetcher();
    const store = new PermissionStore(fetcher);
    const first = store.loadPermissions().catch((error: unknown) => error);
    const forced = store.loadPermissions(true);
    calls[0]!.reject(new Error('offline'));
    await first;
    await flush();
    calls[1]!.resolve(['a']);
    expect([...(await forced)]).toEqual(['a']);
  });

  it('drops the late answer of a load overtaken by a reset, and the pending follow-up with it', async () => {
    const { fetcher, calls } = scriptedFetcher();
    const store = new PermissionStore(fetcher);
    const first = store.loadPermissions();
    const forced = store.loadPermissions(true);
    store.resetPermissions();
    calls[0]!.resolve(['order.read']);
    expect((await first).size).toBe(0);
    expect((await forced).size).toBe(0);
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(store.getPermissionState()).toMatchObject({ status: 'idle', error: null });
    expect(store.getPermissionState().permissions.size).toBe(0);
  });

  it('keeps codes set by a hand-over over the answer of an earlier load', async () => {
    const { fetcher, calls } = scriptedFetcher();
    const store = new PermissionStore(fetcher);
    const first = store.loadPermissions().catch((error: unknown) => error);
    store.setPermissions(['*']);
    calls[0]!.reject(new ApiError({ status: 500, code: 'HTTP_500', message: 'x' }));
    expect([...((await first) as ReadonlySet<string>)]).toEqual(['*']);
    expect(store.getPermissionState().status).toBe('ready');
    // Ready without force: no fetch.
    await store.loadPermissions();
    expect(fetcher).toHaveBeenCalledTimes(1);
  });

  it('turns a failed first load into the error state, but keeps the set when a reload fails', async () => {
    const { fetcher, calls } = scriptedFetcher();
    const store = new PermissionStore(fetcher);
    const first = store.loadPermissions();
    expect(store.getPermissionState().status).toBe('loading');
    calls[0]!.reject(new ApiError({ status: 503, code: 'HTTP_503', message: '服务暂时不可用，请稍后重试' }));
    await expect(first).rejects.toThrow('服务暂时不可用');
    expect(store.getPermissionState()).toMatchObject({
      status: 'error',
      error: '服务暂时不可用，请稍后重试',
    });

    const retry = store.loadPermissions();
    expect(store.getPermissionState()).toMatchObject({ status: 'loading', error: null });
    calls[1]!.resolve(['order.read']);
    const loaded = await retry;

    const reload = store.loadPermissions(true);
    expect(store.getPermissionState().status).toBe('ready');
    calls[2]!.reject(new Error(''));
    await expect(reload).rejects.toThrow();
    expect(store.getPermissionState()).toMatchObject({ status: 'ready', error: null, permissions: loaded });
  });

  it('uses the fallback message when a first load fails without one', async () => {
    const store = new PermissionStore(() => Promise.reject(new Error('')));
    await expect(store.loadPermissions()).rejects.toThrow();
    expect(store.getPermissionState().error).toBe('无法读取当前账号权限');
  });

  it('keeps the same set object and stays quiet when a reload brings the same codes', async () => {
    const answers = [
      ['b', 'a'],
      ['a', 'b'],
      ['a', 'c'],
    ];
    const store = new PermissionStore(() => Promise.resolve(answers.shift()!));
    const loaded = await store.loadPermissions();
    const listener = vi.fn();
    store.subscribePermissions(listener);
    expect(await store.loadPermissions(true)).toBe(loaded);
    expect(listener).not.toHaveBeenCalled();
    expect(await store.loadPermissions(true)).not.toBe(loaded);
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe('usePermissions', () => {
  it('starts a load while idle, ignoring its failure, and reloads on demand', async () => {
    const fetcher = vi.fn().mockRejectedValueOnce(new Error('down')).mockResolvedValue(['order.read']);
    const store = new PermissionStore(fetcher);
    const { result } = renderHook(() => usePermissionsOf(store));
    await waitFor(() => expect(result.current.status).toBe('error'));
    expect(fetcher).toHaveBeenCalledTimes(1);
    await act(() => result.current.reload());
    await waitFor(() => expect(result.current.has('order.read')).toBe(true));
    expect(result.current.hasAll(['order.read', 'order.manage'])).toBe(false);
  });
});

describe('fetchPermissions', () => {
  let stop: (() => void) | undefined;
  afterEach(() => stop?.());

  it.each([
    ['the list itself', ['order.read', '*'], ['order.read', '*']],
    ['an object holding it', { permissions: ['order.read'] }, ['order.read']],
  ])('reads %s', async (_label, data, expected) => {
    const scripted = startScriptedServer();
    stop = scripted.stop;
    scripted.server.handle(() => json({ data }));
    await expect(fetchPermissions()).resolves.toEqual(expected);
    const [request] = scripted.server.requests;
    expect(request?.url.pathname).toBe('/esports/v1/operators/me/permissions');
    expect(request?.method).toBe('GET');
  });

  it.each([[null], [{ permissions: 'order.read' }], [['order.read', 7]]])(
    'refuses the reply data %j',
    async (data) => {
      const scripted = startScriptedServer();
      stop = scripted.stop;
      scripted.server.handle(() => json({ data }));
      await expect(fetchPermissions()).rejects.toMatchObject({
        code: 'ADMIN_RESPONSE_INVALID',
        message: '权限数据格式无效',
      });
    },
  );
});
