import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GlobalMessageHost, createMessageBus, messageBus } from './message-bus';

function shownTexts(): string[] {
  return Array.from(
    document.querySelectorAll('[data-slot="global-message"]'),
    (node) => node.textContent ?? '',
  );
}

describe('GlobalMessageHost', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    render(<GlobalMessageHost />);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    ['success', 3200],
    ['warning', 3200],
    ['info', 3200],
    ['error', 4500],
  ] as const)('removes a %s toast after %i ms', (type, duration) => {
    act(() => {
      messageBus[type](`${type} text`);
    });
    act(() => vi.advanceTimersByTime(duration - 1));
    expect(shownTexts()).toEqual([`${type} text`]);
    act(() => vi.advanceTimersByTime(1));
    expect(shownTexts()).toEqual([]);
  });

  it('keeps the last four stacked toasts, dropping the oldest first', () => {
    act(() => {
      for (const n of [1, 2, 3, 4, 5]) messageBus.info(`m${n}`);
    });
    expect(shownTexts()).toEqual(['m2', 'm3', 'm4', 'm5']);
  });

  it('lets a replace message stand alone, from a call or from a replace bus', () => {
    const loginBus = createMessageBus('replace');
    act(() => {
      messageBus.success('a');
      messageBus.success('b');
      messageBus.warning('c', { strategy: 'replace' });
    });
    expect(shownTexts()).toEqual(['c']);
    act(() => {
      loginBus.error('d');
    });
    expect(shownTexts()).toEqual(['d']);
    // A replace bus call may still ask to stack.
    act(() => {
      loginBus.info('e', { strategy: 'stack' });
    });
    expect(shownTexts()).toEqual(['d', 'e']);
  });

  it('keeps a toast without a positive duration until its close button is pressed', () => {
    act(() => {
      messageBus.error('sticky', { duration: 0 });
      messageBus.info('short', { duration: 100 });
    });
    act(() => vi.advanceTimersByTime(60_000));
    expect(shownTexts()).toEqual(['sticky']);
    expect(screen.getByRole('alert')).toHaveTextContent('sticky');
    fireEvent.click(screen.getByRole('button', { name: '关闭消息' }));
    expect(shownTexts()).toEqual([]);
  });

  it('gives errors the alert role and other types the status role', () => {
    act(() => {
      messageBus.error('bad');
      messageBus.success('good');
    });
    expect(screen.getByRole('alert')).toHaveTextContent('bad');
    expect(screen.getByRole('status')).toHaveTextContent('good');
  });
});

describe('message ids', () => {
  it('counts up across buses and returns the id of each call', () => {
    const other = createMessageBus();
    const first = messageBus.info('x');
    const second = other.error('y');
    expect(second).toBe(first + 1);
  });
});
