// The admin window's typeface. The window is hidden until a session is handed over, and its
// font slices would only compete with the sign-in form for the engine, so they load once the
// window has a session or is shown (a reload of the shown window).
import { subscribeSession, getSession } from '@/session/session-store';

export function deferConsoleFonts(load: () => Promise<unknown> = () => import('./fonts.css')): () => void {
  let loaded = false;
  const stops: Array<() => void> = [];
  const stop = () => stops.splice(0).forEach((fn) => fn());
  const check = () => {
    if (loaded || (getSession() === null && document.visibilityState !== 'visible')) return;
    loaded = true;
    stop();
    void load().catch(() => undefined); // the fallback face stays
  };
  stops.push(subscribeSession(check));
  document.addEventListener('visibilitychange', check);
  stops.push(() => document.removeEventListener('visibilitychange', check));
  check();
  return stop;
}
