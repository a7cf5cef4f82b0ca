import { useRef } from 'react';

const TYPE_AHEAD_RESET_MS = 500;

/** Whether a key press extends a type-ahead buffer (a printable key without Ctrl, Alt or Meta). */
export function isTypeAheadKey(event: {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}): boolean {
  return event.key.length === 1 && event.key !== ' ' && !event.ctrlKey && !event.altKey && !event.metaKey;
}

/** A lower-case buffer of the keys typed in the last 500 ms. */
export function useTypeAhead(): (key: string) => string {
  const buffer = useRef('');
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  return (key: string) => {
    buffer.current += key.toLocaleLowerCase();
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      buffer.current = '';
    }, TYPE_AHEAD_RESET_MS);
    return buffer.current;
  };
}

/** Calls `attempt` now and on up to four further animation frames until it reports success. */
export function retryOnFrames(attempt: () => boolean, frames = 5): () => void {
  let handle = 0;
  let left = frames;
  const run = () => {
    left -= 1;
    if (attempt() || left <= 0) return;
    handle = requestAnimationFrame(run);
  };
  run();
  return () => cancelAnimationFrame(handle);
}
