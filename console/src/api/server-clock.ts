// The console's view of the server's clock, following the Date header of every response.

type Listener = (nowMs: number) => void;

const monotonicNow: () => number =
  typeof performance !== 'undefined' && typeof performance.now === 'function'
    ? () => performance.now()
    : () => Date.now();

let syncedServerMs: number | undefined;
let syncedAtMonotonic = 0;
let snapshot = Date.now();
const listeners = new Set<Listener>();
let ticker: ReturnType<typeof setInterval> | undefined;

export function serverNow(): number {
  if (syncedServerMs === undefined) return Date.now();
  return syncedServerMs + (monotonicNow() - syncedAtMonotonic);
}

function tick(): void {
  snapshot = serverNow();
  for (const listener of [...listeners]) listener(snapshot);
}

export function syncServerClock(dateHeader: string | null | undefined): void {
  if (!dateHeader) return;
  const parsed = Date.parse(dateHeader);
  if (Number.isNaN(parsed)) return;
  syncedServerMs = parsed;
  syncedAtMonotonic = monotonicNow();
  tick();
}

export function getServerClockSnapshot(): number {
  return snapshot;
}

function onVisibilityChange(): void {
  if (document.visibilityState === 'visible') tick();
}

export function subscribeServerClock(listener: Listener): () => void {
  listeners.add(listener);
  if (listeners.size === 1 && ticker === undefined) {
    tick();
    ticker = setInterval(tick, 1000);
    if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onVisibilityChange);
  }
  return () => {
    if (!listeners.delete(listener) || listeners.size > 0) return;
    if (ticker !== undefined) clearInterval(ticker);
    ticker = undefined;
    if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onVisibilityChange);
  };
}

/** Forgets every synchronisation (tests start each case from a fresh clock). */
export function resetServerClockForTesting(): void {
  syncedServerMs = undefined;
  syncedAtMonotonic = 0;
  snapshot = Date.now();
}

export { monotonicNow };
