import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { checkHealth, fetchDashboardTodos } from './home-api';
import { visibleTodoCards } from './home-todo-cards';

let server: ScriptedServer;
let stop: () => void;
beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
});
afterEach(() => stop());

describe('home calls', () => {
  it('reads the to-do counts from the envelope', async () => {
    server.handle(() => json({ data: { todos: { pendingQuotes: 3 }, generatedAt: '2026-01-05T01:07:00Z' } }));
    await expect(fetchDashboardTodos()).resolves.toEqual({
      todos: { pendingQuotes: 3 },
      generatedAt: '2026-01-05T01:07:00Z',
    });
    expect(server.requests.map((request) => `${request.method} ${request.url.pathname}`)).toEqual([
      'GET /esports/v1/dashboard/todos',
    ]);
  });

  it('answers the health probe without authorization, and false instead of an error when down', async () => {
    let status = 200;
    server.handle(() => {
      if (status === 0) throw new TypeError('connection refused');
      return json(
        status === 200 ? { data: { status: 'ok' } } : { error: { code: 'DOWN', message: '服务暂时不可用' } },
        status,
      );
    });
    await expect(checkHealth()).resolves.toBe(true);
    status = 503;
    await expect(checkHealth()).resolves.toBe(false);
    status = 0;
    await expect(checkHealth()).resolves.toBe(false);
    expect(server.requests.map((request) => request.header('authorization') ?? null)).toEqual([
      null,
      null,
      null,
    ]);
  });

  it('still passes an abort on', async () => {
    server.handle(
      (request) =>
        new Promise((_resolve, reject) =>
          request.init.signal?.addEventListener('abort', () => reject(request.init.signal?.reason)),
        ),
    );
    const controller = new AbortController();
    const probe = checkHealth(controller.signal);
    controller.abort();
    await expect(probe).rejects.toMatchObject({ code: 'REQUEST_ABORTED' });
  });
});

describe('to-do cards', () => {
  it('shows the cards the reply names, in table order, empty counts as 0', () => {
    const cards = visibleTodoCards({ deadOutboxEvents: 2, pendingQuotes: null, progressRisks: 0 });
    expect(cards.map(({ card, count }) => [card.label, count])).toEqual([
      ['待报价', 0],
      ['进度风险', 0],
      ['投递失败事件', 2],
    ]);
  });
});
