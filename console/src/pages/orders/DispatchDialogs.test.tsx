import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { MemoryRouter } from 'react-router';
import {
  json,
  startScriptedServer,
  type ScriptedServer,
  type SentRequest,
} from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { deferred } from '@/lib/testing/deferred';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { DispatchDialogHost, orderDetailKey } from './DispatchDialogs';
import type { DispatchActionId } from './dispatch-model';
import type { OrderRecord } from './order-types';

let server: ScriptedServer;
let stop: () => void;
let detail: () => OrderRecord;
let command: (request: SentRequest) => Response | Promise<Response>;
let open = true;

const provider = (id: string) => ({
  documentId: id,
  displayName: `打手${id}`,
  serviceProviderNo: `D2000${id}`,
});

function runningOrder(helperRate = 3000): OrderRecord {
  return {
    documentId: 'o1',
    orderNo: 'QV10000001',
    title: '王者荣耀 上分',
    version: 4,
    status: 'IN_PROGRESS',
    progressPercent: 40,
    availableActions: ['VIEW', 'UPDATE_COLLABORATION_SHARES', 'CORRECT_PROGRESS'],
    assignedServiceProvider: provider('1'),
    serviceProviderParticipants: [
      { serviceProvider: provider('1'), status: 'ACTIVE', isLead: true, participationType: 'INITIAL' },
      { serviceProvider: provider('2'), status: 'ACTIVE', isLead: false, participationType: 'COLLABORATOR' },
    ],
    settlementPreview: {
      allocations: [
        { serviceProvider: provider('1'), collaborationRateBps: 10_000 - helperRate },
        { serviceProvider: provider('2'), collaborationRateBps: helperRate },
      ],
    },
  };
}

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  setPermissions(['*']);
  detail = () => runningOrder();
  open = true;
  server.handle((request) => {
    if (request.url.pathname.includes('dictionaries')) return json({ data: [] });
    if (request.method === 'GET') return json({ data: detail() });
    return command(request);
  });
});
afterEach(() => {
  stop();
  resetPermissions();
});

async function show(action: DispatchActionId): Promise<QueryClient> {
  const client = createAdminQueryClient();
  await act(async () => {
    render(
      <QueryClientProvider client={client}>
        <BusinessSemanticsProvider>
          <MemoryRouter>
            <DispatchDialogHost
              order={runningOrder()}
              defaultAction={action}
              onOpenChange={(next) => (open = next)}
            />
          </MemoryRouter>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
  return client;
}

const commands = () => server.requests.filter((request) => request.method !== 'GET');
const detailReads = () =>
  server.requests.filter((r) => r.method === 'GET' && r.url.pathname.endsWith('/orders/o1')).length;

async function fillProgress(user: ReturnType<typeof userEvent.setup>) {
  const percent = await screen.findByLabelText('变更后进度');
  await user.clear(percent);
  await user.type(percent, '55');
  await user.type(screen.getByLabelText('进度说明'), '完成三局排位');
  await user.type(screen.getByLabelText('操作原因'), '打手误报进度需纠正');
}

describe('dispatch dialogs', () => {
  it('keep the input after a 409, refetch the detail and send the retry under a new key', async () => {
    const user = userEvent.setup();
    command = () =>
      json({ error: { code: 'ORDER_VERSION_CONFLICT', message: '订单已被他人修改，请刷新后重试' } }, 409);
    await show('correct-progress');
    await fillProgress(user);
    const reads = detailReads();
    await user.click(screen.getByRole('button', { name: '确认纠正订单进度' }));
    await waitFor(() => expect(detailReads()).toBeGreaterThan(reads));
    expect(screen.getByLabelText('变更后进度')).toHaveValue(55);
    expect(screen.getByLabelText('操作原因')).toHaveValue('打手误报进度需纠正');
    expect(open).toBe(true);

    command = () => json({ data: runningOrder() });
    await user.click(screen.getByRole('button', { name: '确认纠正订单进度' }));
    await waitFor(() => expect(open).toBe(false));
    const [first, second] = commands();
    expect(first?.header('Idempotency-Key')).toBeTruthy();
    expect(second?.header('Idempotency-Key')).not.toBe(first?.header('Idempotency-Key'));
    expect(JSON.parse(String(second?.body))).toMatchObject({
      percent: 55,
      description: '完成三局排位',
      expectedVersion: 4,
    });
  });

  it('refuses an emptied progress field instead of sending 0', async () => {
    const user = userEvent.setup();
    await show('correct-progress');
    await fillProgress(user);
    await user.clear(screen.getByLabelText('变更后进度'));
    expect(screen.getByRole('alert')).toHaveTextContent('进度必须为 0～100 的整数');
    expect(screen.getByRole('button', { name: '确认纠正订单进度' })).toBeDisabled();
  });

  it('keeps share edits over an equal refetch and rebuilds the plan when the allocations change', async () => {
    const user = userEvent.setup();
    const client = await show('shares');
    const helper = await screen.findByLabelText('打手2 分成比例');
    await user.clear(helper);
    await user.type(helper, '45');
    await user.tab();
    await waitFor(() => expect(screen.getByText('合计 115.00%')).toBeInTheDocument());

    await act(async () => {
      await client.refetchQueries({ queryKey: orderDetailKey('o1') });
    });
    expect(screen.getByLabelText('打手2 分成比例')).toHaveValue(45);

    detail = () => runningOrder(2000);
    await act(async () => {
      await client.refetchQueries({ queryKey: orderDetailKey('o1') });
    });
    await waitFor(() => expect(screen.getByLabelText('打手2 分成比例')).toHaveValue(20));
    expect(screen.getByText('合计 100.00%')).toBeInTheDocument();
  });

  it('cannot be dismissed while its submission runs', async () => {
    const user = userEvent.setup();
    const reply = deferred<Response>();
    command = () => reply.promise;
    await show('correct-progress');
    await fillProgress(user);
    await user.click(screen.getByRole('button', { name: '确认纠正订单进度' }));
    await waitFor(() => expect(commands()).toHaveLength(1));
    await user.keyboard('{Escape}');
    await user.click(screen.getByRole('button', { name: 'Close' }));
    expect(open).toBe(true);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await act(async () => reply.resolve(json({ data: runningOrder() })));
    await waitFor(() => expect(open).toBe(false));
  });
});
