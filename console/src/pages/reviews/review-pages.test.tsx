import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import {
  json,
  startScriptedServer,
  type ScriptedServer,
  type SentRequest,
} from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { messageBus } from '@/messages/message-bus';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { ReviewAppealsPage } from './ReviewAppealsPage';
import { ReviewListPage } from './ReviewListPage';
import type { ReviewAppealRecord, ReviewRecord } from './review-types';

let server: ScriptedServer;
let stop: () => void;
let answer: (request: SentRequest) => Response | undefined;
let toasts: { kind: string; text: string }[];

const page = (items: unknown[]) =>
  json({ data: items, meta: { page: 1, pageSize: 20, pageCount: 1, total: items.length } });
const failure = (code: string, message: string, status = 409) => json({ error: { code, message } }, status);

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  setPermissions(['*']);
  toasts = [];
  for (const kind of ['success', 'error', 'warning'] as const)
    vi.spyOn(messageBus, kind).mockImplementation((content) => {
      toasts.push({ kind, text: String(content) });
      return 0;
    });
  server.handle((request) => {
    if (request.url.pathname.includes('dictionaries')) return json({ data: [] });
    return answer(request) ?? failure('NOT_SCRIPTED', '未编排', 500);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  stop();
  resetPermissions();
});

async function show(node: ReactNode) {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <MemoryRouter>{node}</MemoryRouter>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
}

const sent = (method: string, suffix: string) =>
  server.requests.filter((r) => r.method === method && r.url.pathname.endsWith(suffix));
const bodyOf = (request: SentRequest | undefined) =>
  JSON.parse(String(request!.body)) as Record<string, unknown>;

const review = (patch: Partial<ReviewRecord>): ReviewRecord => ({
  documentId: 'rv-1',
  version: 2,
  orderId: 'or-1',
  orderNo: 'QV10000001',
  serviceProvider: { displayName: '阿狸', serviceProviderNo: 'D10001' },
  owner: { nickname: '小明', ownerNo: 'V10001' },
  isAnonymous: false,
  rating: 4,
  content: '打得很好',
  status: 'VISIBLE',
  submittedAt: '2026-03-01T02:00:00.000Z',
  ...patch,
});

describe('ReviewListPage', () => {
  it('repeats the key of an unchanged hide and makes a new one for a new reason', async () => {
    let visibility = 0;
    answer = (request) => {
      if (request.url.pathname.endsWith('/reviews')) return page([review({})]);
      if (request.url.pathname.endsWith('/visibility')) {
        visibility += 1;
        return visibility < 3
          ? failure('INTERNAL_ERROR', '服务暂时不可用', 500)
          : json({ data: review({ status: 'HIDDEN' }) });
      }
      return undefined;
    };
    const user = userEvent.setup();
    await show(<ReviewListPage />);
    await user.click(await screen.findByRole('button', { name: '隐藏评价' }));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByLabelText('处理原因'), '评价含联系方式');
    const confirm = within(dialog).getByRole('button', { name: '确认隐藏评价' });
    await user.click(confirm);
    await waitFor(() => expect(sent('POST', '/visibility')).toHaveLength(1));
    await waitFor(() => expect(confirm).toBeEnabled());
    await user.click(confirm);
    await waitFor(() => expect(sent('POST', '/visibility')).toHaveLength(2));
    await waitFor(() => expect(confirm).toBeEnabled());
    await user.type(within(dialog).getByLabelText('处理原因'), '，已核实');
    await user.click(confirm);
    await waitFor(() => expect(sent('POST', '/visibility')).toHaveLength(3));

    const [first, second, third] = sent('POST', '/visibility').map((r) => r.header('Idempotency-Key'));
    expect(first).toBeTruthy();
    expect(second).toBe(first);
    expect(third).not.toBe(first);
    expect(bodyOf(sent('POST', '/visibility')[2])).toEqual({
      reason: '评价含联系方式，已核实',
      status: 'HIDDEN',
      expectedVersion: 2,
    });
    await waitFor(() => expect(toasts).toContainEqual({ kind: 'success', text: '评价已隐藏' }));
    expect(toasts.filter((t) => t.kind === 'error')).toHaveLength(2);
  });

  it('closes on a version conflict, warns and reads the list again', async () => {
    answer = (request) => {
      if (request.url.pathname.endsWith('/reviews')) return page([review({ status: 'HIDDEN' })]);
      if (request.url.pathname.endsWith('/deletion')) return failure('ORDER_VERSION_CONFLICT', '版本冲突');
      return undefined;
    };
    const user = userEvent.setup();
    await show(<ReviewListPage />);
    await user.click(await screen.findByRole('button', { name: '软删除评价' }));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByLabelText('处理原因'), '刷单评价永久留档');
    await user.click(within(dialog).getByRole('button', { name: '确认软删除评价' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(toasts).toContainEqual({ kind: 'warning', text: '评价版本已变化，列表已刷新，请重新确认' });
    expect(bodyOf(sent('POST', '/deletion')[0])).toEqual({ reason: '刷单评价永久留档', expectedVersion: 2 });
    await waitFor(() => expect(sent('GET', '/reviews')).toHaveLength(2));
  });

  it('offers nothing on a soft-deleted review and sends the chosen star count', async () => {
    answer = (request) =>
      request.url.pathname.endsWith('/reviews') ? page([review({ status: 'DELETED' })]) : undefined;
    const user = userEvent.setup();
    await show(<ReviewListPage />);
    const table = await screen.findByRole('table', { name: '评价列表' });
    await within(table).findByText('打得很好');
    for (const name of ['隐藏评价', '恢复评价', '软删除评价'])
      expect(within(table).queryByRole('button', { name })).not.toBeInTheDocument();

    await user.click(screen.getByRole('combobox', { name: '星级' }));
    await user.click(await screen.findByRole('option', { name: '3 星' }));
    await user.click(screen.getByRole('button', { name: '查询' }));
    await waitFor(() => expect(sent('GET', '/reviews').at(-1)!.url.searchParams.get('rating')).toBe('3'));
  });

  it('cannot reset the window of an order that has a review', async () => {
    const order = {
      documentId: 'or-7',
      orderNo: 'QV10000007',
      title: '王者荣耀上分',
      version: 5,
      status: 'COMPLETED',
      review: { id: 'rv-7', rating: 5, status: 'VISIBLE' },
    };
    answer = (request) => {
      const path = request.url.pathname;
      if (path.endsWith('/reviews')) return page([]);
      if (path.endsWith('/orders')) return page([order]);
      if (path.endsWith('/orders/or-7')) return json({ data: order });
      return undefined;
    };
    const user = userEvent.setup();
    await show(<ReviewListPage />);
    await user.click(await screen.findByRole('button', { name: '重置评价期限' }));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByLabelText('订单编号'), 'qv10000007{Enter}');
    expect(await within(dialog).findByText('已有评价')).toBeInTheDocument();
    expect(
      within(dialog).getByText('当前订单不符合“已完成/部分退款且尚未评价”的重置条件。'),
    ).toBeInTheDocument();
    expect(within(dialog).getByLabelText('重置原因')).toBeDisabled();
    expect(within(dialog).getByRole('button', { name: '确认重置' })).toBeDisabled();
    expect(sent('POST', '/review-window/reset')).toHaveLength(0);
  });
});

describe('ReviewAppealsPage', () => {
  const appeal: ReviewAppealRecord = {
    documentId: 'ap-1',
    appealNo: 'RA100001',
    version: 1,
    status: 'PENDING',
    expectedAction: 'MODIFY_RATING',
    reason: '老板误选星级',
    originalRatingSnapshot: 2,
    originalContentSnapshot: '很差',
    suggestedRating: 4,
    submittedAt: '2026-03-01T02:00:00.000Z',
    review: { documentId: 'rv-1', order: { documentId: 'or-1', orderNo: 'QV10000001' } },
    serviceProvider: { displayName: '阿狸', serviceProviderNo: 'D10001' },
  };

  it('keeps a rating of 0 or 6 from being submitted, and a deletion sends neither rating nor text', async () => {
    answer = (request) => {
      if (request.url.pathname.endsWith('/review-appeals')) return page([appeal]);
      if (request.url.pathname.endsWith('/decision')) return json({ data: { ...appeal, status: 'UPHELD' } });
      return undefined;
    };
    const user = userEvent.setup();
    await show(<ReviewAppealsPage />);
    await user.click(await screen.findByRole('button', { name: '处理评价申诉' }));
    const dialog = await screen.findByRole('dialog');
    await user.click(within(dialog).getByRole('combobox', { name: '处理结论' }));
    await user.click(await screen.findByRole('option', { name: 'UPHOLD' }));
    await user.type(within(dialog).getByLabelText('裁决原因'), '聊天记录证实误选');
    const submit = within(dialog).getByRole('button', { name: '提交裁决' });
    const rating = within(dialog).getByLabelText('处理后星级');
    for (const bad of ['0', '6']) {
      await user.clear(rating);
      await user.type(rating, bad);
      expect(submit).toBeDisabled();
    }
    await user.clear(rating);
    await user.type(rating, '5');
    expect(submit).toBeEnabled();

    await user.click(within(dialog).getByRole('combobox', { name: '实际处理动作' }));
    await user.click(await screen.findByRole('option', { name: 'DELETE' }));
    expect(within(dialog).queryByLabelText('处理后星级')).not.toBeInTheDocument();
    await user.click(submit);
    await waitFor(() => expect(sent('POST', '/decision')).toHaveLength(1));
    expect(bodyOf(sent('POST', '/decision')[0])).toEqual({
      decision: 'UPHOLD',
      reason: '聊天记录证实误选',
      expectedVersion: 1,
      appliedAction: 'DELETE',
    });
    await waitFor(() => expect(toasts).toContainEqual({ kind: 'success', text: '申诉已判定成立并执行处理' }));
  });
});
