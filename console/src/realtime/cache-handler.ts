// Turns realtime events into patches of cached conversations and batched invalidations, and
// every reconciliation request into a re-read of the affected queries.
import { defaultScheduler, notifyManager, type QueryClient, type QueryKey } from '@tanstack/react-query';
import { isRecord } from '@/lib/guards';
import type { ReconcileDetail, ReconcileReason } from './client';
import type { RealtimeHandler } from './hub';
import type { RealtimeEnvelope } from './protocol';
import { realtimeQueryKeys as keys } from './query-keys';

export const CACHE_HANDLER_ID = 'query-cache';
export const FLUSH_DELAY_MS = 200;

interface CachedReadState {
  participantId: string;
  participantType: string;
  readSequence: number;
  [field: string]: unknown;
}

interface Marks {
  conversations: Set<string>;
  messages: Set<string>;
  communicationChanged: boolean;
  invalidateAll: boolean;
  resetAll: boolean;
  notificationsChanged: boolean;
  announcementsChanged: boolean;
}

const emptyMarks = (): Marks => ({
  conversations: new Set(),
  messages: new Set(),
  communicationChanged: false,
  invalidateAll: false,
  resetAll: false,
  notificationsChanged: false,
  announcementsChanged: false,
});

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function later(a: string, b: unknown): boolean {
  return typeof b !== 'string' || Date.parse(a) > Date.parse(b);
}

const runNow = (callback: () => void) => callback();

/**
 * A notification batch that reaches the readers before the task that opened it ends, instead of
 * a task later: what an event patches in the cache is then drawn in the same frame as what the
 * event changes in a page's own state (a thread's messages), not in a frame of its own. Without
 * a GPU the engine repaints the window for every frame.
 */
function batchWithinTask<T>(run: () => T): T {
  notifyManager.setScheduler(runNow);
  try {
    return notifyManager.batch(run);
  } finally {
    notifyManager.setScheduler(defaultScheduler);
  }
}

export interface QueryCacheRealtimeHandler extends RealtimeHandler {
  reconcile(reason: ReconcileReason, detail?: ReconcileDetail): void;
  /** Drops the pending marks and the timer (the provider unmounts). */
  dispose(): void;
}

export function createQueryCacheRealtimeHandler(
  client: QueryClient,
  timers: { setTimer(callback: () => void, ms: number): unknown; clearTimer(handle: unknown): void } = {
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  },
): QueryCacheRealtimeHandler {
  let marks = emptyMarks();
  let timer: unknown = null;

  const schedule = () => {
    if (timer !== null) return;
    timer = timers.setTimer(flush, FLUSH_DELAY_MS);
  };

  const markConversation = (id: string, withMessages: boolean) => {
    marks.communicationChanged = true;
    marks.conversations.add(id);
    if (withMessages) marks.messages.add(id);
    schedule();
  };

  const patchConversation = (
    id: string,
    patch: (cached: Record<string, unknown>) => Record<string, unknown> | null,
  ) => {
    client.setQueryData<unknown>(keys.conversation(id), (cached: unknown) => {
      if (!isRecord(cached)) return cached;
      return patch(cached) ?? cached;
    });
  };

  function flush() {
    timer = null;
    const taken = marks;
    marks = emptyMarks();
    const invalidate = (queryKey: QueryKey) => void client.invalidateQueries({ queryKey });
    // The capabilities decide whether the channel runs at all; a reset would drop them and
    // restart the client, so they are re-read instead.
    const spareCapabilities = (queryKey: QueryKey) =>
      !(queryKey[0] === keys.capabilities[0] && queryKey[1] === keys.capabilities[1]);
    if (taken.resetAll) {
      void client.resetQueries({
        queryKey: keys.communication,
        predicate: (query) => spareCapabilities(query.queryKey),
      });
      invalidate(keys.capabilities);
    } else if (taken.invalidateAll) invalidate(keys.communication);
    else if (taken.communicationChanged) {
      invalidate(keys.queueSummary);
      invalidate(keys.conversations);
      for (const id of taken.conversations) invalidate(keys.conversation(id));
      for (const id of taken.messages) invalidate(keys.messages(id));
    }
    if (taken.notificationsChanged) invalidate(keys.notifications);
    if (taken.announcementsChanged) invalidate(keys.announcements);
  }

  const handleEvent = (event: RealtimeEnvelope) => {
    switch (event.eventType) {
      case 'conversation.updated': {
        const update = event.data;
        patchConversation(update.id, (cached) => {
          if (numberOr(cached.version, 0) >= update.version) return null;
          return {
            ...cached,
            ...update,
            latestSequence: Math.max(numberOr(cached.latestSequence, 0), update.latestSequence),
          };
        });
        markConversation(update.id, false);
        break;
      }
      case 'message.created': {
        const { message } = event.data;
        patchConversation(message.conversationId, (cached) => ({
          ...cached,
          latestSequence: Math.max(numberOr(cached.latestSequence, 0), message.sequence),
          ...(later(message.createdAt, cached.updatedAt) ? { updatedAt: message.createdAt } : {}),
        }));
        markConversation(message.conversationId, true);
        break;
      }
      case 'read.updated': {
        const state = event.data;
        if (state.participantType === 'SYSTEM') break;
        patchConversation(state.conversationId, (cached) => {
          const list = Array.isArray(cached.participantReadStates)
            ? (cached.participantReadStates as CachedReadState[])
            : [];
          const same = (entry: CachedReadState) =>
            entry.participantId === state.participantId && entry.participantType === state.participantType;
          const existing = list.find(same);
          if (existing && numberOr(existing.readSequence, 0) >= state.readSequence) return null;
          const entry = {
            participantId: state.participantId,
            participantType: state.participantType,
            readSequence: state.readSequence,
          };
          return {
            ...cached,
            participantReadStates: existing
              ? list.map((item) => (same(item) ? { ...item, ...entry } : item))
              : [...list, entry],
          };
        });
        markConversation(state.conversationId, false);
        break;
      }
      case 'notification.created':
        marks.notificationsChanged = true;
        schedule();
        break;
      case 'notification.announcement.published':
      case 'notification.announcement.cancelled':
        marks.notificationsChanged = true;
        marks.announcementsChanged = true;
        schedule();
        break;
      default:
        break;
    }
  };

  return {
    id: CACHE_HANDLER_ID,
    // One notification batch per event, so a patch re-renders its readers once.
    handle: (event) => batchWithinTask(() => handleEvent(event)),
    reconcile: (reason, detail) => {
      if (detail?.conversationId) {
        markConversation(detail.conversationId, true);
        return;
      }
      if (reason === 'SYNC_REQUIRED') marks.resetAll = true;
      else marks.invalidateAll = true;
      marks.notificationsChanged = true;
      marks.announcementsChanged = true;
      schedule();
    },
    dispose: () => {
      if (timer !== null) timers.clearTimer(timer);
      timer = null;
      marks = emptyMarks();
    },
  };
}
