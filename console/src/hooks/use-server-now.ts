import { useSyncExternalStore } from 'react';
import { getServerClockSnapshot, subscribeServerClock } from '@/api/client';

/** The server clock in epoch milliseconds, re-read on each of its ticks. */
export function useServerNow(): number {
  return useSyncExternalStore(subscribeServerClock, getServerClockSnapshot, getServerClockSnapshot);
}
