import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createThemeStore, parseStoredTheme, themeStorageKey } from './theme-store';

// A controllable system colour-scheme preference.
function fakeSystemScheme(initiallyDark: boolean) {
  const listeners = new Set<() => void>();
  const media = {
    matches: initiallyDark,
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal('matchMedia', () => media);
  return {
    set(dark: boolean) {
      media.matches = dark;
      for (const listener of listeners) listener();
    },
  };
}

function rootState(root: HTMLElement) {
  return {
    dark: root.classList.contains('dark'),
    appearance: root.dataset.themeAppearance,
    color: root.dataset.themeColor,
    radius: root.dataset.themeRadius,
    scheme: root.style.colorScheme,
  };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe('stored theme', () => {
  it.each([
    ['nothing stored', null, { appearance: 'system', color: 'emerald', radius: 'medium' }],
    ['not JSON', '{dark', { appearance: 'system', color: 'emerald', radius: 'medium' }],
    ['JSON that is not an object', '"dark"', { appearance: 'system', color: 'emerald', radius: 'medium' }],
    ['an array', '["dark"]', { appearance: 'system', color: 'emerald', radius: 'medium' }],
    [
      'bad fields fall back one by one',
      '{"appearance":"dark","color":"purple","radius":7}',
      { appearance: 'dark', color: 'emerald', radius: 'medium' },
    ],
    [
      'a full valid record',
      '{"appearance":"light","color":"rose","radius":"none"}',
      { appearance: 'light', color: 'rose', radius: 'none' },
    ],
  ])('%s', (_name, text, expected) => {
    expect(parseStoredTheme(text)).toEqual(expected);
  });
});

describe('theme store', () => {
  it('applies a stored dark theme with unknown colour and missing radius as dark, emerald, medium', () => {
    fakeSystemScheme(false);
    localStorage.setItem(themeStorageKey, JSON.stringify({ appearance: 'dark', color: 'gold' }));
    const root = document.createElement('html');
    createThemeStore(root).init();
    expect(rootState(root)).toEqual({
      dark: true,
      appearance: 'dark',
      color: 'emerald',
      radius: 'medium',
      scheme: 'dark',
    });
  });

  it('follows the system preference without a reload while on "system"', () => {
    const system = fakeSystemScheme(false);
    const root = document.createElement('html');
    const store = createThemeStore(root);
    store.init();
    expect(rootState(root).dark).toBe(false);
    system.set(true);
    expect(rootState(root)).toMatchObject({ dark: true, scheme: 'dark' });
    store.update({ appearance: 'light' });
    system.set(true);
    expect(rootState(root)).toMatchObject({ dark: false, scheme: 'light' });
  });

  it('stores an update so the other window applies it at its next start, and reset removes it', () => {
    fakeSystemScheme(false);
    const adminRoot = document.createElement('html');
    const admin = createThemeStore(adminRoot);
    admin.init();
    const notified = vi.fn();
    admin.subscribe(notified);

    admin.update({ appearance: 'dark', color: 'violet' });
    admin.update({ radius: 'large', color: 'nonsense' as never });
    expect(notified).toHaveBeenCalledTimes(2);
    expect(JSON.parse(localStorage.getItem(themeStorageKey)!)).toEqual({
      appearance: 'dark',
      color: 'emerald',
      radius: 'large',
    });

    const loginRoot = document.createElement('html');
    createThemeStore(loginRoot).init();
    expect(rootState(loginRoot)).toEqual(rootState(adminRoot));
    expect(rootState(loginRoot)).toMatchObject({ dark: true, radius: 'large' });

    admin.reset();
    expect(localStorage.getItem(themeStorageKey)).toBeNull();
    expect(rootState(adminRoot)).toMatchObject({
      dark: false,
      color: 'emerald',
      radius: 'medium',
      appearance: 'system',
    });
  });
});
