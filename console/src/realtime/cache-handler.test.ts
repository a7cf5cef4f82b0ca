import { QueryClient, QueryObserver, notifyManager, type QueryKey } from '@tanstack/react-query';
import { createQueryCacheRealtimeHandler, FLUSH_DELAY_MS } from './cache-handler';
import { parseRealtimeFrame, type RealtimeEnvelope } from './protocol';
import { realtimeQueryKeys as keys } from './query-keys';
import { conversation, frame, message, messageFrame } from './testing/frames';

function event(value: unknown): RealtimeEnvelope {
  const result = parseRealtimeFrame(value);
  if (result.kind !== 'ok') throw new Error(`fixture is ${result.kind}`);
  return result.event;
}

function setup() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
  const invalidated: string[] = [];
  const reset: string[] = [];
  const name = (key: QueryKey | undefined) => JSON.stringify(key);
  const invalidate = client.invalidateQueries.bind(client);
  vi.spyOn(client, 'invalidateQueries').mockImplementation((filters, options) => {
    invalidated.push(name(filters?.queryKey));
    return invalidate(filters, options);
  });
  const resetQueries = client.resetQueries.bind(client);
  vi.spyOn(client, 'resetQueries').mockImplementation((filters, options) => {
    reset.push(name(filters?.queryKey));
    return resetQueries(filters, options);
  });
  const handler = createQueryCacheRealtimeHandler(client);
  return { client, handler, invalidated, reset, name };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('query-cache realtime handler', () => {
  it('merges twenty messages within 200 ms into one invalidation per query', () => {
    const { client, handler, invalidated, name } = setup();
    client.setQueryData(keys.conversation('c-1'), {
      id: 'c-1',
      latestSequence: 2,
      version: 1,
      updatedAt: '2026-01-05T09:00:00Z',
    });
    for (let sequence = 3; sequence < 23; sequence += 1)
      handler.handle(
        event(messageFrame(message({ id: `m-${sequence}`, sequence, createdAt: '2026-01-05T09:07:00Z' }))),
      );
    vi.advanceTimersByTime(FLUSH_DELAY_MS - 1);
    expect(invalidated).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(invalidated.sort()).toEqual(
      [keys.queueSummary, keys.conversations, keys.conversation('c-1'), keys.messages('c-1')]
        .map(name)
        .sort(),
    );
    expect(client.getQueryData(keys.conversation('c-1'))).toMatchObject({
      latestSequence: 22,
      updatedAt: '2026-01-05T09:07:00Z',
    });
  });

  it("notifies a patch's readers before the event's task ends, and other changes a task later", () => {
    const { client, handler } = setup();
    client.setQueryData(keys.conversation('c-1'), { id: 'c-1', latestSequence: 2, version: 1 });
    const observer = new QueryObserver(client, { queryKey: keys.conversation('c-1'), enabled: false });
    const seen: unknown[] = [];
    // As the React binding listens: through the notification batches.
    const unsubscribe = observer.subscribe(notifyManager.batchCalls((result) => seen.push(result.data)));
    handler.handle(event(frame('conversation.updated', conversation({ version: 2, latestSequence: 3 }))));
    expect(seen).toEqual([expect.objectContaining({ version: 2, latestSequence: 3 })]);
    // The query cache's own batching is as it was: a write outside an event waits for its task.
    client.setQueryData(keys.conversation('c-1'), { id: 'c-1', latestSequence: 4, version: 3 });
    expect(seen).toHaveLength(1);
    vi.advanceTimersByTime(0);
    expect(seen).toHaveLength(2);
    unsubscribe();
  });

  it('leaves a newer cached conversation untouched but still marks it', () => {
    const { client, handler, invalidated, name } = setup();
    const cached = { id: 'c-1', latestSequence: 9, version: 4, status: 'OPEN' };
    client.setQueryData(keys.conversation('c-1'), cached);
    handler.handle(event(frame('conversation.updated', conversation({ version: 4, status: 'CLOSED' }))));
    expect(client.getQueryData(keys.conversation('c-1'))).toBe(cached);
    handler.handle(
      event(frame('conversation.updated', conversation({ version: 5, status: 'CLOSED', latestSequence: 3 }))),
    );
    expect(client.getQueryData(keys.conversation('c-1'))).toMatchObject({
      status: 'CLOSED',
      version: 5,
      latestSequence: 9,
    });
    vi.advanceTimersByTime(FLUSH_DELAY_MS);
    expect(invalidated).toContain(name(keys.conversation('c-1')));
  });

  it('raises a read state only upwards and ignores the system participant', () => {
    const { client, handler } = setup();
    client.setQueryData(keys.conversation('c-1'), {
      id: 'c-1',
      participantReadStates: [{ participantId: 'V10001', participantType: 'OWNER', readSequence: 4 }],
    });
    const read = (participantType: string, participantId: string, readSequence: number) =>
      handler.handle(
        event(
          frame('read.updated', {
            conversationId: 'c-1',
            participantType,
            participantId,
            readSequence,
            updatedAt: '2026-01-05T09:07:00Z',
          }),
        ),
      );
    read('OWNER', 'V10001', 3);
    read('OWNER', 'V10001', 6);
    read('ADMIN', '7', 2);
    read('SYSTEM', 'system', 9);
    expect(client.getQueryData(keys.conversation('c-1'))).toEqual({
      id: 'c-1',
      participantReadStates: [
        { participantId: 'V10001', participantType: 'OWNER', readSequence: 6 },
        { participantId: '7', participantType: 'ADMIN', readSequence: 2 },
      ],
    });
  });

  it('resets communication on a sync request but keeps and re-reads the capabilities', async () => {
    const { client, handler, invalidated, reset, name } = setup();
    client.setQueryData(keys.capabilities, { mode: 'ACTIVE' });
    client.setQueryData(keys.conversation('c-1'), { id: 'c-1' });
    handler.reconcile('SYNC_REQUIRED');
    vi.advanceTimersByTime(FLUSH_DELAY_MS);
    await Promise.resolve();
    expect(reset).toEqual([name(keys.communication)]);
    expect(client.getQueryData(keys.conversation('c-1'))).toBeUndefined();
    expect(client.getQueryData(keys.capabilities)).toEqual({ mode: 'ACTIVE' });
    expect(invalidated).toEqual(
      expect.arrayContaining([keys.capabilities, keys.notifications, keys.announcements].map(name)),
    );
  });

  it('only invalidates on a reconnect, and only the gap conversation on a sequence gap', () => {
    const { client, handler, invalidated, reset, name } = setup();
    client.setQueryData(keys.conversation('c-1'), { id: 'c-1' });
    handler.reconcile('CONNECTED');
    vi.advanceTimersByTime(FLUSH_DELAY_MS);
    expect(reset).toEqual([]);
    expect(invalidated.sort()).toEqual(
      [keys.communication, keys.notifications, keys.announcements].map(name).sort(),
    );
    expect(client.getQueryData(keys.conversation('c-1'))).toEqual({ id: 'c-1' });

    invalidated.length = 0;
    handler.reconcile('SEQUENCE_GAP', { conversationId: 'c-2' });
    vi.advanceTimersByTime(FLUSH_DELAY_MS);
    expect(invalidated.sort()).toEqual(
      [keys.queueSummary, keys.conversations, keys.conversation('c-2'), keys.messages('c-2')]
        .map(name)
        .sort(),
    );
  });
});
