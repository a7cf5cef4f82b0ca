import { describe, expect, it } from 'vitest';
import type { Conversation, ConversationMessage } from './communication-types';
import {
  DRAWN_TAIL,
  contiguousSequence,
  firstDrawnIndex,
  joinMessageLists,
  mergeConversationState,
  mergeMessageLists,
  newLiveMessages,
  readTargetSequence,
  safeHttpUrl,
  sameDrawnMessage,
  syncBackoffDelay,
} from './thread-model';

const m = (id: string, sequence: number, conversationId = 'c1', text = id): ConversationMessage => ({
  id,
  conversationId,
  sequence,
  clientMessageId: id,
  senderType: 'OWNER',
  senderId: 'V1',
  text,
});
const ids = (list: readonly ConversationMessage[]) => list.map((x) => `${x.id}@${x.sequence}`);

describe('mergeMessageLists', () => {
  const base = [m('a', 1), m('b', 2), m('c', 3)];
  it.each([
    ['a newer copy of a known message', [m('b', 2, 'c1', 'edited')], false, false, ['a@1', 'b@2', 'c@3']],
    ['a new message in order', [m('e', 5), m('d', 4)], false, false, ['a@1', 'b@2', 'c@3', 'd@4', 'e@5']],
    ['a sequence held by another id', [m('x', 2)], false, true, ['a@1', 'b@2', 'c@3']],
    ['the same, replacing', [m('x', 2)], true, true, ['a@1', 'x@2', 'c@3']],
    ['a known id at another sequence', [m('c', 4)], false, true, ['a@1', 'b@2', 'c@3']],
    ['the same, replacing', [m('c', 4)], true, true, ['a@1', 'b@2', 'c@4']],
    ['a known id of another conversation', [m('a', 1, 'c2')], true, true, ['a@1', 'b@2', 'c@3']],
  ])('%s (replace %s)', (_name, incoming, replace, conflict, expected) => {
    const result = mergeMessageLists(base, incoming, replace);
    expect(result.conflict).toBe(conflict);
    expect(ids(result.messages)).toEqual(expected);
  });

  it('takes the incoming copy of an identical message', () => {
    const result = mergeMessageLists(base, [m('b', 2, 'c1', 'edited')], false);
    expect(result.messages[1]?.text).toBe('edited');
  });

  it('lets a replacing message clear both the id and the sequence it clashes with', () => {
    const result = mergeMessageLists(base, [m('a', 2)], true);
    expect(result.conflict).toBe(true);
    expect(ids(result.messages)).toEqual(['a@2', 'c@3']);
  });

  // A clean base is looked up through its index; one out of order or holding a message twice
  // is merged the plain way, and both must give the same answer.
  it.each([
    ['a message between held ones', [m('a', 1), m('c', 3)], [m('b', 2)], false, false, ['a@1', 'b@2', 'c@3']],
    ['several, one of them a copy', [m('a', 1), m('b', 2)], [m('d', 4), m('a', 1), m('c', 3)], false, false, ['a@1', 'b@2', 'c@3', 'd@4']],
    ['a copy replaced, then displaced', [m('a', 1), m('b', 2)], [m('b', 2), m('x', 2)], true, true, ['a@1', 'x@2']],
    ['an unordered base', [m('c', 3), m('a', 1)], [m('b', 2)], false, false, ['a@1', 'b@2', 'c@3']],
    ['a base holding a sequence twice', [m('a', 1), m('x', 1), m('b', 2)], [m('c', 3)], false, true, ['a@1', 'b@2', 'c@3']],
  ])('%s', (_name, baseList, incoming, replace, conflict, expected) => {
    const result = mergeMessageLists(baseList, incoming, replace);
    expect(result.conflict).toBe(conflict);
    expect(ids(result.messages)).toEqual(expected);
    expect(contiguousSequence(0, result.messages)).toBe(expected.length);
  });

  it('reads a merged thread up to its first hole', () => {
    const thread = Array.from({ length: 50 }, (_, i) => m(`n${i + 1}`, i + 1)).filter((x) => x.sequence !== 31);
    const merged = mergeMessageLists(thread, [m('n52', 52)], false).messages;
    expect([contiguousSequence(0, merged), contiguousSequence(31, merged), contiguousSequence(60, merged)]).toEqual([30, 50, 60]);
  });
});

// A joined list is looked up through the indexes of its parts; whatever its parts hold, it
// must answer as the same messages in one plain list do.
describe('joinMessageLists', () => {
  it.each([
    ['two clean parts', [m('a', 1), m('b', 2)], [m('c', 3), m('d', 4)]],
    ['an empty head', [], [m('c', 3), m('d', 4)]],
    ['an id in both parts', [m('a', 1), m('b', 2)], [m('b', 3), m('d', 4)]],
    ['a tail below the head', [m('c', 3), m('d', 4)], [m('a', 1), m('b', 2)]],
    ['a sequence in both parts', [m('a', 1), m('b', 2)], [m('x', 2), m('d', 4)]],
    ['an unordered part', [m('b', 2), m('a', 1)], [m('c', 3)]],
  ])('%s', (_name, head, tail) => {
    const joined = joinMessageLists(head, tail);
    const plain = [...head, ...tail];
    expect(ids(joined)).toEqual(ids(plain));
    for (const [incoming, replace] of [
      [[m('e', 5)], false],
      [[m('b', 2), m('x', 2)], false],
      [[m('b', 2), m('x', 2)], true],
      [[m('d', 5), m('y', 3)], true],
      [[m('a', 1, 'c2')], true],
    ] as const) {
      const viaParts = mergeMessageLists(joinMessageLists(head, tail), incoming, replace);
      const viaPlain = mergeMessageLists([...plain], incoming, replace);
      expect([viaParts.conflict, ids(viaParts.messages)]).toEqual([viaPlain.conflict, ids(viaPlain.messages)]);
      expect(ids(newLiveMessages(joinMessageLists(head, tail), incoming))).toEqual(
        ids(newLiveMessages([...plain], incoming)),
      );
    }
  });

  it('reads a joined clean thread up to its first hole', () => {
    const joined = joinMessageLists([m('a', 1), m('b', 2)], [m('c', 3), m('e', 5)]);
    expect([contiguousSequence(0, joined), contiguousSequence(3, joined)]).toEqual([3, 3]);
  });
});

describe('live list', () => {
  it('drops what the server list holds or contradicts, and keeps the last 500', () => {
    const server = [m('a', 1), m('b', 2)];
    expect(ids(newLiveMessages(server, [m('b', 2), m('x', 1), m('c', 3)]))).toEqual(['c@3']);
    const many = Array.from({ length: 600 }, (_, i) => m(`n${i + 3}`, i + 3));
    const kept = newLiveMessages(server, many);
    expect(kept).toHaveLength(500);
    expect(kept[0]?.sequence).toBe(103);
  });

  it.each([
    [0, [1, 2, 3, 5], 3],
    [3, [1, 2, 3, 5], 3],
    [3, [4, 5, 7], 5],
    [0, [2, 3], 0],
  ])('contiguous from %i over %j is %i', (start, sequences, expected) => {
    expect(
      contiguousSequence(
        start,
        sequences.map((s) => m(`s${s}`, s)),
      ),
    ).toBe(expected);
  });
});

describe('mergeConversationState', () => {
  const conversation = (extra: Partial<Conversation>): Conversation => ({
    id: 'c1',
    type: 'SUPPORT',
    status: 'OPEN',
    version: 1,
    orderId: null,
    orderNo: null,
    subject: null,
    counterpart: null,
    assigneeAdminId: null,
    assigneeAdminName: null,
    latestSequence: 0,
    readSequence: 0,
    unreadCount: 0,
    ...extra,
  });

  it('keeps the newer plain fields and never moves counters back', () => {
    const cached = conversation({ version: 5, status: 'CLOSED', latestSequence: 9, readSequence: 2 });
    const incoming = conversation({ version: 4, status: 'OPEN', latestSequence: 7, readSequence: 6 });
    expect(mergeConversationState(cached, incoming)).toMatchObject({
      status: 'CLOSED',
      version: 5,
      latestSequence: 9,
      readSequence: 6,
      unreadCount: 3,
    });
    expect(mergeConversationState(cached, conversation({ version: 5, status: 'OPEN' })).status).toBe('OPEN');
  });

  it('keeps the higher read position per participant', () => {
    const cached = conversation({
      participantReadStates: [
        { participantType: 'OWNER', participantId: 'V1', readSequence: 5 },
        { participantType: 'ADMIN', participantId: '7', readSequence: 1 },
      ],
    });
    const incoming = conversation({
      participantReadStates: [
        { participantType: 'OWNER', participantId: 'V1', readSequence: 3 },
        { participantType: 'ADMIN', participantId: '7', readSequence: 4 },
        { participantType: 'SERVICE_PROVIDER', participantId: 'D1', readSequence: 2 },
      ],
    });
    const states = mergeConversationState(cached, incoming).participantReadStates ?? [];
    expect(Object.fromEntries(states.map((s) => [s.participantId, s.readSequence]))).toEqual({
      V1: 5,
      7: 4,
      D1: 2,
    });
  });
});

describe('small rules', () => {
  it.each([
    [{ documentHidden: false, nearBottom: true, lastDisplayedSequence: 13, syncedSequence: 11 }, 11],
    [{ documentHidden: false, nearBottom: true, lastDisplayedSequence: 9, syncedSequence: 11 }, 9],
    [{ documentHidden: true, nearBottom: true, lastDisplayedSequence: 13, syncedSequence: 13 }, 0],
    [{ documentHidden: false, nearBottom: false, lastDisplayedSequence: 13, syncedSequence: 13 }, 0],
  ])('read target %j → %i', (input, expected) => {
    expect(readTargetSequence(input)).toBe(expected);
  });

  it.each([
    [0, 0, 1000],
    [0, 0.999, 1249],
    [3, 0, 8000],
    [3, 1, 9000],
    [4, 0, 15_000],
    [9, 1, 15_000],
  ])('back-off for %i failures and random %f is %i ms', (failures, random, expected) => {
    expect(syncBackoffDelay(failures, random)).toBe(expected);
  });

  it.each([
    ['https://files.test/a.png', 'https://files.test/a.png'],
    ['http://127.0.0.1:10337/x', 'http://127.0.0.1:10337/x'],
    [' https://files.test/a.png', null],
    ['/relative.png', null],
    ['javascript:alert(1)', null],
    ['', null],
  ])('safe address %j → %j', (value, expected) => {
    expect(safeHttpUrl(value)).toBe(expected);
  });
});

describe('firstDrawnIndex', () => {
  const thread = Array.from({ length: 450 }, (_, i) => m(`t${i + 11}`, i + 11));
  it.each([
    ['at the end: the last ones', thread, null, 450 - DRAWN_TAIL],
    ['a short thread whole', thread.slice(0, 50), null, 0],
    ['pinned where the operator is', thread, 300, 289],
    ['pinned below the first loaded', thread, 3, 0],
    ['pinned to everything', thread, -Infinity, 0],
  ])('%s', (_name, messages, pinned, index) => {
    expect(firstDrawnIndex(messages, pinned)).toBe(index);
  });
});

const drawn = (): ConversationMessage => ({
  id: 'm-7',
  conversationId: 'c-1',
  sequence: 7,
  clientMessageId: 'client-7',
  senderType: 'OWNER',
  senderId: 'V10001',
  senderNameSnapshot: '老板一号',
  senderAvatarUrl: '/avatars/v10001.png',
  text: '第 7 条',
  attachments: [
    {
      documentId: 'file-1',
      mediaType: 'IMAGE',
      mimeType: 'image/png',
      originalFilename: 'a.png',
      sizeBytes: '2048',
      width: 640,
      height: 480,
      url: 'https://files.example.test/a.png?sig=1',
    },
  ],
  createdAt: '2026-01-05T09:07:00.000Z',
});

describe('a message drawn again', () => {
  it('is not drawn again for an equal copy from a re-read page', () => {
    expect(sameDrawnMessage(drawn(), drawn())).toBe(true);
    const { attachments: _, ...plain } = drawn();
    expect(sameDrawnMessage({ ...plain }, { ...plain })).toBe(true);
  });

  it.each<[string, (m: ConversationMessage) => ConversationMessage]>([
    ['its text', (m) => ({ ...m, text: '第 7 条（已编辑）' })],
    ['its sender name', (m) => ({ ...m, senderNameSnapshot: '老板二号' })],
    ['its avatar', (m) => ({ ...m, senderAvatarUrl: null })],
    ['its time', (m) => ({ ...m, createdAt: '2026-01-05T09:08:00.000Z' })],
    [
      'a fresh attachment address',
      (m) => ({
        ...m,
        attachments: [{ ...m.attachments![0]!, url: 'https://files.example.test/a.png?sig=2' }],
      }),
    ],
    ['an attachment size', (m) => ({ ...m, attachments: [{ ...m.attachments![0]!, sizeBytes: 4096 }] })],
    ['the image dimensions', (m) => ({ ...m, attachments: [{ ...m.attachments![0]!, width: null }] })],
    [
      'a second attachment',
      (m) => ({ ...m, attachments: [...m.attachments!, { ...m.attachments![0]!, documentId: 'file-2' }] }),
    ],
    ['no attachments any more', (m) => ({ ...m, attachments: [] })],
    ['a field it did not have', (m) => ({ ...m, extra: true }) as ConversationMessage],
  ])('is drawn again for a change of %s', (_, change) => {
    expect(sameDrawnMessage(drawn(), change(drawn()))).toBe(false);
    expect(sameDrawnMessage(change(drawn()), drawn())).toBe(false);
  });
});
