import { describe, expect, it, vi } from 'vitest';
import { attachmentAddress, openAttachmentUrl } from './attachment-open';
import { senderTag } from './MessageBubble';
import type { ConversationMessage } from './communication-types';

describe('opening attachments', () => {
  it.each([
    [
      'its own safe address',
      'https://files.test/a.pdf',
      'https://signed.test/a.pdf',
      'https://files.test/a.pdf',
      0,
    ],
    [
      'a fresh link for a relative address',
      '/files/a.pdf',
      'https://signed.test/a.pdf',
      'https://signed.test/a.pdf',
      1,
    ],
    [
      'a fresh link for a padded address',
      ' https://files.test/a.pdf',
      'https://signed.test/a.pdf',
      'https://signed.test/a.pdf',
      1,
    ],
  ])('uses %s', async (_name, own, fresh, expected, fetches) => {
    const fetchAccessUrl = vi.fn(async () => ({ url: fresh }));
    await expect(attachmentAddress({ documentId: 'f1', url: own }, fetchAccessUrl)).resolves.toBe(expected);
    expect(fetchAccessUrl).toHaveBeenCalledTimes(fetches);
  });

  it('refuses an access link that is not http(s)', async () => {
    await expect(
      attachmentAddress({ documentId: 'f1', url: null }, async () => ({ url: 'javascript:alert(1)' })),
    ).rejects.toThrow('附件访问地址无效');
  });

  it('hands files to the system browser in the shell and to a new tab elsewhere', async () => {
    const openUrl = vi.fn(async () => undefined);
    const openWindow = vi.fn();
    await openAttachmentUrl('https://files.test/a.pdf', { shell: true, openUrl, openWindow });
    expect(openUrl).toHaveBeenCalledWith('https://files.test/a.pdf');
    await openAttachmentUrl('https://files.test/b.pdf', { shell: false, openUrl, openWindow });
    expect(openWindow).toHaveBeenCalledWith('https://files.test/b.pdf');
    await expect(
      openAttachmentUrl('https://u:p@files.test/a.pdf', { shell: true, openUrl, openWindow }),
    ).rejects.toThrow('附件访问地址无效');
    expect(openUrl).toHaveBeenCalledTimes(1);
  });
});

describe('sender tags', () => {
  const message = (senderType: string, senderId: string) =>
    ({
      id: 'm',
      conversationId: 'c',
      sequence: 1,
      clientMessageId: 'x',
      senderType,
      senderId,
    }) as ConversationMessage;
  it.each([
    ['ADMIN', '7', '我'],
    ['ADMIN', '8', '客服'],
    ['SERVICE_PROVIDER', '7', '打手'],
    ['OWNER', '7', '客户'],
    ['SYSTEM', '7', '系统'],
  ])('%s %s is %s', (type, id, tag) => {
    expect(senderTag(message(type, id), '7')).toBe(tag);
  });
});
