import { useCallback, useLayoutEffect, useRef } from 'react';

/**
 * A function of stable identity that runs the latest one given, so memoised parts handed it
 * are not drawn again when their parent draws again.
 */
export function useStableCallback<A extends unknown[], R>(callback: (...args: A) => R): (...args: A) => R {
  const latest = useRef(callback);
  useLayoutEffect(() => {
    latest.current = callback;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}
