// The window's theme (appearance, colour, corner radius): read from local storage, applied
// to the root element before the first render and kept in step with the system preference.
import { useSyncExternalStore } from 'react';
import './window-surface.css';

export const themeStorageKey = 'quvo-admin-theme';

export const themeOptions = {
  appearance: [
    { value: 'system', label: '跟随系统' },
    { value: 'light', label: '明亮模式' },
    { value: 'dark', label: '暗色模式' },
  ],
  color: [
    { value: 'neutral', label: '中性黑' },
    { value: 'blue', label: '海洋蓝' },
    { value: 'violet', label: '电竞紫' },
    { value: 'emerald', label: '翡翠绿' },
    { value: 'orange', label: '活力橙' },
    { value: 'rose', label: '玫瑰红' },
  ],
  radius: [
    { value: 'none', label: '直角' },
    { value: 'small', label: '小圆角' },
    { value: 'medium', label: '中圆角' },
    { value: 'large', label: '大圆角' },
  ],
} as const;

type OptionValue<K extends keyof typeof themeOptions> = (typeof themeOptions)[K][number]['value'];

export interface ThemeSettings {
  appearance: OptionValue<'appearance'>;
  color: OptionValue<'color'>;
  radius: OptionValue<'radius'>;
}

export const defaultThemeSettings: Readonly<ThemeSettings> = Object.freeze({
  appearance: 'system',
  color: 'emerald',
  radius: 'medium',
});

const themeFields = ['appearance', 'color', 'radius'] as const;

function isOption<K extends keyof ThemeSettings>(field: K, value: unknown): value is ThemeSettings[K] {
  return themeOptions[field].some((option) => option.value === value);
}

/** Each field is checked on its own; anything unknown falls back to that field's default. */
export function normalizeThemeSettings(value: unknown): ThemeSettings {
  const settings: ThemeSettings = { ...defaultThemeSettings };
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return settings;
  const record = value as Record<string, unknown>;
  for (const field of themeFields) {
    const candidate = record[field];
    if (isOption(field, candidate)) (settings as Record<typeof field, unknown>)[field] = candidate;
  }
  return settings;
}

export function parseStoredTheme(text: string | null): ThemeSettings {
  if (text === null) return { ...defaultThemeSettings };
  try {
    return normalizeThemeSettings(JSON.parse(text));
  } catch {
    return { ...defaultThemeSettings };
  }
}

const darkQuery = '(prefers-color-scheme: dark)';

function readStorage(): string | null {
  try {
    return window.localStorage.getItem(themeStorageKey);
  } catch {
    return null;
  }
}

export interface ThemeStore {
  init(): void;
  getSettings(): ThemeSettings;
  subscribe(listener: () => void): () => void;
  update(partial: Partial<ThemeSettings>): void;
  reset(): void;
}

export function createThemeStore(root: HTMLElement = document.documentElement): ThemeStore {
  let settings: ThemeSettings = { ...defaultThemeSettings };
  let initialised = false;
  let media: MediaQueryList | null = null;
  const listeners = new Set<() => void>();

  const systemPrefersDark = () => media?.matches ?? false;

  const apply = () => {
    const dark = settings.appearance === 'dark' || (settings.appearance === 'system' && systemPrefersDark());
    root.classList.toggle('dark', dark);
    root.dataset.themeAppearance = settings.appearance;
    root.dataset.themeColor = settings.color;
    root.dataset.themeRadius = settings.radius;
    root.style.colorScheme = dark ? 'dark' : 'light';
  };

  const notify = () => {
    for (const listener of [...listeners]) listener();
  };

  return {
    init() {
      if (initialised) return;
      initialised = true;
      settings = parseStoredTheme(readStorage());
      if (typeof window.matchMedia === 'function') {
        media = window.matchMedia(darkQuery);
        media.addEventListener('change', () => {
          apply();
          notify();
        });
      }
      apply();
    },
    getSettings: () => settings,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    update(partial) {
      settings = normalizeThemeSettings({ ...settings, ...partial });
      // Storage that refuses writes still leaves the theme applied for this window.
      try {
        window.localStorage.setItem(themeStorageKey, JSON.stringify(settings));
      } catch {
        /* not handled specially */
      }
      apply();
      notify();
    },
    reset() {
      settings = { ...defaultThemeSettings };
      try {
        window.localStorage.removeItem(themeStorageKey);
      } catch {
        /* not handled specially */
      }
      apply();
      notify();
    },
  };
}

export const themeStore: ThemeStore = createThemeStore();

/** Start-up calls this once per window before rendering. */
export function initThemeStore(): void {
  themeStore.init();
}

export function useThemeSettings(): ThemeSettings {
  return useSyncExternalStore(themeStore.subscribe, themeStore.getSettings);
}
