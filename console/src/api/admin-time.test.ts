import { formatAdminTime } from './admin-time';
import { resetServerClockForTesting, syncServerClock } from './server-clock';

// Shanghai labels must not depend on the machine's own zone.
const originalZone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'America/Los_Angeles';
});
afterAll(() => {
  process.env.TZ = originalZone;
  resetServerClockForTesting();
});

// 2026-12-15 23:50:00 in Shanghai.
const at = Date.parse('2026-12-15T15:50:00Z');
const iso = new Date(at).toISOString();

describe('formatAdminTime', () => {
  it('runs in a zone far from +8', () => {
    expect(new Date(at).getTimezoneOffset()).toBe(480);
  });

  const minute = 60_000;
  it.each([
    ['59.9 s old', at, at + 59_900, '59秒前', true],
    ['just now', at, at, '0秒前', true],
    ['a second ahead of a whole-second clock', at, at - 1000, '0秒前', true],
    ['just over a second ahead', at, at - 1001, '23:50', false],
    ['exactly 30 minutes old', at, at + 30 * minute, '30分钟前', true],
    [
      '31 minutes old on the same Shanghai day',
      Date.parse('2026-12-15T02:00:00Z'),
      Date.parse('2026-12-15T02:31:00Z'),
      '10:00',
      false,
    ],
    ['10 s in the future', at, at - 10_000, '23:50', false],
    ['31 minutes old across Shanghai midnight', at, at + 31 * minute, '15日 23:50', false],
    [
      'from the month before',
      Date.parse('2026-11-30T15:50:00Z'),
      Date.parse('2026-11-30T16:30:00Z'),
      '11月30日 23:50',
      false,
    ],
    [
      'from the year before',
      Date.parse('2025-12-31T15:50:00Z'),
      Date.parse('2025-12-31T16:30:00Z'),
      '2025年12月31日 23:50',
      false,
    ],
  ])('labels a time %s', (_label, time, now, label, isRelative) => {
    expect(formatAdminTime(new Date(time).toISOString(), now)).toMatchObject({ label, isRelative });
  });

  it('gives the full Shanghai time and the ISO form', () => {
    expect(formatAdminTime('2026-01-05T01:02:03Z', at)).toEqual({
      dateTime: '2026-01-05T01:02:03.000Z',
      full: '2026年1月5日 09:02:03',
      isRelative: false,
      label: '1月5日 09:02',
    });
  });

  it.each([[''], ['not a time'], [null], [undefined]])('marks %j as 时间异常', (text) => {
    expect(formatAdminTime(text, at)).toEqual({
      dateTime: undefined,
      full: '时间异常',
      isRelative: false,
      label: '时间异常',
    });
  });

  it('measures against the server clock when no reference is given', () => {
    syncServerClock(new Date(at + 5 * 60_000).toUTCString());
    expect(formatAdminTime(iso).label).toBe('5分钟前');
  });
});
