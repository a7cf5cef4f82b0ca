import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { useState } from 'react';
import { createAdminQueryClient } from '@/app/query-client';
import type { RefundRateEntry } from './after-sales-types';
import { RefundRatesEditor } from './RefundRatesEditor';
import { rateEntryIds } from './refund-rates';

function Harness({ initial }: { initial: string[] }) {
  const [nextId] = useState(() => rateEntryIds(0));
  const [entries, setEntries] = useState<RefundRateEntry[]>(() =>
    initial.map((serviceProviderNo) => ({ id: nextId(), serviceProviderNo, percent: '100' })),
  );
  return (
    <QueryClientProvider client={createAdminQueryClient()}>
      <RefundRatesEditor
        orderNo=""
        amount="50.00"
        entries={entries}
        onChange={setEntries}
        onProvidersKnown={() => undefined}
        nextId={nextId}
      />
    </QueryClientProvider>
  );
}

describe('RefundRatesEditor', () => {
  it.each([
    [['D00001', 'D00002', 'D00003', 'D00004'], '25', '100'],
    [['D00001', 'D00002', 'D00003'], '33.33', '99.99'],
  ])('splits %j evenly, and the text mode shows the split', async (numbers, share, sum) => {
    const user = userEvent.setup();
    render(<Harness initial={numbers} />);
    await user.click(screen.getByRole('button', { name: '一键均分' }));
    expect(screen.getByLabelText('第 1 项冲正比例')).toHaveValue(share);
    expect(screen.getByText(`合计: ${sum}%`)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '全额(100%)' }));
    await user.click(screen.getByRole('button', { name: '文本模式' }));
    await user.click(screen.getByRole('button', { name: '一键均分' }));
    expect(screen.getByLabelText('打手冲正比例文本')).toHaveValue(
      numbers.map((n) => `${n}:${share}`).join('\n'),
    );
    await user.click(screen.getByRole('button', { name: '表单模式' }));
    expect(screen.getByLabelText(`第 ${numbers.length} 项冲正比例`)).toHaveValue(share);
  });

  it('marks a repeated or malformed number, and keeps the last entry', async () => {
    const user = userEvent.setup();
    render(<Harness initial={['D00001']} />);
    expect(screen.getByRole('button', { name: '删除该项' })).toBeDisabled();
    await user.click(screen.getByRole('button', { name: '添加打手冲正项' }));
    await user.type(screen.getByLabelText('第 2 项打手编号'), 'd00001');
    expect(screen.getByLabelText('第 2 项打手编号')).toHaveValue('D00001');
    expect(screen.getByText('存在重复的打手编号，请检查并去重。')).toBeInTheDocument();
    expect(screen.getByLabelText('第 1 项打手编号')).toHaveAttribute('aria-invalid', 'true');
    await user.clear(screen.getByLabelText('第 2 项打手编号'));
    await user.type(screen.getByLabelText('第 2 项打手编号'), 'D1234');
    expect(screen.queryByText('存在重复的打手编号，请检查并去重。')).toBeNull();
    expect(screen.getByLabelText('第 1 项打手编号')).not.toHaveAttribute('aria-invalid');
    expect(screen.getByLabelText('第 2 项打手编号')).toHaveAttribute('aria-invalid', 'true');
  });
});
