import { beforeEach, describe, expect, it, vi } from 'vitest';
import { configureFileAccessLinks, loadFileAccessLink } from './file-access-link';

let now = 1_000_000;
const fetch = vi.fn<(fileId: string) => Promise<{ url: string; expiresInSeconds: number }>>();

beforeEach(() => {
  now = 1_000_000;
  fetch.mockReset();
  configureFileAccessLinks({ fetch, now: () => now });
});

describe('loadFileAccessLink', () => {
  it.each([
    { lifetime: 300, reusedFor: 270 },
    { lifetime: 60, reusedFor: 54 },
    { lifetime: 3, reusedFor: 0 },
  ])('reuses a $lifetime s link for $reusedFor s', async ({ lifetime, reusedFor }) => {
    fetch.mockResolvedValue({ url: 'https://files.test/a?sig=1', expiresInSeconds: lifetime });
    await loadFileAccessLink('F1', { scope: 'u1' });
    if (reusedFor > 0) {
      now += reusedFor * 1000 - 1;
      await loadFileAccessLink('F1', { scope: 'u1' });
      expect(fetch).toHaveBeenCalledTimes(1);
    }
    now += 1;
    await loadFileAccessLink('F1', { scope: 'u1' });
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('shares one running fetch, also when a refresh is forced, and never across users', async () => {
    let resolve: (value: { url: string; expiresInSeconds: number }) => void = () => undefined;
    fetch.mockImplementation(() => new Promise((r) => (resolve = r)));
    const first = loadFileAccessLink('F1', { scope: 'u1' });
    const second = loadFileAccessLink('F1', { scope: 'u1', forceRefresh: true });
    expect(fetch).toHaveBeenCalledTimes(1);
    resolve({ url: 'https://files.test/a', expiresInSeconds: 300 });
    expect(await first).toBe(await second);

    fetch.mockResolvedValue({ url: 'https://files.test/b', expiresInSeconds: 300 });
    const other = await loadFileAccessLink('F1', { scope: 'u2' });
    expect(other.url).toBe('https://files.test/b');
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it.each([
    { url: 'ftp://files.test/a', message: '文件访问地址不安全' },
    { url: 'https://user:secret@files.test/a', message: '文件访问地址不安全' },
    { url: 'not a link', message: '文件访问地址无效' },
  ])('refuses $url', async ({ url, message }) => {
    fetch.mockResolvedValue({ url, expiresInSeconds: 300 });
    await expect(loadFileAccessLink('F1', { scope: 'u1' })).rejects.toThrow(message);
    // Nothing refused is cached.
    fetch.mockResolvedValue({ url: 'https://files.test/ok', expiresInSeconds: 300 });
    expect((await loadFileAccessLink('F1', { scope: 'u1' })).url).toBe('https://files.test/ok');
  });
});
