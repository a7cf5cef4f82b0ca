import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DEVICE_ID_STORAGE_KEY,
  SESSION_EXPIRED_EVENT,
  clearSession,
  getAccessToken,
  getCurrentUser,
  getDeviceId,
  getSession,
  isSuperAdmin,
  setAccessToken,
  setCurrentUser,
  setSession,
  subscribeSession,
  type AdminUser,
} from './session-store';

const operator: AdminUser = { id: 7, email: 'ops@quvo.local', roles: [{ code: 'strapi-editor' }] };

afterEach(() => {
  clearSession();
  window.localStorage.clear();
});

describe('session store', () => {
  it('replaces token and user only while a session exists', () => {
    setAccessToken('orphan');
    setCurrentUser(operator);
    expect(getSession()).toBeNull();

    const listener = vi.fn();
    const unsubscribe = subscribeSession(listener);
    setSession('t1', operator);
    setAccessToken('t2');
    setCurrentUser({ ...operator, email: 'new@quvo.local' });
    expect(getAccessToken()).toBe('t2');
    expect(getCurrentUser()?.email).toBe('new@quvo.local');
    expect(listener).toHaveBeenCalledTimes(3);
    unsubscribe();
  });

  it('raises the expiry event only when cleared as expired, after the session is gone', () => {
    const seen: Array<string | null> = [];
    const onExpired = () => seen.push(getAccessToken());
    window.addEventListener(SESSION_EXPIRED_EVENT, onExpired);
    setSession('t1', operator);
    clearSession();
    setSession('t2', operator);
    clearSession(true);
    window.removeEventListener(SESSION_EXPIRED_EVENT, onExpired);
    expect(seen).toEqual([null]);
  });

  it.each([
    [null, false],
    [{ id: 1 }, false],
    [{ id: 1, roles: [] }, false],
    [{ id: 1, roles: [{ code: 'strapi-editor' }, { code: 'strapi-super-admin' }] }, true],
  ] as const)('isSuperAdmin(%j) is %s', (user, expected) => {
    expect(isSuperAdmin(user as AdminUser | null)).toBe(expected);
  });
});

describe('device id', () => {
  const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it('is created once, stored, and kept across sign-outs', () => {
    const first = getDeviceId();
    expect(first).toMatch(uuid);
    expect(window.localStorage.getItem(DEVICE_ID_STORAGE_KEY)).toBe(first);
    setSession('t', operator);
    clearSession(true);
    expect(getDeviceId()).toBe(first);
  });

  it('keeps a stored id from an earlier run and replaces a damaged one', () => {
    window.localStorage.setItem(DEVICE_ID_STORAGE_KEY, '0b5e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b');
    expect(getDeviceId()).toBe('0b5e4c1a-2f3d-4e5f-8a9b-0c1d2e3f4a5b');
    window.localStorage.setItem(DEVICE_ID_STORAGE_KEY, 'not-an-id');
    const replaced = getDeviceId();
    expect(replaced).toMatch(uuid);
    expect(window.localStorage.getItem(DEVICE_ID_STORAGE_KEY)).toBe(replaced);
  });

  it('stays stable within the page when local storage is unavailable', () => {
    const getItem = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const first = getDeviceId();
    expect(getDeviceId()).toBe(first);
    getItem.mockRestore();
  });
});
