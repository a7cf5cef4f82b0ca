import { useSyncExternalStore } from 'react';

/** Whether a media query matches, re-evaluated when it changes. */
export function useMediaQuery(query: string): boolean {
  return useSyncExternalStore(
    (onChange) => {
      if (typeof window.matchMedia !== 'function') return () => undefined;
      const list = window.matchMedia(query);
      list.addEventListener('change', onChange);
      return () => list.removeEventListener('change', onChange);
    },
    () => (typeof window.matchMedia === 'function' ? window.matchMedia(query).matches : false),
    () => false,
  );
}

export const MOBILE_QUERY = '(max-width: 767px)';

/** Below 768 px of window width the console lays itself out for a narrow window. */
export function useIsMobile(): boolean {
  return useMediaQuery(MOBILE_QUERY);
}
