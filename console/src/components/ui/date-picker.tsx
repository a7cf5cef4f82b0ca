import { CalendarIcon, ChevronDownIcon, ChevronLeftIcon, ChevronRightIcon, XIcon } from 'lucide-react';
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { cn } from '@/lib/utils';
import { AnchoredLayer } from './anchored-layer';
import type { Placement } from './anchored-placement';
import { Button } from './button';
import {
  addDays,
  addMonths,
  firstOfMonth,
  inMonth,
  isOutside,
  minuteOptions,
  monthGrid,
  monthOf,
  pad2,
  readDate,
  readTime,
  todayText,
  weekday,
  type MonthRef,
} from './date-picker-model';

export interface DateRangeValue {
  start: string;
  end: string;
}

interface PickerCommonProps {
  min?: string;
  max?: string;
  minuteStep?: number;
  clearable?: boolean;
  disabled?: boolean;
  readOnly?: boolean;
  invalid?: boolean;
  label?: string;
  placeholder?: string;
  placement?: Placement;
  id?: string;
  className?: string;
  triggerClassName?: string;
  contentClassName?: string;
  'aria-label'?: string;
  'aria-labelledby'?: string;
  'aria-describedby'?: string;
}

export interface DateTimePickerProps extends PickerCommonProps {
  value: string;
  onChange: (value: string) => void;
}

export interface DateRangePickerProps extends PickerCommonProps {
  value: DateRangeValue;
  onChange: (value: DateRangeValue) => void;
  startLabel?: string;
  endLabel?: string;
}

export type DateTimeRangePickerProps = DateRangePickerProps;

type Kind = 'date-time' | 'date-range' | 'date-time-range';
type End = 'start' | 'end';

interface Endpoint {
  date: string | null;
  time: string | null;
}

const WEEKDAYS = ['日', '一', '二', '三', '四', '五', '六'];
const RANGE_INVALID = '结束时间不能早于开始时间';

function readEndpoint(text: string, withTime: boolean): Endpoint {
  const date = readDate(text);
  return { date, time: date && withTime ? readTime(text) : null };
}

function endpointText(point: Endpoint, withTime: boolean, defaultTime: string): string {
  if (!point.date) return '';
  return withTime ? `${point.date}T${point.time ?? defaultTime}` : point.date;
}

function displayText(point: Endpoint, withTime: boolean, defaultTime: string): string {
  if (!point.date) return '';
  return withTime ? `${point.date} ${point.time ?? defaultTime}` : point.date;
}

export function DateTimePicker({ value, onChange, ...props }: DateTimePickerProps) {
  return <PickerCore kind="date-time" single={value} onSingleChange={onChange} {...props} />;
}

export function DateRangePicker({ value, onChange, ...props }: DateRangePickerProps) {
  return <PickerCore kind="date-range" range={value} onRangeChange={onChange} {...props} />;
}

export function DateTimeRangePicker({ value, onChange, ...props }: DateTimeRangePickerProps) {
  return <PickerCore kind="date-time-range" range={value} onRangeChange={onChange} {...props} />;
}

interface PickerCoreProps extends PickerCommonProps {
  kind: Kind;
  single?: string;
  onSingleChange?: (value: string) => void;
  range?: DateRangeValue;
  onRangeChange?: (value: DateRangeValue) => void;
  startLabel?: string;
  endLabel?: string;
}

function PickerCore({
  kind,
  single,
  onSingleChange,
  range,
  onRangeChange,
  min,
  max,
  minuteStep = 1,
  clearable = true,
  disabled = false,
  readOnly = false,
  invalid = false,
  label,
  placeholder,
  placement = 'auto',
  id: idProp,
  className,
  triggerClassName,
  contentClassName,
  startLabel,
  endLabel,
  ...aria
}: PickerCoreProps) {
  const isRange = kind !== 'date-time';
  const withTime = kind !== 'date-range';
  const generated = useId().replace(/:/g, '');
  const id = idProp ?? `date-picker${generated}`;
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const gridRef = useRef<HTMLDivElement | null>(null);

  const start = readEndpoint(isRange ? (range?.start ?? '') : (single ?? ''), withTime);
  const end = readEndpoint(isRange ? (range?.end ?? '') : '', withTime);
  const minDate = readDate(min);
  const maxDate = readDate(max);
  const interactive = !disabled && !readOnly;
  const today = todayText();

  const [open, setOpen] = useState(false);
  const [view, setView] = useState<MonthRef>(() => monthOf(today));
  const [activeEnd, setActiveEnd] = useState<End>('start');
  const [focusDay, setFocusDay] = useState<string | null>(null);
  const [focusRequest, setFocusRequest] = useState(0);

  const startText = endpointText(start, withTime, '00:00');
  const endText = endpointText(end, withTime, '23:59');
  const rangeInvalid = isRange && !!start.date && !!end.date && startText > endText;
  const showInvalid = invalid || rangeInvalid;

  const emitRange = (next: { start: Endpoint; end: Endpoint }) =>
    onRangeChange?.({
      start: endpointText(next.start, withTime, '00:00'),
      end: endpointText(next.end, withTime, '23:59'),
    });

  const openPicker = () => {
    const shown = start.date ?? end.date;
    setView(shown ? monthOf(shown) : monthOf(todayText()));
    setActiveEnd(isRange && start.date && !end.date ? 'end' : 'start');
    setFocusDay(null);
    setOpen(true);
  };

  const close = (returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) triggerRef.current?.focus();
  };

  const clearAll = () => {
    if (isRange) onRangeChange?.({ start: '', end: '' });
    else onSingleChange?.('');
    close(true);
  };

  // Becoming disabled closes the popover.
  const [wasDisabled, setWasDisabled] = useState(disabled);
  if (wasDisabled !== disabled) {
    setWasDisabled(disabled);
    if (disabled) setOpen(false);
  }

  // After a keyboard move the new day takes focus once it is rendered.
  useEffect(() => {
    if (focusRequest === 0 || !focusDay) return;
    gridRef.current?.querySelector<HTMLElement>(`[data-day="${focusDay}"]`)?.focus();
  }, [focusRequest, focusDay]);

  const chooseDay = (day: string) => {
    if (!interactive || isOutside(day, minDate, maxDate)) return;
    setView(monthOf(day));
    setFocusDay(day);
    if (!isRange) {
      onSingleChange?.(`${day}T${start.time ?? '00:00'}`);
      return;
    }
    if (activeEnd === 'start') {
      emitRange({ start: { date: day, time: withTime ? (start.time ?? '00:00') : null }, end });
      setActiveEnd('end');
      return;
    }
    emitRange({ start, end: { date: day, time: withTime ? (end.time ?? '23:59') : null } });
    if (!withTime) close(true);
  };

  const grid = monthGrid(view);
  const enabledInGrid = grid.filter((day) => !isOutside(day, minDate, maxDate));
  let tabbableDay =
    focusDay && grid.includes(focusDay)
      ? focusDay
      : start.date && inMonth(start.date, view)
        ? start.date
        : end.date && inMonth(end.date, view)
          ? end.date
          : inMonth(today, view)
            ? today
            : firstOfMonth(view);
  if (isOutside(tabbableDay, minDate, maxDate)) tabbableDay = enabledInGrid[0] ?? tabbableDay;

  const onDayKeyDown = (event: KeyboardEvent<HTMLButtonElement>, day: string) => {
    let target: string | null = null;
    switch (event.key) {
      case 'ArrowLeft':
        target = addDays(day, -1);
        break;
      case 'ArrowRight':
        target = addDays(day, 1);
        break;
      case 'ArrowUp':
        target = addDays(day, -7);
        break;
      case 'ArrowDown':
        target = addDays(day, 7);
        break;
      case 'Home':
        target = addDays(day, -weekday(day));
        break;
      case 'End':
        target = addDays(day, 6 - weekday(day));
        break;
      case 'PageUp':
        target = firstOfMonth(addMonths(monthOf(day), -1));
        break;
      case 'PageDown':
        target = firstOfMonth(addMonths(monthOf(day), 1));
        break;
      default:
        return;
    }
    event.preventDefault();
    if (isOutside(target, minDate, maxDate)) return;
    if (!inMonth(target, view)) setView(monthOf(target));
    setFocusDay(target);
    setFocusRequest((n) => n + 1);
  };

  const setTime = (which: End | 'single', hour: string | null, minute: string | null) => {
    const point = which === 'end' ? end : start;
    if (!point.date) return;
    const current = point.time ?? (which === 'end' ? '23:59' : '00:00');
    const [h, m] = current.split(':');
    if (hour === '' || minute === '') {
      // The single picker keeps its time; a range endpoint without a time is cleared.
      if (which === 'single') return;
      emitRange(
        which === 'start'
          ? { start: { date: null, time: null }, end }
          : { start, end: { date: null, time: null } },
      );
      return;
    }
    const time = `${hour ?? h ?? '00'}:${minute ?? m ?? '00'}`;
    if (which === 'single') onSingleChange?.(`${point.date}T${time}`);
    else if (which === 'start') emitRange({ start: { date: point.date, time }, end });
    else emitRange({ start, end: { date: point.date, time } });
  };

  const labels = {
    start: startLabel ?? (withTime ? '开始日期时间' : '开始日期'),
    end: endLabel ?? (withTime ? '结束日期时间' : '结束日期'),
  };
  const timeLabels = { start: startLabel ?? '开始时间', end: endLabel ?? '结束时间' };
  const defaultPlaceholder =
    kind === 'date-time'
      ? '选择日期和时间'
      : kind === 'date-range'
        ? '选择开始与结束日期'
        : '选择开始与结束日期时间';

  let valueText = '';
  if (!isRange) valueText = displayText(start, withTime, '00:00');
  else if (start.date && end.date)
    valueText = `${displayText(start, withTime, '00:00')} 至 ${displayText(end, withTime, '23:59')}`;
  else if (start.date) valueText = `${displayText(start, withTime, '00:00')} 至 …`;
  else if (end.date) valueText = `… 至 ${displayText(end, withTime, '23:59')}`;
  const hasValue = valueText !== '';
  const showClear = clearable && hasValue && interactive;
  const todayDisabled = isOutside(today, minDate, maxDate);

  const timeField = (which: End | 'single', fieldLabel: string, shownDefault: string) => {
    const point = which === 'end' ? end : start;
    const time = point.date ? (point.time ?? shownDefault) : null;
    const [hour, minute] = time ? time.split(':') : ['', ''];
    const minutes = minuteOptions(minuteStep, minute ? Number(minute) : null);
    const fieldDisabled = !point.date || !interactive;
    const selectClass =
      'h-8 min-w-0 flex-1 rounded-md border border-input bg-transparent px-2 text-sm outline-none focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:opacity-50 dark:bg-input/30';
    return (
      <div role="group" aria-label={fieldLabel} className="flex items-center gap-2">
        <span className="w-16 shrink-0 text-xs text-muted-foreground">{fieldLabel}</span>
        <select
          aria-label={`${fieldLabel} 时`}
          className={selectClass}
          disabled={fieldDisabled}
          value={hour}
          onChange={(event) => setTime(which, event.target.value, null)}
        >
          <option value="">时</option>
          {Array.from({ length: 24 }, (_, h) => (
            <option key={h} value={pad2(h)}>
              {pad2(h)}
            </option>
          ))}
        </select>
        <span aria-hidden className="text-muted-foreground">
          :
        </span>
        <select
          aria-label={`${fieldLabel} 分`}
          className={selectClass}
          disabled={fieldDisabled}
          value={minute}
          onChange={(event) => setTime(which, null, event.target.value)}
        >
          <option value="">分</option>
          {minutes.map((m) => (
            <option key={m} value={pad2(m)}>
              {pad2(m)}
            </option>
          ))}
        </select>
      </div>
    );
  };

  const endpointButton = (which: End) => {
    const point = which === 'start' ? start : end;
    const text = displayText(point, withTime, which === 'start' ? '00:00' : '23:59');
    const active = activeEnd === which;
    return (
      <div
        className={cn(
          'relative flex min-w-0 flex-1 items-center rounded-md border text-left',
          active ? 'border-primary bg-primary/5 ring-1 ring-primary/40' : 'border-input',
        )}
      >
        <button
          type="button"
          aria-pressed={active}
          onClick={() => {
            setActiveEnd(which);
            if (point.date) setView(monthOf(point.date));
          }}
          className="flex min-w-0 flex-1 flex-col px-2.5 py-1.5 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
        >
          <span className="text-[11px] text-muted-foreground">{labels[which]}</span>
          <span className={cn('truncate text-sm tabular-nums', !text && 'text-muted-foreground')}>
            {text || '未设置'}
          </span>
        </button>
        {point.date && interactive && (
          <button
            type="button"
            aria-label={`清除${labels[which]}`}
            onClick={() =>
              emitRange(
                which === 'start'
                  ? { start: { date: null, time: null }, end }
                  : { start, end: { date: null, time: null } },
              )
            }
            className="mr-1 grid size-6 shrink-0 place-items-center rounded-sm text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <XIcon className="size-3.5" />
          </button>
        )}
      </div>
    );
  };

  return (
    <div data-slot="date-picker" data-kind={kind} className={cn('relative w-full min-w-0', className)}>
      <button
        ref={triggerRef}
        id={id}
        type="button"
        disabled={disabled}
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-controls={open ? `${id}-popover` : undefined}
        aria-invalid={showInvalid || undefined}
        aria-readonly={readOnly || undefined}
        aria-label={aria['aria-label']}
        aria-labelledby={aria['aria-labelledby']}
        aria-describedby={aria['aria-describedby']}
        onClick={() => {
          if (!interactive) return;
          if (open) close(false);
          else openPicker();
        }}
        className={cn(
          'flex h-9 w-full min-w-0 items-center gap-2 rounded-md border border-input bg-transparent px-3 text-left text-sm shadow-xs outline-none transition-[color,box-shadow] dark:bg-input/30',
          'focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50',
          'aria-invalid:border-destructive aria-invalid:ring-destructive/20',
          showClear && 'pr-9',
          triggerClassName,
        )}
      >
        {label && <span className="shrink-0 text-muted-foreground">{label}</span>}
        <span className={cn('min-w-0 flex-1 truncate tabular-nums', !hasValue && 'text-muted-foreground')}>
          {hasValue ? valueText : (placeholder ?? defaultPlaceholder)}
        </span>
        <CalendarIcon aria-hidden className="size-4 shrink-0 text-muted-foreground" />
        <ChevronDownIcon aria-hidden className="size-4 shrink-0 text-muted-foreground" />
      </button>
      {showClear && (
        <button
          type="button"
          aria-label={`清除${label ?? '日期时间'}`}
          onMouseDown={(event) => event.preventDefault()}
          onClick={clearAll}
          className="absolute top-1/2 right-2.5 grid size-5 -translate-y-1/2 place-items-center rounded-sm text-muted-foreground hover:bg-accent hover:text-foreground"
        >
          <XIcon className="size-3.5" />
        </button>
      )}
      <AnchoredLayer
        open={open}
        anchorRef={triggerRef}
        placement={placement}
        maxHeight={560}
        onDismiss={() => setOpen(false)}
        id={`${id}-popover`}
        role="dialog"
        aria-modal={false}
        aria-label={aria['aria-label'] ?? label ?? defaultPlaceholder}
        className={cn('flex flex-col gap-3 p-3', contentClassName)}
        style={{ width: isRange ? 'min(376px, calc(100vw - 16px))' : 'min(280px, calc(100vw - 16px))' }}
      >
        {isRange && (
          <div role="group" aria-label="选择范围端点" className="flex gap-2">
            {endpointButton('start')}
            {endpointButton('end')}
          </div>
        )}
        <div className="flex items-center justify-between">
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label="上个月"
            onPress={() => setView(addMonths(view, -1))}
          >
            <ChevronLeftIcon />
          </Button>
          <div aria-live="polite" className="text-sm font-semibold tabular-nums">
            {view.year}年{view.month}月
          </div>
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label="下个月"
            onPress={() => setView(addMonths(view, 1))}
          >
            <ChevronRightIcon />
          </Button>
        </div>
        <div
          ref={gridRef}
          role="grid"
          aria-label={`${view.year}年${view.month}月`}
          className="grid grid-cols-7 gap-y-1 text-center"
        >
          <div role="row" className="contents">
            {WEEKDAYS.map((day) => (
              <div key={day} role="columnheader" className="py-1 text-xs text-muted-foreground">
                {day}
              </div>
            ))}
          </div>
          {Array.from({ length: 6 }, (_, week) => (
            <div key={week} role="row" className="contents">
              {grid.slice(week * 7, week * 7 + 7).map((day) => {
                const outside = !inMonth(day, view);
                const dayDisabled = isOutside(day, minDate, maxDate);
                const isEndpoint = day === start.date || day === end.date;
                const between = isRange && !!start.date && !!end.date && day > start.date && day < end.date;
                const isToday = day === today && !isEndpoint;
                return (
                  <div
                    key={day}
                    role="gridcell"
                    aria-selected={isEndpoint || undefined}
                    className="flex justify-center"
                  >
                    <button
                      type="button"
                      data-day={day}
                      tabIndex={day === tabbableDay ? 0 : -1}
                      disabled={dayDisabled}
                      aria-label={`${Number(day.slice(0, 4))}年${Number(day.slice(5, 7))}月${Number(day.slice(8))}日`}
                      aria-current={isToday ? 'date' : undefined}
                      onClick={() => chooseDay(day)}
                      onKeyDown={(event) => onDayKeyDown(event, day)}
                      className={cn(
                        'grid size-8 place-items-center rounded-md text-sm tabular-nums outline-none transition-colors hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring/60 disabled:pointer-events-none disabled:opacity-30',
                        outside && 'text-muted-foreground/60',
                        between && 'rounded-none bg-primary/10 text-foreground',
                        isToday && 'font-semibold text-primary ring-1 ring-primary/40',
                        isEndpoint && 'bg-primary text-primary-foreground hover:bg-primary/90',
                      )}
                    >
                      {Number(day.slice(8))}
                    </button>
                  </div>
                );
              })}
            </div>
          ))}
        </div>
        {withTime && !isRange && timeField('single', '时间', '00:00')}
        {withTime && isRange && (
          <div className="flex flex-col gap-2">
            {timeField('start', timeLabels.start, '00:00')}
            {timeField('end', timeLabels.end, '23:59')}
          </div>
        )}
        {rangeInvalid && (
          <p role="alert" className="text-xs text-destructive">
            {RANGE_INVALID}
          </p>
        )}
        <div className="flex items-center justify-between gap-2 border-t pt-3">
          <Button
            variant="ghost"
            size="sm"
            isDisabled={todayDisabled || !interactive}
            onPress={() => chooseDay(today)}
          >
            今天
          </Button>
          <div className="flex gap-2">
            {clearable && (
              <Button variant="outline" size="sm" isDisabled={!interactive} onPress={clearAll}>
                清空
              </Button>
            )}
            <Button size="sm" onPress={() => close(true)}>
              完成
            </Button>
          </div>
        </div>
      </AnchoredLayer>
    </div>
  );
}
