import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import {
  json,
  startScriptedServer,
  type ScriptedServer,
  type SentRequest,
} from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { FundTransferCreateDialog } from './PaymentDialogs';

let server: ScriptedServer;
let stop: () => void;
let answer: (request: SentRequest) => Response;
let closed = false;

const providers = ['1', '2', '3'].map((n) => ({
  documentId: `p${n}`,
  displayName: `打手${n}`,
  serviceProviderNo: `D20000${n}`,
  availableForBooking: true,
}));

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  setPermissions(['*']);
  closed = false;
  server.handle((request) => {
    if (request.url.pathname.includes('dictionaries')) return json({ data: [] });
    if (request.url.pathname.endsWith('/service-providers/options'))
      return json({ data: providers, meta: { page: 1, pageSize: 100, pageCount: 1, total: 3 } });
    return answer(request);
  });
});
afterEach(() => {
  stop();
  resetPermissions();
});

const transfers = () =>
  server.requests.filter((r) => r.method === 'POST' && r.url.pathname.endsWith('/fund-transfers'));
const keyOf = (n: number) => transfers()[n]?.header('Idempotency-Key');

async function fill(user: ReturnType<typeof userEvent.setup>) {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <FundTransferCreateDialog onClose={() => (closed = true)} />
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
  const pick = async (label: string, option: string) => {
    await waitFor(() =>
      expect(screen.getByRole('combobox', { name: label })).not.toHaveAttribute('aria-disabled', 'true'),
    );
    await user.click(screen.getByRole('combobox', { name: label }));
    await user.click(await screen.findByRole('option', { name: new RegExp(option) }));
  };
  await pick('划出打手', 'D200001');
  await pick('收款打手', 'D200002');
  await user.type(screen.getByLabelText('划转金额（元）'), '1500');
  await user.type(screen.getByLabelText('划转原因'), '团队分成统一划转');
}

async function send(user: ReturnType<typeof userEvent.setup>, password: string) {
  const count = transfers().length;
  await user.type(screen.getByLabelText('支付密码'), password);
  await user.click(screen.getByRole('button', { name: '确认划转' }));
  await waitFor(() => expect(transfers().length).toBe(count + 1));
  // Cleared after every attempt, and never part of what identifies the transfer.
  await waitFor(() => expect(screen.getByLabelText('支付密码')).toHaveValue(''));
}

describe('FundTransferCreateDialog', () => {
  it('resends an unchanged transfer under its key until a definite refusal, whatever password is retyped', async () => {
    const user = userEvent.setup();
    answer = () => json({ error: { code: 'INTERNAL_ERROR', message: '服务暂时不可用' } }, 503);
    await fill(user);
    await send(user, '123456');
    await send(user, '654321');
    expect(keyOf(1)).toBe(keyOf(0));
    expect(JSON.parse(String(transfers()[1]?.body))).toMatchObject({
      amountMinor: '150000',
      paymentPassword: '654321',
    });

    answer = () => json({ error: { code: 'PAYMENT_PASSWORD_INVALID', message: '支付密码错误' } }, 400);
    await send(user, '111111');
    expect(keyOf(2)).toBe(keyOf(0));
    await send(user, '222222');
    expect(keyOf(3)).not.toBe(keyOf(2));

    // Any change of the transfer itself makes a new key.
    answer = () => json({ error: { code: 'INTERNAL_ERROR', message: '服务暂时不可用' } }, 503);
    await send(user, '222222');
    const held = keyOf(4);
    await user.type(screen.getByLabelText('划转金额（元）'), '.5');
    await send(user, '222222');
    expect(keyOf(5)).not.toBe(held);
    expect(closed).toBe(false);
  });
});
