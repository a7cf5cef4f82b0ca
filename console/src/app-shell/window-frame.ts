// The admin window's frame state: the surface attributes on the root element, the
// maximised state and dragging the frameless window by its header and sidebar.
import { useEffect, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { getCurrentWindow } from '@/shell/window';

const root = () => document.documentElement;

/** Marks the root as the given window surface while the caller is mounted. */
export function useWindowSurface(surface: 'admin' | 'login'): void {
  useEffect(() => {
    root().dataset.windowSurface = surface;
    return () => {
      if (root().dataset.windowSurface !== surface) return;
      delete root().dataset.windowSurface;
      delete root().dataset.windowMaximized;
    };
  }, [surface]);
}

async function readMaximized(): Promise<boolean> {
  try {
    return await getCurrentWindow().isMaximized();
  } catch {
    return false;
  }
}

/** The window's maximised state, read at mount and after every resize, mirrored on the root. */
export function useWindowMaximized(): { maximized: boolean; refresh: () => Promise<void> } {
  const [maximized, setMaximized] = useState(false);
  const [refresh] = useState(() => async () => {
    const value = await readMaximized();
    setMaximized(value);
  });

  useEffect(() => {
    let disposed = false;
    let unlisten: (() => void) | null = null;
    void refresh();
    try {
      getCurrentWindow()
        .onResized(() => void refresh())
        .then(
          (stop) => (disposed ? stop() : (unlisten = stop)),
          () => undefined,
        );
    } catch {
      /* outside the desktop shell */
    }
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [refresh]);

  useEffect(() => {
    if (root().dataset.windowSurface === 'admin') root().dataset.windowMaximized = String(maximized);
  }, [maximized]);

  return { maximized, refresh };
}

const interactiveSelector =
  'button, a, [role="button"], [role="link"], input, textarea, select, [contenteditable="true"]';

/** A primary-button press outside buttons and links drags the window. */
export function startWindowDrag(event: ReactPointerEvent<HTMLElement> | PointerEvent): void {
  if (event.button !== 0) return;
  const target = event.target;
  if (target instanceof Element && target.closest(interactiveSelector)) return;
  event.preventDefault();
  try {
    void getCurrentWindow()
      .startDragging()
      .catch(() => undefined);
  } catch {
    /* outside the desktop shell */
  }
}
