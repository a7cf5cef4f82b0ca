import { describe, expect, it } from 'vitest';
import {
  SignatureKeys,
  actionSignature,
  canCloseConversation,
  canReplyToConversation,
  canTransferConversation,
  mergeConversationPages,
  normalizeDirectTargetNo,
  queueItemMeta,
  shouldApplyQueryParam,
  unreadBadgeText,
  type RuleInput,
} from './communication-rules';
import type { Conversation, ConversationType, DirectAccessMode } from './communication-types';

const ME = '7';
type Holder = 'me' | 'other' | 'none';
const assignee = (holder: Holder) => (holder === 'me' ? ME : holder === 'other' ? '8' : null);

// type, holder, can assign, mode, wildcard → reply, close, transfer
const table: [ConversationType, Holder, boolean, DirectAccessMode, boolean, boolean, boolean, boolean][] = [
  ['ORDER', 'none', false, 'PER_ADMIN_ISOLATED', false, true, false, false],
  ['ORDER', 'other', true, 'SHARED_VISIBLE', true, true, false, false],
  ['SUPPORT', 'none', true, 'PER_ADMIN_ISOLATED', false, false, false, false],
  ['SUPPORT', 'none', false, 'PER_ADMIN_ISOLATED', false, false, false, false],
  ['SUPPORT', 'me', false, 'PER_ADMIN_ISOLATED', false, true, true, false],
  ['SUPPORT', 'other', false, 'PER_ADMIN_ISOLATED', false, false, false, false],
  ['SUPPORT', 'other', true, 'PER_ADMIN_ISOLATED', false, true, true, true],
  ['DIRECT', 'other', false, 'PER_ADMIN_ISOLATED', false, false, false, false],
  ['DIRECT', 'other', true, 'PER_ADMIN_ISOLATED', false, false, false, false],
  ['DIRECT', 'other', true, 'PER_ADMIN_ISOLATED', true, false, false, true],
  ['DIRECT', 'me', false, 'PER_ADMIN_ISOLATED', false, true, true, false],
  ['DIRECT', 'me', true, 'PER_ADMIN_ISOLATED', false, true, true, true],
  ['DIRECT', 'other', false, 'SHARED_VISIBLE', false, true, false, false],
  ['DIRECT', 'other', true, 'SHARED_VISIBLE', false, true, true, true],
  ['DIRECT', 'none', true, 'SHARED_VISIBLE', true, true, false, false],
  ['DIRECT', 'none', false, 'PER_ADMIN_ISOLATED', false, false, false, false],
];

describe('permission rules', () => {
  it.each(table)(
    '%s held by %s, assign %s, %s, wildcard %s',
    (type, holder, canAssign, accessMode, superAdmin, reply, close, transfer) => {
      const input: RuleInput = {
        type,
        assigneeAdminId: assignee(holder),
        currentAdminId: ME,
        canAssign,
        accessMode,
        superAdmin,
      };
      expect([
        canReplyToConversation(input),
        canCloseConversation(input),
        canTransferConversation(input),
      ]).toEqual([reply, close, transfer]);
    },
  );
});

describe('direct target numbers', () => {
  it.each([
    [' v12345 ', 'V12345'],
    ['d0000012', 'D0000012'],
    ['V1234', null],
    ['X12345', null],
    ['V12345a', null],
    [`V${'1'.repeat(31)}`, `V${'1'.repeat(31)}`],
    [`V${'1'.repeat(32)}`, null],
    ['', null],
  ])('%j → %j', (raw, expected) => {
    expect(normalizeDirectTargetNo(raw)).toBe(expected);
  });
});

describe('transfer and close signature', () => {
  const base = { action: 'TRANSFER' as const, conversationId: 'c1', targetAdminId: '8', reason: ' 交接 ' };

  it('reuses the key for the same command and draws a new one when anything in it changes', () => {
    let n = 0;
    const keys = new SignatureKeys(() => `k${++n}`);
    const first = keys.keyFor(actionSignature(base));
    expect(keys.keyFor(actionSignature({ ...base, reason: '交接' }))).toBe(first);
    expect(keys.keyFor(actionSignature({ ...base, reason: '交接!' }))).not.toBe(first);
    const other = keys.keyFor(actionSignature({ ...base, targetAdminId: '9' }));
    expect(keys.keyFor(actionSignature({ ...base, targetAdminId: '9' }))).toBe(other);
    keys.forget();
    expect(keys.keyFor(actionSignature({ ...base, targetAdminId: '9' }))).not.toBe(other);
  });

  it('leaves the target out of a close', () => {
    expect(actionSignature({ ...base, action: 'CLOSE' })).toBe(
      actionSignature({ ...base, action: 'CLOSE', targetAdminId: '9' }),
    );
    expect(actionSignature(base)).toBe(JSON.stringify(['TRANSFER', 'c1', '8', '交接']));
  });
});

describe('URL query', () => {
  it.each([
    [{ urlQ: 'O1', lastTaken: '', draftOpen: false }, true],
    [{ urlQ: ' O1 ', lastTaken: 'O1', draftOpen: false }, false],
    [{ urlQ: 'O2', lastTaken: 'O1', draftOpen: true }, false],
    [{ urlQ: '  ', lastTaken: 'O1', draftOpen: false }, false],
    [{ urlQ: null, lastTaken: 'O1', draftOpen: false }, false],
  ])('%j → %s', (input, expected) => {
    expect(shouldApplyQueryParam(input)).toBe(expected);
  });
});

const conversation = (id: string, extra: Partial<Conversation> = {}): Conversation => ({
  id,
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

describe('queue', () => {
  it('merges pages by id in the order first seen', () => {
    const page = (...ids: string[]) => ({
      items: ids.map((id) => conversation(id, { subject: `${id}@${ids.join('')}` })),
      page: { nextCursor: null, hasMore: false },
    });
    const merged = mergeConversationPages([page('a', 'b'), page('c', 'a', 'd')]);
    expect(merged.map((c) => c.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(merged[0]?.subject).toBe('a@ab');
  });

  it.each([
    [0, null],
    [1, '1'],
    [99, '99'],
    [120, '99+'],
  ])('unread %i shows %j', (count, text) => {
    expect(unreadBadgeText(count)).toBe(text);
  });

  it.each([
    [conversation('s'), '待认领'],
    [conversation('s', { assigneeAdminId: '8', assigneeAdminName: '小王' }), '客服: 小王'],
    [conversation('o', { type: 'ORDER' }), '-'],
    [
      conversation('d', {
        type: 'DIRECT',
        directTargetBusinessId: 'V12345',
        originAdminId: ME,
        assigneeAdminId: '8',
        assigneeAdminName: '小王',
      }),
      'V12345 · 发起 我 · 承接 小王',
    ],
    [conversation('d', { type: 'DIRECT', originAdminName: '老李' }), '发起 老李 · 承接 未承接'],
  ])('meta line of %#', (c, text) => {
    expect(queueItemMeta(c, ME)).toBe(text);
  });
});
