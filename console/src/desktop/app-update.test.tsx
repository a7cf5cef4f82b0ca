import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMessageBus } from '@/messages/message-bus';
import type { DownloadEvent, Update } from '@/shell/updater';
import { AppUpdateControl } from './AppUpdateControl';
import {
  appUpdateReducer,
  formatDownloadedBytes,
  initialAppUpdateState,
  isUpdateCheckDue,
  updateProgressPercent,
  type AppUpdateEvent,
  type AppUpdateState,
} from './app-update-model';
import { UPDATE_INSTALL_FAILED, type UpdatePlatform } from './use-app-update';

vi.setConfig({ testTimeout: 30_000 });

const update = { version: '0.3.0', notes: '  修复若干问题\n提升速度 ', publishedAt: '2026-12-01' };
const held: AppUpdateState = { ...initialAppUpdateState, phase: 'available', availableUpdate: { ...update } };
const downloading: AppUpdateState = { ...held, phase: 'downloading' };

describe('update state', () => {
  it.each<[string, AppUpdateState, AppUpdateEvent, Partial<AppUpdateState>]>([
    ['a check starts from idle', initialAppUpdateState, { type: 'checkStarted' }, { phase: 'checking' }],
    ['no check while downloading', downloading, { type: 'checkStarted' }, { phase: 'downloading' }],
    [
      'a failed check keeps a held update',
      { ...held, phase: 'checking' },
      { type: 'checkFailed' },
      { phase: 'available' },
    ],
    [
      'a failed check without one',
      { ...initialAppUpdateState, phase: 'checking' },
      { type: 'checkFailed' },
      { phase: 'idle' },
    ],
    ['a download needs a held update', initialAppUpdateState, { type: 'downloadStarted' }, { phase: 'idle' }],
    [
      'a retry after an error',
      { ...held, phase: 'error', downloadedBytes: 9 },
      { type: 'downloadStarted' },
      { phase: 'downloading', downloadedBytes: 0 },
    ],
    [
      'a chunk of 0 changes nothing',
      downloading,
      { type: 'downloadProgressed', chunk: 0 },
      { downloadedBytes: 0 },
    ],
    [
      'a length of 0 leaves no total',
      downloading,
      { type: 'downloadSizeKnown', total: 0 },
      { totalBytes: null },
    ],
    ['install only after a download', held, { type: 'installStarted' }, { phase: 'available' }],
    ['a failed install', { ...held, phase: 'installing' }, { type: 'installFailed' }, { phase: 'error' }],
    ['no failure from idle', initialAppUpdateState, { type: 'installFailed' }, { phase: 'idle' }],
  ])('%s', (_, state, event, expected) => {
    expect(appUpdateReducer(state, event)).toMatchObject(expected);
  });

  it('counts percent, sizes and the check interval', () => {
    expect(updateProgressPercent({ ...downloading, totalBytes: 200, downloadedBytes: 301 })).toBe(100);
    expect(updateProgressPercent({ ...downloading, totalBytes: 3, downloadedBytes: 1 })).toBe(33);
    expect(updateProgressPercent(downloading)).toBeNull();
    expect([1023, 1024, 1_048_575, 1_048_576 * 2.25].map(formatDownloadedBytes)).toEqual([
      '1023 B',
      '1.0 KB',
      '1024.0 KB',
      '2.3 MB',
    ]);
    const sixHours = 21_600_000;
    expect(isUpdateCheckDue(0, 5)).toBe(true);
    expect(isUpdateCheckDue(1, 1 + sixHours - 1)).toBe(false);
    expect(isUpdateCheckDue(1, 1 + sixHours)).toBe(true);
  });
});

interface FakeUpdate extends Update {
  close: ReturnType<typeof vi.fn<() => Promise<void>>>;
  finish: (error?: Error) => void;
  events: ((event: DownloadEvent) => void) | null;
}

function fakeUpdate(): FakeUpdate {
  let settle: ((error?: Error) => void) | null = null;
  const handle: FakeUpdate = {
    version: update.version,
    notes: update.notes,
    date: update.publishedAt,
    close: vi.fn<() => Promise<void>>(() => Promise.resolve()),
    events: null,
    finish: (error) => settle?.(error),
    downloadAndInstall: (onEvent) =>
      new Promise<void>((resolve, reject) => {
        handle.events = onEvent ?? null;
        settle = (error) => (error ? reject(error) : resolve());
      }),
  };
  return handle;
}

function fakePlatform(found: () => Promise<Update | null>, platform = 'linux') {
  let focus: (() => void) | null = null;
  let now = 1_000_000;
  const fake = {
    getVersion: vi.fn(() => Promise.resolve('0.2.4')),
    check: vi.fn(found),
    restart: vi.fn(() => Promise.resolve()),
    isWindowVisible: vi.fn(() => Promise.resolve(true)),
    subscribeFocus: (listener: () => void) => {
      focus = listener;
      return () => {
        focus = null;
      };
    },
    platform,
    now: () => now,
  } satisfies UpdatePlatform;
  return { fake, focus: () => focus?.(), advance: (ms: number) => (now += ms) };
}

describe('AppUpdateControl', () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
  afterEach(() => vi.useRealTimers());

  const firstCheck = () => act(async () => void (await vi.advanceTimersByTimeAsync(1_200)));

  it('shows the version, offers a found update and installs it with progress, restarting off Windows', async () => {
    const handle = fakeUpdate();
    const { fake } = fakePlatform(() => Promise.resolve(handle));
    render(<AppUpdateControl surface="header" platform={fake} bus={createMessageBus()} />);
    expect(await screen.findByText('v0.2.4')).toBeInTheDocument();
    expect(fake.check).not.toHaveBeenCalled();
    await firstCheck();
    expect(fake.check).toHaveBeenCalledWith(15_000);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.click(await screen.findByRole('button', { name: '更新应用' }));
    const dialog = await screen.findByRole('alertdialog', { name: '更新到 v0.3.0' });
    expect(dialog).toHaveTextContent('当前 v0.2.4，新版本发布于 2026-12-01。');
    expect(within(dialog).getByText(/修复若干问题/).textContent).toBe('修复若干问题\n提升速度');
    await user.click(within(dialog).getByRole('button', { name: '下载并安装' }));
    act(() => handle.events?.({ event: 'Started', data: { contentLength: 2048 } }));
    act(() => handle.events?.({ event: 'Progress', data: { chunkLength: 1024 } }));
    expect(within(dialog).getByRole('progressbar', { name: '正在下载更新' })).toBeInTheDocument();
    expect(within(dialog).getByRole('button', { name: '下载 50%' })).toBeDisabled();
    expect(within(dialog).queryByRole('button', { name: '稍后更新' })).toBeNull();
    await act(async () => handle.finish());
    expect(fake.restart).toHaveBeenCalledTimes(1);
  });

  it('leaves the restart to the installer on Windows, and shows a failed install on its own bus', async () => {
    const handle = fakeUpdate();
    const { fake } = fakePlatform(() => Promise.resolve(handle), 'windows');
    const bus = createMessageBus();
    const error = vi.spyOn(bus, 'error');
    render(<AppUpdateControl surface="login" platform={fake} bus={bus} />);
    await firstCheck();
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.click(await screen.findByRole('button', { name: '更新应用' }));
    const dialog = await screen.findByRole('alertdialog');
    await user.click(within(dialog).getByRole('button', { name: '下载并安装' }));
    await act(async () => handle.finish(new Error('disk full')));
    expect(error).toHaveBeenCalledWith(UPDATE_INSTALL_FAILED);
    expect(within(dialog).getByRole('button', { name: '重试下载' })).toBeEnabled();
    await user.click(within(dialog).getByRole('button', { name: '重试下载' }));
    await act(async () => handle.finish());
    expect(fake.restart).not.toHaveBeenCalled();
  });

  it('checks again on focus only once six hours have passed, also after a failed check', async () => {
    const { fake, focus, advance } = fakePlatform(() => Promise.reject(new Error('offline')));
    render(<AppUpdateControl surface="header" platform={fake} bus={createMessageBus()} />);
    await firstCheck();
    expect(fake.check).toHaveBeenCalledTimes(1);
    advance(21_600_000 - 1);
    await act(async () => focus());
    expect(fake.check).toHaveBeenCalledTimes(1);
    advance(1);
    await act(async () => focus());
    expect(fake.check).toHaveBeenCalledTimes(2);
    // A hidden window is not checked for.
    fake.isWindowVisible.mockResolvedValue(false);
    advance(21_600_000);
    await act(async () => focus());
    expect(fake.check).toHaveBeenCalledTimes(2);
  });

  it('releases an update found after it went away', async () => {
    const handle = fakeUpdate();
    let resolve!: (found: Update | null) => void;
    const { fake } = fakePlatform(() => new Promise((done) => (resolve = done)));
    const { unmount } = render(
      <AppUpdateControl surface="header" platform={fake} bus={createMessageBus()} />,
    );
    await firstCheck();
    unmount();
    await act(async () => resolve(handle));
    expect(handle.close).toHaveBeenCalledTimes(1);
  });
});
