import { describe, expect, it } from 'vitest';
import {
  UNSUPPORTED_ATTACHMENT,
  checkOpenableUrl,
  formatAttachmentSize,
  formatPreviewSize,
  resolveAvatarUrl,
  stepZoom,
  validateCommunicationAttachment,
} from './attachment-rules';
import type { CommunicationCapabilities, MediaType } from './communication-types';

const MiB = 1024 * 1024;
const file = (name: string, type: string, size: number) => ({ name, type, size });
const ready = (...types: MediaType[]) => types.map((mediaType) => ({ mediaType }));
const caps: CommunicationCapabilities = {
  mode: 'ACTIVE',
  messageAttachmentMaxCount: 9,
  messageVideoMaxCount: 1,
  allowedAttachmentTypes: ['IMAGE', 'VIDEO', 'DOCUMENT'],
};

describe('validateCommunicationAttachment', () => {
  it.each([
    ['a PNG named .jpg', file('a.jpg', 'image/png', 10), [], UNSUPPORTED_ATTACHMENT],
    ['an unknown type', file('a.gif', 'image/gif', 10), [], UNSUPPORTED_ATTACHMENT],
    ['an upper-case name and type', file('A.JPEG', 'IMAGE/JPEG', 10), [], null],
    ['an empty TXT', file('a.txt', 'text/plain', 0), [], '附件不能为空'],
    ['an 11 MiB JPEG', file('a.jpg', 'image/jpeg', 11 * MiB), [], '图片附件不能超过 10 MB'],
    ['a 10 MiB JPEG', file('a.jpg', 'image/jpeg', 10 * MiB), [], null],
    ['a 51 MiB PDF', file('a.pdf', 'application/pdf', 51 * MiB), [], 'PDF附件不能超过 50 MB'],
    [
      'a TXT the configuration forbids',
      file('a.txt', 'text/plain', 5),
      [],
      '当前通讯配置不允许上传该附件类型',
    ],
    ['a second video', file('b.mov', 'video/quicktime', 5), ready('VIDEO'), '单条消息最多上传 1 个视频'],
    ['a video beside images', file('b.mp4', 'video/mp4', 5), ready('IMAGE', 'IMAGE'), null],
    [
      'the tenth attachment',
      file('a.png', 'image/png', 5),
      ready('IMAGE', 'IMAGE', 'IMAGE', 'IMAGE', 'IMAGE', 'IMAGE', 'IMAGE', 'IMAGE', 'IMAGE'),
      '单条消息最多上传 9 个附件',
    ],
  ])('%s', (_name, chosen, held, expected) => {
    expect(validateCommunicationAttachment(chosen, caps, held)).toBe(expected);
  });

  it('counts nine attachments when the capabilities name no limit', () => {
    const nine = ready(...Array<MediaType>(9).fill('DOCUMENT'));
    expect(validateCommunicationAttachment(file('a.txt', 'text/plain', 1), { mode: 'ACTIVE' }, nine)).toBe(
      '单条消息最多上传 9 个附件',
    );
  });
});

describe('sizes and addresses', () => {
  it.each([
    [1, '1 KB'],
    [1025, '2 KB'],
    [MiB - 1, '1024 KB'],
    [MiB, '1.0 MB'],
    ['2621440', '2.5 MB'],
  ])('attachment size %j → %s', (value, text) => {
    expect(formatAttachmentSize(value)).toBe(text);
  });

  it.each([
    [0, null],
    [-5, null],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [3 * MiB, '3.00 MB'],
  ])('preview size %j → %j', (value, text) => {
    expect(formatPreviewSize(value)).toBe(text);
  });

  it.each([
    ['/avatars/1.png', 'https://api.test/avatars/1.png'],
    ['https://cdn.test/a.png', 'https://cdn.test/a.png'],
    ['javascript:alert(1)', null],
    ['data:image/png;base64,AAAA', null],
    [null, null],
  ])('avatar %j → %j', (value, expected) => {
    expect(resolveAvatarUrl(value, 'https://api.test')).toBe(expected);
  });

  it.each(['https://user:pw@files.test/a.pdf', 'file:///etc/passwd', 'not a url'])(
    'refuses to open %s',
    (url) => {
      expect(() => checkOpenableUrl(url)).toThrow('附件访问地址无效');
    },
  );

  it('zooms in quarter steps between 0.25 and 4', () => {
    expect(stepZoom(1, 1)).toBe(1.25);
    expect(stepZoom(0.25, -1)).toBe(0.25);
    expect(stepZoom(4, 1)).toBe(4);
  });
});
