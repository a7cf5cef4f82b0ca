// Pure rules of the message thread: merging copies of messages from pages, realtime and
// catch-up without holes or doubles, the read target, back-off and the switch guard.
import type {
  Conversation,
  ConversationMessage,
  MessagePage,
  ParticipantReadState,
} from './communication-types';

export const LIVE_LIST_LIMIT = 500;
export const NEAR_BOTTOM_PX = 80;
export const SYNC_MAX_DELAY_MS = 15_000;

export interface MergeResult {
  conflict: boolean;
  messages: ConversationMessage[];
}

const sameCopy = (a: ConversationMessage, b: ConversationMessage) =>
  a.id === b.id && a.sequence === b.sequence && a.conversationId === b.conversationId;

/**
 * A list's messages by id and by sequence, made once per list: the server list holds thousands
 * of messages and is merged with every realtime message, so it is not indexed again each time.
 * Lists are never changed in place. Only a clean list (ascending sequences, no id or sequence
 * twice) gets one; the rest take the plain way.
 */
interface ListIndex {
  byId: { get(id: string): ConversationMessage | undefined };
  bySequence: { get(sequence: number): ConversationMessage | undefined };
}
const indexes = new WeakMap<readonly ConversationMessage[], ListIndex | null>();

function indexOf(list: readonly ConversationMessage[]): ListIndex | null {
  const known = indexes.get(list);
  if (known !== undefined) return known;
  const byId = new Map<string, ConversationMessage>();
  const bySequence = new Map<number, ConversationMessage>();
  let index: ListIndex | null = { byId, bySequence };
  let last = -Infinity;
  for (const message of list) {
    if (!(message.sequence > last) || byId.has(message.id)) {
      index = null;
      break;
    }
    last = message.sequence;
    byId.set(message.id, message);
    bySequence.set(message.sequence, message);
  }
  indexes.set(list, index);
  return index;
}

/**
 * `head` followed by `tail`, indexed from the indexes of both: the server list is its older
 * pages, which a refetch keeps, and the newest page, so only that page is indexed again.
 */
export function joinMessageLists(
  head: readonly ConversationMessage[],
  tail: readonly ConversationMessage[],
): readonly ConversationMessage[] {
  const joined = head.length === 0 ? tail : tail.length === 0 ? head : head.concat(tail);
  if (joined === head || joined === tail) return joined;
  const before = indexOf(head);
  const after = indexOf(tail);
  const clean =
    before !== null &&
    after !== null &&
    (head.at(-1)?.sequence ?? -Infinity) < (tail[0]?.sequence ?? Infinity) &&
    tail.every((m) => before.byId.get(m.id) === undefined);
  indexes.set(
    joined,
    clean
      ? {
          byId: { get: (id) => after.byId.get(id) ?? before.byId.get(id) },
          bySequence: {
            get: (sequence) => after.bySequence.get(sequence) ?? before.bySequence.get(sequence),
          },
        }
      : null,
  );
  if (clean) ordered.add(joined);
  return joined;
}

function mergeByMaps(
  base: readonly ConversationMessage[],
  incoming: readonly ConversationMessage[],
  replace: boolean,
): MergeResult {
  const byId = new Map<string, ConversationMessage>();
  const bySequence = new Map<number, ConversationMessage>();
  let conflict = false;
  const add = (message: ConversationMessage, replacing: boolean) => {
    const known = byId.get(message.id);
    const holder = bySequence.get(message.sequence);
    const clashes: ConversationMessage[] = [];
    if (known && !sameCopy(known, message)) clashes.push(known);
    if (holder && holder.id !== message.id) clashes.push(holder);
    if (clashes.length > 0) {
      conflict = true;
      if (!replacing) return;
      for (const old of clashes) {
        byId.delete(old.id);
        if (bySequence.get(old.sequence) === old) bySequence.delete(old.sequence);
      }
    }
    byId.set(message.id, message);
    bySequence.set(message.sequence, message);
  };
  for (const message of base) add(message, false);
  for (const message of incoming) add(message, replace);
  return { conflict, messages: sorted([...byId.values()].sort((a, b) => a.sequence - b.sequence)) };
}

// Lists this module made in ascending order with every sequence once.
const ordered = new WeakSet<readonly ConversationMessage[]>();
function sorted<T extends readonly ConversationMessage[]>(list: T): T {
  ordered.add(list);
  return list;
}

/** Base, then incoming; a message that disagrees on id or sequence is skipped, or replaces with `replace`. */
export function mergeMessageLists(
  base: readonly ConversationMessage[],
  incoming: readonly ConversationMessage[],
  replace: boolean,
): MergeResult {
  const index = indexOf(base);
  if (!index) return mergeByMaps(base, incoming, replace);
  // The base stays as indexed; what the incoming messages change of it is kept beside it.
  const removed = new Set<ConversationMessage>();
  const swapped = new Map<ConversationMessage, ConversationMessage>();
  const addedById = new Map<string, ConversationMessage>();
  const addedBySequence = new Map<number, ConversationMessage>();
  const fromBase = (message: ConversationMessage | undefined) =>
    message && !removed.has(message) ? (swapped.get(message) ?? message) : undefined;
  const byId = (id: string) => addedById.get(id) ?? fromBase(index.byId.get(id));
  const bySequence = (sequence: number) =>
    addedBySequence.get(sequence) ?? fromBase(index.bySequence.get(sequence));
  const drop = (old: ConversationMessage) => {
    if (addedById.get(old.id) === old) {
      addedById.delete(old.id);
      if (addedBySequence.get(old.sequence) === old) addedBySequence.delete(old.sequence);
      return;
    }
    const original = index.byId.get(old.id);
    if (original) removed.add(original);
  };
  let conflict = false;
  for (const message of incoming) {
    const known = byId(message.id);
    const holder = bySequence(message.sequence);
    const clashes: ConversationMessage[] = [];
    if (known && !sameCopy(known, message)) clashes.push(known);
    if (holder && holder.id !== message.id) clashes.push(holder);
    if (clashes.length > 0) {
      conflict = true;
      if (!replace) continue;
      for (const old of clashes) drop(old);
    }
    const original = index.byId.get(message.id);
    if (original && !removed.has(original) && sameCopy(original, message)) swapped.set(original, message);
    else {
      addedById.set(message.id, message);
      addedBySequence.set(message.sequence, message);
    }
  }
  if (addedById.size === 0 && removed.size === 0 && swapped.size === 0)
    return { conflict, messages: sorted([...base]) };
  const last = base.at(-1)?.sequence ?? -Infinity;
  const kept =
    removed.size === 0 && swapped.size === 0
      ? [...base]
      : base.filter((m) => !removed.has(m)).map((m) => swapped.get(m) ?? m);
  const added = [...addedById.values()].sort((a, b) => a.sequence - b.sequence);
  const messages = kept.concat(added);
  // New messages usually all come after the base; others are put in their place.
  if ((added[0]?.sequence ?? Infinity) <= last) messages.sort((a, b) => a.sequence - b.sequence);
  return { conflict, messages: sorted(messages) };
}

/** The candidates that agree with the reference list on every id and sequence they share. */
export function compatibleMessages(
  reference: readonly ConversationMessage[],
  candidates: readonly ConversationMessage[],
): ConversationMessage[] {
  const index = indexOf(reference);
  const byId = index?.byId ?? new Map(reference.map((m) => [m.id, m]));
  const bySequence = index?.bySequence ?? new Map(reference.map((m) => [m.sequence, m]));
  return candidates.filter((m) => {
    const known = byId.get(m.id);
    if (known && !sameCopy(known, m)) return false;
    const holder = bySequence.get(m.sequence);
    return !(holder && holder.id !== m.id);
  });
}

/** Live messages still worth keeping beside the server list: compatible, not yet held, the last 500. */
export function newLiveMessages(
  server: readonly ConversationMessage[],
  live: readonly ConversationMessage[],
): ConversationMessage[] {
  const index = indexOf(server);
  // In a clean list an id is there once, so a message is held when its id's copy is the same.
  const isHeld = index
    ? (m: ConversationMessage) => {
        const known = index.byId.get(m.id);
        return known !== undefined && sameCopy(known, m);
      }
    : (() => {
        const held = new Set(server.map((m) => `${m.conversationId}\u0000${m.id}\u0000${m.sequence}`));
        return (m: ConversationMessage) => held.has(`${m.conversationId}\u0000${m.id}\u0000${m.sequence}`);
      })();
  const kept = compatibleMessages(server, live).filter((m) => !isHeld(m));
  return kept.length > LIVE_LIST_LIMIT ? kept.slice(-LIVE_LIST_LIMIT) : kept;
}

/** The highest sequence reached from `start` without a hole. */
export function contiguousSequence(start: number, messages: readonly ConversationMessage[]): number {
  let sequence = start;
  if (ordered.has(messages)) {
    // Ascending with every sequence once: the run after `start` is read off from where it begins.
    let low = 0;
    let high = messages.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if ((messages[middle]?.sequence ?? Infinity) <= start) low = middle + 1;
      else high = middle;
    }
    for (let i = low; messages[i]?.sequence === sequence + 1; i += 1) sequence += 1;
    return sequence;
  }
  const present = new Set(messages.map((m) => m.sequence));
  while (present.has(sequence + 1)) sequence += 1;
  return sequence;
}

function mergeReadStates(
  cached: readonly ParticipantReadState[] | undefined,
  incoming: readonly ParticipantReadState[] | undefined,
): ParticipantReadState[] {
  const byParticipant = new Map<string, ParticipantReadState>();
  const key = (s: ParticipantReadState) => `${s.participantType}\u0000${s.participantId}`;
  for (const state of cached ?? []) byParticipant.set(key(state), state);
  for (const state of incoming ?? []) {
    const held = byParticipant.get(key(state));
    if (!held || state.readSequence >= held.readSequence) byParticipant.set(key(state), state);
  }
  return [...byParticipant.values()];
}

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** One conversation detail from a cached and a fresh copy; counters never move backwards. */
export function mergeConversationState(
  cached: Conversation | undefined,
  incoming: Conversation,
): Conversation {
  if (!cached) return incoming;
  const newer = num(cached.version) > num(incoming.version) ? cached : incoming;
  const latestSequence = Math.max(num(cached.latestSequence), num(incoming.latestSequence));
  const readSequence = Math.max(num(cached.readSequence), num(incoming.readSequence));
  return {
    ...newer,
    version: Math.max(num(cached.version), num(incoming.version)),
    latestSequence,
    readSequence,
    participantReadStates: mergeReadStates(cached.participantReadStates, incoming.participantReadStates),
    unreadCount: Math.max(0, latestSequence - readSequence),
  };
}

export function needsResync(input: {
  baselineWasSet: boolean;
  conflict: boolean;
  sequence: number;
  syncedSequence: number;
}): boolean {
  return !input.baselineWasSet || input.conflict || input.sequence > input.syncedSequence + 1;
}

/** What the screen shows as read: nothing when hidden or scrolled up, never past a hole. */
export function readTargetSequence(input: {
  documentHidden: boolean;
  nearBottom: boolean;
  lastDisplayedSequence: number | undefined;
  syncedSequence: number;
}): number {
  if (input.documentHidden || !input.nearBottom || input.lastDisplayedSequence === undefined) return 0;
  return Math.min(input.lastDisplayedSequence, input.syncedSequence);
}

export function isNearBottom(view: {
  scrollHeight: number;
  scrollTop: number;
  clientHeight: number;
}): boolean {
  return view.scrollHeight - view.scrollTop - view.clientHeight <= NEAR_BOTTOM_PX;
}

/** Scrolled to the very end (a pixel or two of rounding aside). */
export function isAtEnd(view: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return view.scrollHeight - view.scrollTop - view.clientHeight <= 2;
}

/** The scroll top that keeps the same messages in view after older ones were put above them. */
export function preserveScrollOffset(
  before: { scrollHeight: number; scrollTop: number },
  scrollHeightAfter: number,
): number {
  return before.scrollTop + (scrollHeightAfter - before.scrollHeight);
}

export function syncBackoffDelay(failures: number, random: number): number {
  const base = Math.min(1000 * 2 ** Math.max(0, failures), SYNC_MAX_DELAY_MS);
  const r = Number.isFinite(random) ? Math.min(Math.max(random, 0), 1) : 0;
  return Math.min(base + Math.floor(r * Math.min(1000, base / 4)), SYNC_MAX_DELAY_MS);
}

export type PendingSendStatus = 'SENDING' | 'FAILED';

export function conversationSwitchBlockReason(status: PendingSendStatus | undefined): string | null {
  if (status === 'SENDING') return '消息正在发送，请等待发送完成后再切换会话';
  if (status === 'FAILED') return '请先重试或放弃发送失败的消息，再切换会话';
  return null;
}

export function uploadStillApplies(
  now: { mounted: boolean; canSend: boolean; activeKey: string | null; generation: number },
  upload: { key: string | null; generation: number },
): boolean {
  return now.mounted && now.canSend && now.activeKey === upload.key && now.generation === upload.generation;
}

/** An absolute http(s) address exactly as given, else null. */
export function safeHttpUrl(value: unknown): string | null {
  if (typeof value !== 'string' || value === '' || value.trim() !== value) return null;
  try {
    const url = new URL(value);
    return url.protocol === 'http:' || url.protocol === 'https:' ? value : null;
  } catch {
    return null;
  }
}

/** The message query's pages as the cache holds them: newest first, with the cursor of each. */
export interface HeldPages {
  pages: readonly MessagePage[];
  pageParams: readonly (string | undefined)[];
}

/**
 * A page of a refetch that needs no request: older messages never change, so the page of a
 * cursor already held is that page again. The page right after a new first page is the held
 * second page with the messages the first one no longer holds, under the held second page's
 * cursor, so every page after it is one already held. Null when the held pages cannot give it
 * (the first page moved past everything held, or nothing is held for the cursor).
 */
export function heldPage(
  cursor: string,
  held: HeldPages | undefined,
  first: MessagePage | undefined,
): MessagePage | null {
  if (!held) return null;
  const index = held.pageParams.indexOf(cursor);
  if (index >= 1) return held.pages[index] ?? null;
  const [heldFirst, heldSecond] = held.pages;
  if (!first || !heldFirst || !heldSecond || first.page.nextCursor !== cursor) return null;
  const below = first.items[0]?.sequence;
  if (below === undefined) return null;
  const items = [...heldSecond.items, ...heldFirst.items].filter((m) => m.sequence < below);
  // Only messages right below the new first page: anything between them is not held.
  if (items.at(-1)?.sequence !== below - 1) return null;
  return { items, page: heldSecond.page, latestSequence: first.latestSequence };
}

/** How many of the thread's last messages are drawn while the operator is at its end. */
export const DRAWN_TAIL = 200;

/**
 * The index of the first message drawn: from `pinned` (a sequence, held while the operator is
 * away from the end, so nothing moves under him), else the last `DRAWN_TAIL`.
 */
export function firstDrawnIndex(messages: readonly ConversationMessage[], pinned: number | null): number {
  if (pinned === null) return Math.max(0, messages.length - DRAWN_TAIL);
  let low = 0;
  let high = messages.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if ((messages[middle]?.sequence ?? Infinity) < pinned) low = middle + 1;
    else high = middle;
  }
  return low;
}

function sameFields(a: object, b: object, skip?: string): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  return keys.every((key) => key === skip || (key in y && Object.is(x[key], y[key])));
}

/**
 * Whether two copies of a message draw the same: a re-read page brings new objects for messages
 * that did not change, and those are not drawn again.
 */
export function sameDrawnMessage(a: ConversationMessage, b: ConversationMessage): boolean {
  if (a === b) return true;
  if (!sameFields(a, b, 'attachments')) return false;
  const before = a.attachments ?? [];
  const after = b.attachments ?? [];
  return (
    before.length === after.length &&
    before.every((attachment, i) => {
      const other = after[i];
      return other !== undefined && (attachment === other || sameFields(attachment, other));
    })
  );
}
