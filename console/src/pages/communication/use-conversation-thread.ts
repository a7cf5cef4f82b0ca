// Binds the thread state machine to the page: the request cache, the message pages, realtime
// events, the window's visibility and the thread's scroll box.
import { useEffect, useState, useSyncExternalStore, type RefObject } from 'react';
import { useInfiniteQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { messageBus } from '@/messages/message-bus';
import { useRealtimeEvents, useRealtimeReconcile } from '@/realtime/provider';
import {
  MESSAGE_PAGE_SIZE,
  communicationApi,
  communicationKeys,
  fetchMessagesAfter,
  invalidateCommunicationQueues,
} from './communication-api';
import type { Conversation, MessagePage } from './communication-types';
import { ThreadController, type ThreadContext, type ThreadSnapshot } from './thread-controller';
import { isNearBottom } from './thread-model';

function cacheFor(client: QueryClient) {
  return {
    getDetail: (id: string) => client.getQueryData<Conversation>(communicationKeys.conversation(id)),
    setDetail: (id: string, detail: Conversation) =>
      client.setQueryData(communicationKeys.conversation(id), detail),
    invalidateQueues: (id?: string) => invalidateCommunicationQueues(client, id),
    invalidateCapabilities: () => void client.invalidateQueries({ queryKey: communicationKeys.capabilities }),
    removeConversation: (id: string) => {
      client.removeQueries({ queryKey: communicationKeys.conversation(id) });
      client.removeQueries({ queryKey: communicationKeys.messages(id) });
      invalidateCommunicationQueues(client);
    },
  };
}

export interface ConversationThread {
  controller: ThreadController;
  snapshot: ThreadSnapshot;
  messages: ReturnType<typeof useInfiniteQuery<MessagePage>>;
}

/** The page hands the full context to `controller.setContext`; the pages need only these two. */
export function useConversationThread(
  scrollBox: RefObject<HTMLElement | null>,
  context: Pick<ThreadContext, 'canRead' | 'disabled'>,
): ConversationThread {
  const client = useQueryClient();
  const [controller] = useState(
    () =>
      new ThreadController({
        api: {
          ...communicationApi,
          fetchMessagesAfter: (id, sequence, signal) =>
            fetchMessagesAfter(communicationApi.listMessages, id, sequence, signal),
        },
        cache: cacheFor(client),
        view: {
          documentVisible: () => document.visibilityState === 'visible',
          nearBottom: () => (scrollBox.current ? isNearBottom(scrollBox.current) : true),
        },
        notices: {
          error: (text) => void messageBus.error(text),
          warning: (text) => void messageBus.warning(text),
          success: (text) => void messageBus.success(text),
        },
      }),
  );
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);

  useEffect(() => {
    controller.mount();
    return () => controller.unmount();
  }, [controller]);

  const { canRead, disabled } = context;

  const conversationId = snapshot.draftId === null ? snapshot.selectedId : null;
  const messages = useInfiniteQuery({
    queryKey: communicationKeys.messages(conversationId ?? ''),
    queryFn: ({ pageParam, signal }) =>
      communicationApi.listMessages(
        conversationId ?? '',
        pageParam ? { cursor: pageParam } : {},
        MESSAGE_PAGE_SIZE,
        signal,
      ),
    initialPageParam: undefined as string | undefined,
    getNextPageParam: (last) =>
      last.page?.hasMore && last.page.nextCursor ? last.page.nextCursor : undefined,
    enabled: canRead && !disabled && conversationId !== null,
    meta: { suppressGlobalError: true },
  });

  const pages = messages.data?.pages;
  useEffect(() => {
    if (conversationId !== null) controller.setServerPages(conversationId, pages);
  }, [controller, conversationId, pages]);

  useRealtimeEvents(['message.created', 'conversation.updated', 'read.updated'], (event) =>
    controller.onRealtimeEvent(event),
  );
  useRealtimeReconcile((reason, detail) => controller.onReconcile(reason, detail));

  useEffect(() => {
    const evaluate = () => controller.evaluateReadTarget();
    document.addEventListener('visibilitychange', evaluate);
    window.addEventListener('focus', evaluate);
    return () => {
      document.removeEventListener('visibilitychange', evaluate);
      window.removeEventListener('focus', evaluate);
    };
  }, [controller]);

  return { controller, snapshot, messages };
}

/** Keeps the end of the thread in view when it should be, then re-reads the read target. */
export function useThreadScrolling(
  thread: ConversationThread,
  endMarker: RefObject<HTMLElement | null>,
): void {
  const { controller, snapshot } = thread;
  const count = snapshot.displayed.length;
  const lastSequence = snapshot.displayed.at(-1)?.sequence ?? 0;
  useEffect(() => {
    const now = controller.getSnapshot();
    if (count === 0) return;
    if (now.activeKey === now.lastScrolledKey && !now.scrollToEnd) return;
    endMarker.current?.scrollIntoView?.({ block: 'end' });
    controller.markScrolled();
    const frame = requestAnimationFrame(() => controller.evaluateReadTarget());
    return () => cancelAnimationFrame(frame);
  }, [controller, endMarker, count, lastSequence]);
}
