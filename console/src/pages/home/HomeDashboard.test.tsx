import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { HEALTH_PROBE_INTERVAL_MS, HomeDashboard } from './HomeDashboard';

let server: ScriptedServer;
let stop: () => void;
let todosReply: () => Response;
let healthReply: () => Response;

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  healthReply = () => json({ data: { status: 'ok' } });
  server.handle((request) => (request.url.pathname === '/_health' ? healthReply() : todosReply()));
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

const healthProbes = () => server.requests.filter((request) => request.url.pathname === '/_health').length;

async function show() {
  const client = createAdminQueryClient();
  await act(async () => {
    render(
      <QueryClientProvider client={client}>
        <HomeDashboard />
      </QueryClientProvider>,
    );
  });
}

describe('home dashboard', () => {
  it('shows the cards the server returns, in order, with health and the count time', async () => {
    todosReply = () =>
      json({
        data: {
          todos: { activeAfterSales: 4, pendingQuotes: 12, pendingDispatch: null },
          generatedAt: '2026-01-05T09:07:00',
        },
      });
    await show();
    const list = await screen.findByRole('list', { name: '运营待办' });
    const cards = within(list).getAllByRole('link');
    expect(cards.map((card) => [card.getAttribute('href'), card.textContent])).toEqual([
      ['#/order-operations/quotes', '12待报价等待首次报价或重新报价'],
      ['#/order-operations/orders/views/pending', '0待派单尚未确定接单打手'],
      ['#/order-operations/after-sales', '4进行中售后调查、退款方案或审核待处理'],
    ]);
    expect(await screen.findByText('Strapi 进程 在线')).toBeInTheDocument();
    expect(screen.getByText('统计时间：2026/01/05 09:07')).toBeInTheDocument();
    expect(screen.getByRole('region', { name: '首页内容区域' })).toBeInTheDocument();
  });

  it('offers a retry after a failed read and shows the server as unreachable', async () => {
    let fail = true;
    todosReply = () =>
      fail
        ? json({ error: { code: 'FORBIDDEN', message: '当前账号没有操作权限' } }, 403)
        : json({ data: { todos: { deadOutboxEvents: 1 } } });
    healthReply = () => json({ error: { code: 'DOWN', message: 'down' } }, 503);
    await show();
    const retry = await screen.findByRole('button', { name: '待办读取失败，点击重试' });
    expect(await screen.findByText('Strapi 进程 不可达')).toBeInTheDocument();

    fail = false;
    await userEvent.click(retry);
    const card = await screen.findByRole('link', { name: /投递失败事件/ });
    expect(card).toHaveAttribute('href', '#/system-management/operations');
    expect(screen.queryByText(/统计时间/)).not.toBeInTheDocument();
  });

  it('probes the server every 30 s while the page is shown', async () => {
    vi.useFakeTimers();
    todosReply = () => json({ data: { todos: {} } });
    await show();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(healthProbes()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(HEALTH_PROBE_INTERVAL_MS - 1));
    expect(healthProbes()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(healthProbes()).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(HEALTH_PROBE_INTERVAL_MS));
    expect(healthProbes()).toBe(3);
  });

  it('probes again at once when the to-dos fail and when they recover', async () => {
    let gone = false;
    todosReply = () => (gone ? json({ error: { code: 'DOWN' } }, 403) : json({ data: { todos: {} } }));
    healthReply = () => (gone ? json({ error: { code: 'DOWN' } }, 503) : json({ data: { status: 'ok' } }));
    await show();
    expect(await screen.findByText('Strapi 进程 在线')).toBeInTheDocument();
    expect(healthProbes()).toBe(1);

    gone = true;
    await userEvent.click(screen.getByRole('button', { name: '刷新运营待办' }));
    const retry = await screen.findByRole('button', { name: '待办读取失败，点击重试' });
    expect(await screen.findByText('Strapi 进程 不可达')).toBeInTheDocument();
    expect(healthProbes()).toBe(2);

    gone = false;
    await userEvent.click(retry);
    expect(await screen.findByText('Strapi 进程 在线')).toBeInTheDocument();
    expect(healthProbes()).toBe(3);
  });
});
