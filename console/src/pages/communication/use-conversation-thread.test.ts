import { describe, expect, it } from 'vitest';
import { InfiniteQueryObserver, QueryClient, type InfiniteData } from '@tanstack/react-query';
import type { ConversationMessage, MessagePage } from './communication-types';
import { messagePagesFn } from './use-conversation-thread';

// A server thread of `count` messages, paged as the server pages it: newest first, each page
// oldest first, a cursor naming the message a page goes back from.
function serverThread(count: number) {
  const messages: ConversationMessage[] = [];
  const add = (n: number) => {
    for (let i = 0; i < n; i += 1) {
      const sequence = messages.length + 1;
      messages.push({
        id: `m${sequence}`,
        conversationId: 'c1',
        sequence,
        clientMessageId: `x${sequence}`,
        senderType: 'OWNER',
        senderId: 'V1',
      });
    }
  };
  add(count);
  const asked: (string | undefined)[] = [];
  const listMessages = (_id: string, position: { cursor?: string }, limit: number): Promise<MessagePage> => {
    asked.push(position.cursor);
    const before = position.cursor ? Number(position.cursor.slice(1)) : messages.length + 1;
    const from = Math.max(0, before - 1 - limit);
    const items = messages.slice(from, before - 1);
    return Promise.resolve({
      items,
      page: { hasMore: from > 0, nextCursor: from > 0 ? `m${from + 1}` : null },
      latestSequence: messages.length,
    });
  };
  return { add, asked, listMessages };
}

async function loadedThread(count: number, pages: number) {
  const server = serverThread(count);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const fn = messagePagesFn(client, server.listMessages);
  const observer = new InfiniteQueryObserver<
    MessagePage,
    Error,
    InfiniteData<MessagePage>,
    readonly unknown[],
    string | undefined
  >(client, {
    queryKey: ['communication', 'messages', 'c1'],
    queryFn: ({ queryKey, pageParam, signal }) => fn('c1', queryKey, pageParam, signal),
    initialPageParam: undefined,
    getNextPageParam: (last) =>
      last.page.hasMore && last.page.nextCursor ? last.page.nextCursor : undefined,
  });
  const stop = observer.subscribe(() => undefined);
  await observer.refetch();
  for (let i = 1; i < pages; i += 1) await observer.fetchNextPage();
  const sequences = () =>
    [...(observer.getCurrentResult().data?.pages ?? [])]
      .reverse()
      .flatMap((p) => p.items.map((m) => m.sequence));
  const refetch = async () => {
    await client.invalidateQueries({ queryKey: ['communication', 'messages', 'c1'] });
  };
  return { server, observer, sequences, refetch, stop };
}

const run = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('the message pages under refetch', () => {
  it.each([
    ['a few new messages', 7, 1],
    ['none', 0, 1],
    ['exactly a page of them', 100, 1],
  ])('asks for the first page only when %s arrived', async (_name, arrived, requests) => {
    const thread = await loadedThread(450, 4);
    expect(thread.sequences()).toEqual(run(51, 450));
    thread.server.asked.length = 0;
    thread.server.add(arrived);
    await thread.refetch();
    expect(thread.server.asked).toHaveLength(requests);
    // Every message from the oldest loaded on, once and in order: nothing lost between pages.
    expect(thread.sequences()).toEqual(run(51, 450 + arrived));
    // Going further back still continues exactly where the history stops.
    await thread.observer.fetchNextPage();
    expect(thread.sequences()).toEqual(run(1, 450 + arrived));
    thread.stop();
  });

  it('reads every page again when the first one moved past what was held', async () => {
    const thread = await loadedThread(450, 3);
    thread.server.asked.length = 0;
    thread.server.add(150);
    await thread.refetch();
    expect(thread.server.asked.length).toBeGreaterThan(1);
    const shown = thread.sequences();
    expect(shown).toEqual(run(shown[0] ?? 0, 600));
    thread.stop();
  });

  it('keeps taking its older pages from the server while the operator reads back', async () => {
    const thread = await loadedThread(250, 1);
    expect(thread.server.asked).toEqual([undefined]);
    await thread.observer.fetchNextPage();
    await thread.observer.fetchNextPage();
    expect(thread.server.asked).toEqual([undefined, 'm151', 'm51']);
    expect(thread.sequences()).toEqual(run(1, 250));
    thread.stop();
  });
});
