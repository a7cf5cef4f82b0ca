// Binds the thread state machine to the page: the request cache, the message pages, realtime
// events, the window's visibility and the thread's scroll box.
import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type RefObject,
} from 'react';
import {
  useInfiniteQuery,
  useQueryClient,
  type InfiniteData,
  type QueryClient,
  type QueryKey,
} from '@tanstack/react-query';
import { messageBus } from '@/messages/message-bus';
import { useRealtimeEvents, useRealtimeReconcile } from '@/realtime/provider';
import {
  MESSAGE_PAGE_SIZE,
  communicationApi,
  communicationKeys,
  fetchMessagesAfter,
  invalidateCommunicationQueues,
} from './communication-api';
import type { Conversation, ConversationMessage, MessagePage } from './communication-types';
import { ThreadController, type ThreadContext, type ThreadSnapshot } from './thread-controller';
import {
  DRAWN_TAIL,
  firstDrawnIndex,
  heldPage,
  isAtEnd,
  isNearBottom,
  preserveScrollOffset,
} from './thread-model';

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

/**
 * The message query's pages. Every realtime batch invalidates the messages, and a refetch asks
 * for each loaded page again; with the older pages taken from what the query holds (`heldPage`)
 * it is one request however much history the operator has loaded.
 */
export function messagePagesFn(client: QueryClient, listMessages: typeof communicationApi.listMessages) {
  const lastFirst = new Map<string, MessagePage>();
  return async (
    conversationId: string,
    queryKey: QueryKey,
    cursor: string | undefined,
    signal: AbortSignal,
  ): Promise<MessagePage> => {
    if (cursor) {
      const held = client.getQueryData<InfiniteData<MessagePage, string | undefined>>(queryKey);
      const reused = heldPage(cursor, held, lastFirst.get(conversationId));
      if (reused) return reused;
    }
    const page = await listMessages(conversationId, cursor ? { cursor } : {}, MESSAGE_PAGE_SIZE, signal);
    if (!cursor) lastFirst.set(conversationId, page);
    return page;
  };
}

/** What the page needs of the thread: which conversation or draft is shown. */
export type ThreadSelection = Pick<ThreadSnapshot, 'activeKey' | 'selectedId' | 'draftId' | 'draft'>;

/**
 * What the panel shows of the message query. Kept as one object while none of its parts
 * changes: every realtime batch refetches the messages, and their fetch state alone draws nothing.
 */
export interface MessageHistory {
  isPending: boolean;
  isError: boolean;
  errorMessage: string | null;
  hasNextPage: boolean;
  isFetchingNextPage: boolean;
  pageCount: number;
  fetchNextPage: (options?: { cancelRefetch?: boolean }) => Promise<{
    isError: boolean;
    hasNextPage: boolean;
    data?: { pages: unknown[] };
  }>;
}

export interface ConversationThread {
  controller: ThreadController;
  selection: ThreadSelection;
  messages: ReturnType<typeof useInfiniteQuery<MessagePage>>;
  history: MessageHistory;
}

// The same selection object while it does not change, so the page is not drawn again for every
// change of the thread itself (only the panel that shows it is).
function selectionKeeper() {
  let kept: ThreadSelection | null = null;
  return (snapshot: ThreadSnapshot): ThreadSelection => {
    const { activeKey, selectedId, draftId, draft } = snapshot;
    if (
      kept?.activeKey !== activeKey ||
      kept.selectedId !== selectedId ||
      kept.draftId !== draftId ||
      kept.draft !== draft
    )
      kept = { activeKey, selectedId, draftId, draft };
    return kept;
  };
}

/** What the panel draws of the thread. */
export type ThreadView = Pick<
  ThreadSnapshot,
  'activeKey' | 'displayed' | 'pendingSend' | 'text' | 'readyAttachments' | 'uploading'
>;

// The same view object while none of its parts changes: the read position, the synchronised
// sequence and the flags move several times for every message and draw nothing.
function viewKeeper() {
  let kept: ThreadView | null = null;
  return (snapshot: ThreadSnapshot): ThreadView => {
    const { activeKey, displayed, pendingSend, text, readyAttachments, uploading } = snapshot;
    if (
      kept?.activeKey !== activeKey ||
      kept.displayed !== displayed ||
      kept.pendingSend !== pendingSend ||
      kept.text !== text ||
      kept.readyAttachments !== readyAttachments ||
      kept.uploading !== uploading
    )
      kept = { activeKey, displayed, pendingSend, text, readyAttachments, uploading };
    return kept;
  };
}

/** The parts of the thread the panel draws, for the panel. */
export function useThreadView(controller: ThreadController): ThreadView {
  const [viewOf] = useState(viewKeeper);
  return useSyncExternalStore(controller.subscribe, () => viewOf(controller.getSnapshot()));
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
  const [selectionOf] = useState(selectionKeeper);
  const selection = useSyncExternalStore(controller.subscribe, () => selectionOf(controller.getSnapshot()));

  useEffect(() => {
    controller.mount();
    return () => controller.unmount();
  }, [controller]);

  const { canRead, disabled } = context;

  const conversationId = selection.draftId === null ? selection.selectedId : null;
  const [pageFn] = useState(() => messagePagesFn(client, communicationApi.listMessages));
  const messages = useInfiniteQuery({
    queryKey: communicationKeys.messages(conversationId ?? ''),
    queryFn: ({ queryKey, pageParam, signal }) => pageFn(conversationId ?? '', queryKey, pageParam, signal),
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

  const { isPending, isError, error, hasNextPage, isFetchingNextPage, fetchNextPage } = messages;
  const pageCount = pages?.length ?? 0;
  const errorMessage = error ? error.message : null;
  const history = useMemo(
    () => ({ isPending, isError, errorMessage, hasNextPage, isFetchingNextPage, pageCount, fetchNextPage }),
    [isPending, isError, errorMessage, hasNextPage, isFetchingNextPage, pageCount, fetchNextPage],
  );

  return { controller, selection, messages, history };
}

// Messages drawn above the view push it down by their height; it is put back.
function keepView(box: HTMLElement, before: { scrollHeight: number; scrollTop: number }) {
  if (box.scrollTop <= before.scrollTop) box.scrollTop = preserveScrollOffset(before, box.scrollHeight);
}

/**
 * Which messages the thread draws: the last `DRAWN_TAIL` at its end, and from wherever the
 * operator scrolled up to, growing as he nears the top (his view kept where it was). A thread of
 * thousands would otherwise be laid out whole for every message added to it.
 */
export function useDrawnMessages(
  messages: readonly ConversationMessage[],
  key: string | null,
  scrollBox: RefObject<HTMLElement | null>,
): {
  drawn: readonly ConversationMessage[];
  hidden: number;
  onScroll: () => void;
  drawAll: () => void;
} {
  const [state, setState] = useState<{ key: string | null; pinned: number | null }>({ key, pinned: null });
  const pinned = state.key === key ? state.pinned : null;
  const anchor = useRef<{ scrollHeight: number; scrollTop: number } | null>(null);
  const first = firstDrawnIndex(messages, pinned);
  const drawn = useMemo(() => (first > 0 ? messages.slice(first) : messages), [messages, first]);
  const pin = (next: number | null) => {
    const box = scrollBox.current;
    anchor.current = box ? { scrollHeight: box.scrollHeight, scrollTop: box.scrollTop } : null;
    setState({ key, pinned: next });
  };
  useLayoutEffect(() => {
    const box = scrollBox.current;
    const before = anchor.current;
    anchor.current = null;
    if (box && before) keepView(box, before);
  }, [first, scrollBox]);
  const onScroll = () => {
    const box = scrollBox.current;
    if (!box) return;
    if (isAtEnd(box)) {
      if (pinned !== null) setState({ key, pinned: null });
      return;
    }
    const start = messages[first]?.sequence ?? null;
    if (first > 0 && box.scrollTop < box.clientHeight)
      pin(messages[Math.max(0, first - DRAWN_TAIL)]?.sequence ?? null);
    else if (pinned === null && start !== null) setState({ key, pinned: start });
  };
  return { drawn, hidden: first, onScroll, drawAll: () => pin(-Infinity) };
}

/**
 * Keeps a thread that sat at its end there when its box shrinks: the send banner or the ready
 * attachments appearing under it would otherwise cover its last message.
 */
export function useBottomAnchor(scrollBox: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const box = scrollBox.current;
    if (!box || typeof ResizeObserver === 'undefined') return;
    let atEnd = isAtEnd(box);
    const onScroll = () => {
      atEnd = isAtEnd(box);
    };
    const observer = new ResizeObserver(() => {
      if (atEnd) box.scrollTop = box.scrollHeight;
      atEnd = isAtEnd(box);
    });
    box.addEventListener('scroll', onScroll, { passive: true });
    observer.observe(box);
    return () => {
      box.removeEventListener('scroll', onScroll);
      observer.disconnect();
    };
  }, [scrollBox]);
}

/**
 * Keeps the end of the thread in view when it should be, then re-reads the read target. The
 * scroll is made before the engine paints, so a new message and the scroll to it are one paint
 * of the thread, not two.
 */
export function useThreadScrolling(
  controller: ThreadController,
  snapshot: Pick<ThreadSnapshot, 'displayed'>,
  endMarker: RefObject<HTMLElement | null>,
): void {
  const count = snapshot.displayed.length;
  const lastSequence = snapshot.displayed.at(-1)?.sequence ?? 0;
  useLayoutEffect(() => {
    const now = controller.getSnapshot();
    if (count === 0) return;
    if (now.activeKey === now.lastScrolledKey && !now.scrollToEnd) return;
    endMarker.current?.scrollIntoView?.({ block: 'end' });
    controller.markScrolled();
    const frame = requestAnimationFrame(() => controller.evaluateReadTarget());
    return () => cancelAnimationFrame(frame);
  }, [controller, endMarker, count, lastSequence]);
}
