// The time label of the lists: relative for the last half hour, else a Shanghai calendar label.
import { serverNow } from './server-clock';

export interface AdminTimeLabel {
  dateTime: string | undefined;
  full: string;
  isRelative: boolean;
  label: string;
}

const relativeWindowMs = 30 * 60 * 1000;
const clockSlackMs = 1000;

// Made at the first label: a formatter with a time zone costs the engine milliseconds of set-up,
// and this module is part of every window's start script.
let shanghaiFormat: Intl.DateTimeFormat | undefined;
const shanghaiParts = () =>
  (shanghaiFormat ??= new Intl.DateTimeFormat('en-US', {
    timeZone: 'Asia/Shanghai',
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  }));

interface CalendarParts {
  year: string;
  month: string;
  day: string;
  hour: string;
  minute: string;
  second: string;
}

function calendarParts(epochMs: number): CalendarParts {
  const parts: Record<string, string> = {};
  for (const part of shanghaiParts().formatToParts(epochMs)) parts[part.type] = part.value;
  const two = (value: string | undefined) => (value ?? '').padStart(2, '0');
  return {
    year: parts.year ?? '',
    month: String(Number(parts.month)),
    day: String(Number(parts.day)),
    hour: two(parts.hour),
    minute: two(parts.minute),
    second: two(parts.second),
  };
}

export function formatAdminTime(isoText: string | null | undefined, now?: number): AdminTimeLabel {
  const time = isoText ? Date.parse(isoText) : Number.NaN;
  if (Number.isNaN(time)) {
    return { dateTime: undefined, full: '时间异常', isRelative: false, label: '时间异常' };
  }
  const reference = typeof now === 'number' && Number.isFinite(now) ? now : serverNow();
  const age = reference - time;
  const at = calendarParts(time);
  const full = `${at.year}年${at.month}月${at.day}日 ${at.hour}:${at.minute}:${at.second}`;
  const dateTime = new Date(time).toISOString();

  // The clock follows the whole-second Date header, so an event up to a second ahead is fresh.
  if (age >= -clockSlackMs && age <= relativeWindowMs) {
    const shown = Math.max(0, age);
    const label = shown < 60_000 ? `${Math.floor(shown / 1000)}秒前` : `${Math.floor(shown / 60_000)}分钟前`;
    return { dateTime, full, isRelative: true, label };
  }

  const ref = calendarParts(reference);
  const clock = `${at.hour}:${at.minute}`;
  let label: string;
  if (at.year !== ref.year) label = `${at.year}年${at.month}月${at.day}日 ${clock}`;
  else if (at.month !== ref.month) label = `${at.month}月${at.day}日 ${clock}`;
  else if (at.day !== ref.day) label = `${at.day}日 ${clock}`;
  else label = clock;
  return { dateTime, full, isRelative: false, label };
}
