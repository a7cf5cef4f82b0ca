import {
  getServerClockSnapshot,
  resetServerClockForTesting,
  serverNow,
  subscribeServerClock,
  syncServerClock,
} from './server-clock';

afterEach(() => {
  resetServerClockForTesting();
  vi.useRealTimers();
});

describe('server clock', () => {
  it('follows the last valid Date header and runs on from it', () => {
    vi.useFakeTimers({ now: Date.parse('2026-12-15T12:00:00Z') });
    syncServerClock('Tue, 15 Dec 2026 12:10:00 GMT');
    vi.advanceTimersByTime(2_500);
    expect(serverNow()).toBe(Date.parse('2026-12-15T12:10:02.500Z'));
    syncServerClock('garbage');
    syncServerClock(null);
    expect(serverNow()).toBe(Date.parse('2026-12-15T12:10:02.500Z'));
  });

  it('ticks listeners at once, every second and on becoming visible, and stops after the last leaves', () => {
    vi.useFakeTimers({ now: Date.parse('2026-12-15T12:00:00Z') });
    const first = vi.fn();
    const second = vi.fn();
    const leaveFirst = subscribeServerClock(first);
    expect(first).toHaveBeenCalledTimes(1);
    const leaveSecond = subscribeServerClock(second);
    vi.advanceTimersByTime(2_000);
    expect(first).toHaveBeenCalledTimes(3);
    expect(second).toHaveBeenCalledTimes(2);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(second).toHaveBeenCalledTimes(3);
    expect(getServerClockSnapshot()).toBe(Date.parse('2026-12-15T12:00:02Z'));
    leaveFirst();
    leaveSecond();
    vi.advanceTimersByTime(5_000);
    document.dispatchEvent(new Event('visibilitychange'));
    expect(second).toHaveBeenCalledTimes(3);
    expect(vi.getTimerCount()).toBe(0);
  });
});
