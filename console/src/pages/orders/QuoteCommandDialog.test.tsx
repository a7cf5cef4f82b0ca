import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { messageBus } from '@/messages/message-bus';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import type { OrderRecord } from './order-types';
import { QuoteCommandDialog } from './QuoteCommandDialog';
import type { QuoteCommandKind } from './quote-model';

let server: ScriptedServer;
let stop: () => void;
let open = true;

const expiredOrder: OrderRecord = {
  documentId: 'o1',
  orderNo: 'QV10000001',
  title: '原神 深境螺旋满星',
  version: 9,
  status: 'PENDING_QUOTE',
  orderType: 'CUSTOM',
  quoteSummary: {
    documentId: 'quote-7',
    quoteNo: 'QV10000001-Q2',
    version: 2,
    status: 'EXPIRED',
    ownerAmountMinor: '36800',
  },
};

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  setPermissions(['*']);
  open = true;
  server.handle((request) => {
    const path = request.url.pathname;
    if (path.includes('dictionaries')) return json({ data: [] });
    if (request.method === 'GET' && path.endsWith('/esports/v1/orders')) {
      return json({ data: [expiredOrder], meta: { page: 1, pageSize: 100, pageCount: 1, total: 1 } });
    }
    if (request.method === 'GET') return json({ data: expiredOrder });
    return json({ data: { ...expiredOrder, status: 'PENDING_OWNER_CONFIRMATION', version: 10 } });
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  stop();
  resetPermissions();
});

async function show(kind: QuoteCommandKind, row?: OrderRecord) {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <QuoteCommandDialog kind={kind} row={row} onOpenChange={(next) => (open = next)} />
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
}

const commands = () => server.requests.filter((request) => request.method !== 'GET');

describe('QuoteCommandDialog', () => {
  it('restores by number only while the typed number is the loaded order', async () => {
    const user = userEvent.setup();
    await show('restore');
    const confirm = screen.getByRole('button', { name: '确认提交' });
    await user.type(screen.getByLabelText('订单编号'), 'qv10000001');
    await user.click(screen.getByRole('button', { name: '读取订单上下文' }));
    expect(await screen.findByText(/QV10000001 · 原神 深境螺旋满星/)).toBeInTheDocument();
    expect(screen.getByText('当前报价：QV10000001-Q2 · v2 · EXPIRED')).toBeInTheDocument();
    expect(screen.getByLabelText('订单业务版本')).toHaveValue(9);
    await user.type(screen.getByLabelText('操作原因'), '老板同意按原价继续');
    expect(confirm).toBeEnabled();

    // Another number unties the context: nothing may be sent for it.
    await user.type(screen.getByLabelText('订单编号'), '2');
    expect(screen.queryByText(/原神 深境螺旋满星/)).not.toBeInTheDocument();
    expect(confirm).toBeDisabled();

    await user.clear(screen.getByLabelText('订单编号'));
    await user.type(screen.getByLabelText('订单编号'), 'QV10000001');
    await user.click(screen.getByRole('button', { name: '读取订单上下文' }));
    await waitFor(() => expect(confirm).toBeEnabled());
    await user.click(confirm);
    await waitFor(() => expect(open).toBe(false));
    const [sent] = commands();
    expect(sent?.url.pathname).toBe('/esports/v1/orders/o1/quotes/quote-7/restore');
    expect(JSON.parse(String(sent?.body))).toEqual({ expectedVersion: 9, reason: '老板同意按原价继续' });
  });

  it('prices a row in exact cents and refuses three decimals without sending', async () => {
    const user = userEvent.setup();
    const refused = vi.spyOn(messageBus, 'error').mockReturnValue(0);
    await show('submit', expiredOrder);
    await user.type(screen.getByLabelText('报价金额（元）'), '12.345');
    await user.type(screen.getByLabelText('报价说明'), '按赛季任务数量报价');
    await user.click(screen.getByRole('button', { name: '确认提交' }));
    expect(refused).toHaveBeenCalledWith('请输入 0 或正数、最多两位小数的报价金额');
    expect(commands()).toHaveLength(0);

    await user.clear(screen.getByLabelText('报价金额（元）'));
    await user.type(screen.getByLabelText('报价金额（元）'), '12.5');
    await user.click(screen.getByRole('button', { name: '确认提交' }));
    await waitFor(() => expect(open).toBe(false));
    expect(JSON.parse(String(commands()[0]?.body))).toEqual({
      ownerAmountMinor: '1250',
      estimatedDurationMinutes: 60,
      costDeductionRateBps: 0,
      description: '按赛季任务数量报价',
      expectedVersion: 9,
    });
  });
});
