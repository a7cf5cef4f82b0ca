import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import { BusinessSemanticsProvider } from './business-semantics';
import { DictionaryBadge } from './DictionaryBadge';
import { DictionarySelect } from './DictionarySelect';
import { businessSemanticsQueryKey, type BusinessSemanticsDictionary } from './dictionary-api';

const orderStatus: BusinessSemanticsDictionary = {
  code: 'ORDER_STATUS',
  items: [
    { value: 'PAID', label: '已支付', color: '#2F9E44', selectable: true },
    { value: 'DRAFT', label: '草稿', selectable: true },
    { value: 'STYLED', label: '样式注入', color: 'red;background:url(x)', selectable: false },
    { value: 'LEGACY', label: '旧状态', selectable: false },
  ],
};

function withDictionaries(children: ReactNode) {
  const client = new QueryClient();
  client.setQueryData(businessSemanticsQueryKey, [orderStatus]);
  return (
    <QueryClientProvider client={client}>
      <BusinessSemanticsProvider>{children}</BusinessSemanticsProvider>
    </QueryClientProvider>
  );
}

describe('DictionaryBadge', () => {
  it('tints by the item colour, lets the caller style win, and keeps the default look without a colour', () => {
    render(
      withDictionaries(
        <>
          <DictionaryBadge code="ORDER_STATUS" value="PAID" data-testid="paid" />
          <DictionaryBadge code="ORDER_STATUS" value="PAID" style={{ color: 'red' }} data-testid="styled" />
          <DictionaryBadge code="ORDER_STATUS" value="DRAFT" data-testid="draft" />
          <DictionaryBadge code="ORDER_STATUS" value="STYLED" data-testid="not-a-colour" />
        </>,
      ),
    );
    const paid = screen.getByTestId('paid');
    expect(paid).toHaveTextContent('已支付');
    expect(paid.getAttribute('style')).toContain('color-mix(in srgb, rgb(47, 158, 68) 12%, transparent)');
    expect(paid.getAttribute('style')).toContain('color-mix(in srgb, rgb(47, 158, 68) 35%, transparent)');
    expect(screen.getByTestId('styled').style.color).toBe('red');
    expect(screen.getByTestId('draft')).not.toHaveAttribute('style');
    // Only "#RRGGBB" reaches a style.
    expect(screen.getByTestId('not-a-colour')).not.toHaveAttribute('style');
  });
});

describe('DictionarySelect', () => {
  it('offers the prepended options, then the selectable items', async () => {
    const user = userEvent.setup();
    render(
      withDictionaries(
        <DictionarySelect
          code="order_status"
          aria-label="订单状态"
          prependOptions={[{ value: '', label: '全部状态' }]}
        />,
      ),
    );
    await user.click(screen.getByRole('combobox', { name: '订单状态' }));
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual([
      '全部状态',
      '已支付',
      '草稿',
    ]);
  });

  it('marks given values without a selectable item as disabled', async () => {
    const user = userEvent.setup();
    render(
      withDictionaries(
        <DictionarySelect code="ORDER_STATUS" aria-label="订单状态" values={['LEGACY', 'PAID']} />,
      ),
    );
    await user.click(screen.getByRole('combobox', { name: '订单状态' }));
    expect(screen.getByRole('option', { name: '旧状态' })).toHaveAttribute('aria-disabled', 'true');
    expect(screen.getByRole('option', { name: '已支付' })).not.toHaveAttribute('aria-disabled', 'true');
  });
});
