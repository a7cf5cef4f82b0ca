import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { DateRangePicker, DateTimePicker, DateTimeRangePicker, type DateRangeValue } from './date-picker';
import { minuteOptions, monthGrid, readDate, readTime } from './date-picker-model';

// Interaction tests drive real components; a loaded machine must not fail them.
vi.setConfig({ testTimeout: 30_000 });

describe('reading values', () => {
  test.each([
    ['2026-02-28', '2026-02-28'],
    ['2026-02-31', null],
    ['2024-02-29T10:00', '2024-02-29'],
    ['2026-01-05 09:07', '2026-01-05'],
    ['2026-01-05Z', null],
    ['2026-1-5', null],
    ['', null],
  ])('date of %j is %j', (text, expected) => {
    expect(readDate(text)).toBe(expected);
  });
  test.each([
    ['2026-01-05T09:07', '09:07'],
    ['2026-01-05 23:59', '23:59'],
    ['2026-01-05T24:00', '00:00'],
    ['2026-01-05T12:60', '00:00'],
    ['08:30', '08:30'],
    ['2026-01-05', null],
  ])('time of %j is %j', (text, expected) => {
    expect(readTime(text)).toBe(expected);
  });
});

test('minute steps', () => {
  expect(minuteOptions(15, 7)).toEqual([0, 7, 15, 30, 45]);
  expect(minuteOptions(15, 30)).toEqual([0, 15, 30, 45]);
  expect(minuteOptions(45)).toHaveLength(60);
  expect(minuteOptions(Number.NaN)).toHaveLength(60);
  expect(minuteOptions(7.9)).toEqual([0, 7, 14, 21, 28, 35, 42, 49, 56]);
});

test('the grid always has six weeks from the Sunday on or before the first', () => {
  // 1 February 2026 is a Sunday.
  const feb = monthGrid({ year: 2026, month: 2 });
  expect(feb).toHaveLength(42);
  expect(feb[0]).toBe('2026-02-01');
  const jan = monthGrid({ year: 2026, month: 1 });
  expect([jan[0], jan[41]]).toEqual(['2025-12-28', '2026-02-07']);
});

function RangeHarness({ withTime, initial }: { withTime: boolean; initial: DateRangeValue }) {
  const [value, setValue] = useState(initial);
  const Picker = withTime ? DateTimeRangePicker : DateRangePicker;
  return (
    <>
      <Picker aria-label="创建时间" value={value} onChange={setValue} minuteStep={15} />
      <output>{JSON.stringify(value)}</output>
    </>
  );
}

describe('pickers', () => {
  test('a date range: start, then end, then it closes and focus returns', async () => {
    const user = userEvent.setup();
    render(<RangeHarness withTime={false} initial={{ start: '2026-03-10', end: '' }} />);
    const trigger = screen.getByRole('button', { name: '创建时间' });
    expect(trigger).toHaveTextContent('2026-03-10 至 …');
    await user.click(trigger);
    const popover = screen.getByRole('dialog');
    expect(within(popover).getByText('2026年3月')).toBeInTheDocument();
    // Only the start is set, so the end is the active endpoint.
    expect(within(popover).getByRole('button', { name: /结束日期/, pressed: true })).toBeInTheDocument();
    await user.click(within(popover).getByRole('button', { name: '2026年3月20日' }));
    expect(screen.getByRole('status')).toHaveTextContent('{"start":"2026-03-10","end":"2026-03-20"}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(trigger).toHaveFocus();
    expect(trigger).toHaveTextContent('2026-03-10 至 2026-03-20');
  });

  test('a date-time range keeps its times, stays open and flags an end before the start', async () => {
    const user = userEvent.setup();
    render(<RangeHarness withTime initial={{ start: '2026-03-10T08:00', end: '2026-03-12T18:30' }} />);
    await user.click(screen.getByRole('button', { name: '创建时间' }));
    const popover = screen.getByRole('dialog');
    await user.click(within(popover).getByRole('button', { name: '2026年3月14日' }));
    await user.click(within(popover).getByRole('button', { name: '2026年3月11日' }));
    expect(screen.getByRole('status')).toHaveTextContent(
      '{"start":"2026-03-14T08:00","end":"2026-03-11T18:30"}',
    );
    expect(within(popover).getByRole('alert')).toHaveTextContent('结束时间不能早于开始时间');
    expect(screen.getByRole('button', { name: '创建时间' })).toHaveAttribute('aria-invalid', 'true');
    // Minutes follow the step, plus the end's current off-step minute.
    const endMinutes = within(popover).getByRole('combobox', { name: '结束时间 分' });
    expect(
      within(endMinutes)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['分', '00', '15', '30', '45']);
    await user.selectOptions(within(popover).getByRole('combobox', { name: '开始时间 时' }), '06');
    expect(screen.getByRole('status')).toHaveTextContent('"start":"2026-03-14T06:00"');
    // Clearing a range endpoint's time clears that endpoint.
    await user.selectOptions(within(popover).getByRole('combobox', { name: '开始时间 分' }), '');
    expect(screen.getByRole('status')).toHaveTextContent('{"start":"","end":"2026-03-11T18:30"}');
    await user.click(within(popover).getByRole('button', { name: '完成' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('the single picker: keyboard over the grid, min and max, time only with a date', async () => {
    const user = userEvent.setup();
    function Harness() {
      const [value, setValue] = useState('2026-01-30T09:07');
      return (
        <>
          <DateTimePicker
            aria-label="截止"
            value={value}
            onChange={setValue}
            min="2026-01-02"
            max="2026-02-02T00:00"
          />
          <output>{value}</output>
        </>
      );
    }
    render(<Harness />);
    await user.click(screen.getByRole('button', { name: '截止' }));
    const popover = screen.getByRole('dialog');
    const day30 = within(popover).getByRole('button', { name: '2026年1月30日' });
    expect(day30).toHaveAttribute('tabindex', '0');
    expect(within(popover).getByRole('button', { name: '2026年1月1日' })).toBeDisabled();
    day30.focus();
    await user.keyboard('{ArrowDown}');
    // 6 February is after max: nothing moves.
    expect(day30).toHaveFocus();
    await user.keyboard('{ArrowRight}{ArrowRight}{ArrowRight}');
    expect(within(popover).getByRole('button', { name: '2026年2月2日' })).toHaveFocus();
    expect(within(popover).getByText('2026年2月')).toBeInTheDocument();
    // 1 January is before min.
    await user.keyboard('{PageUp}');
    expect(within(popover).getByRole('button', { name: '2026年2月2日' })).toHaveFocus();
    await user.keyboard('{Home}{ArrowUp}{End}');
    expect(within(popover).getByText('2026年1月')).toBeInTheDocument();
    expect(within(popover).getByRole('button', { name: '2026年1月31日' })).toHaveFocus();
    await user.keyboard('{Enter}');
    // The day keeps its previous time and the picker stays open for the time.
    expect(screen.getByRole('status')).toHaveTextContent('2026-01-31T09:07');
    await user.selectOptions(within(popover).getByRole('combobox', { name: '时间 分' }), '');
    expect(screen.getByRole('status')).toHaveTextContent('2026-01-31T09:07');
    await user.click(within(popover).getByRole('button', { name: '清空' }));
    expect(screen.getByRole('status')).toHaveTextContent(/^$/);
    expect(screen.getByRole('button', { name: '截止' })).toHaveTextContent('选择日期和时间');
    expect(screen.getByRole('button', { name: '截止' })).toHaveFocus();
  });
});
