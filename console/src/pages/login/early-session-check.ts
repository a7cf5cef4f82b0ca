// The start-up session check, sent as the page's script starts, before the page mounts; the
// page's first check adopts it instead of asking again.
import { resumeSession } from '@/session/session-calls';
import type { AdminSession } from '@/session/session-store';

let earlyCheck: { promise: Promise<AdminSession>; controller: AbortController } | null = null;

export function startSessionCheck(): void {
  const controller = new AbortController();
  const promise = resumeSession(controller.signal);
  promise.catch(() => undefined); // the page reads the outcome
  earlyCheck = { promise, controller };
}

/** The page's session check: the early one once, a new request every later time. */
export function checkSession(signal: AbortSignal): Promise<AdminSession> {
  const early = earlyCheck;
  earlyCheck = null;
  if (!early) return resumeSession(signal);
  // The page's abort still cancels the request, as it would its own.
  if (signal.aborted) early.controller.abort(signal.reason);
  else signal.addEventListener('abort', () => early.controller.abort(signal.reason), { once: true });
  return early.promise;
}
