import { describe, expect, it } from 'vitest';
import type { ConversationMessage } from './communication-types';
import { sameDrawnMessage } from './MessageBubble';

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
