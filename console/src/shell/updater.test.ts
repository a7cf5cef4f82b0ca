import { afterEach, describe, expect, it, vi } from 'vitest';

const invokeMock = vi.hoisted(() => vi.fn());
const listenMock = vi.hoisted(() => vi.fn());
vi.mock('./invoke', () => ({ invoke: invokeMock }));
vi.mock('./event', () => ({ listen: listenMock }));

import { check, type DownloadEvent } from './updater';

afterEach(() => {
  invokeMock.mockReset();
  listenMock.mockReset();
});

describe('updater bridge', () => {
  it('answers nothing when the native check finds no newer version', async () => {
    invokeMock.mockResolvedValue(null);
    await expect(check({ timeout: 15000 })).resolves.toBeNull();
    expect(invokeMock).toHaveBeenCalledWith('plugin:updater|check', { timeout: 15000 });
  });

  it('passes on this update’s progress only, then stops listening', async () => {
    invokeMock.mockResolvedValueOnce({ rid: 3, version: '0.2.5', notes: '修复', date: null });
    let deliver: ((e: { payload: unknown }) => void) | undefined;
    const unlisten = vi.fn();
    listenMock.mockImplementation((_event: string, handler: (e: { payload: unknown }) => void) => {
      deliver = handler;
      return Promise.resolve(unlisten);
    });
    const update = await check();
    expect(update).toMatchObject({ version: '0.2.5', notes: '修复' });
    expect(update?.date).toBeUndefined();
    invokeMock.mockImplementationOnce(() => {
      deliver?.({ payload: { rid: 3, event: 'Started', data: { contentLength: 100 } } });
      deliver?.({ payload: { rid: 4, event: 'Progress', data: { chunkLength: 99 } } });
      deliver?.({ payload: { rid: 3, event: 'Progress', data: { chunkLength: 40 } } });
      deliver?.({ payload: { rid: 3, event: 'Finished' } });
      return Promise.resolve(null);
    });
    const events: DownloadEvent[] = [];
    await update!.downloadAndInstall((e) => events.push(e));
    expect(events).toEqual([
      { event: 'Started', data: { contentLength: 100 } },
      { event: 'Progress', data: { chunkLength: 40 } },
      { event: 'Finished' },
    ]);
    expect(invokeMock).toHaveBeenLastCalledWith('plugin:updater|download_and_install', { rid: 3 });
    expect(unlisten).toHaveBeenCalled();
    await update!.close();
    await expect(update!.downloadAndInstall()).rejects.toThrow('released');
  });
});
