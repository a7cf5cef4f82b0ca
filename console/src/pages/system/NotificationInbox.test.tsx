import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { syncServerClock } from '@/api/client';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider, businessSemanticsQueryKey } from '@/dictionaries';
import { messageBus } from '@/messages/message-bus';
import { permissionStore } from '@/permissions/permission-store';
import type { NotificationRow } from '@/realtime/notification-calls';
import { NotificationCenterPage } from './NotificationCenterPage';

let server: ScriptedServer;
let stop: () => void;
let rows: NotificationRow[];

function row(id: string, fields: Partial<NotificationRow>): NotificationRow {
  return {
    notificationId: id,
    documentId: id.split(':')[1] ?? id,
    kind: id.startsWith('ANNOUNCEMENT:') ? 'ANNOUNCEMENT' : 'PERSONAL',
    category: 'SYSTEM',
    eventType: 'test',
    title: `标题 ${id}`,
    summary: '摘要',
    resourceType: null,
    resourceLabel: null,
    resourceBusinessNo: null,
    resourceDocumentId: null,
    payload: {},
    priority: 'NORMAL',
    read: false,
    readAt: null,
    occurredAt: '2026-12-16T07:59:00.000Z',
    ...fields,
  };
}

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  rows = [
    row('PERSONAL:o1', {
      category: 'ORDER',
      resourceType: 'order',
      resourceLabel: '订单',
      resourceBusinessNo: 'QV1001',
      resourceDocumentId: 'QV1001',
    }),
    row('ANNOUNCEMENT:a1', { priority: 'HIGH' }),
  ];
  server.handle((request) => {
    const path = request.url.pathname;
    const date = { Date: 'Wed, 16 Dec 2026 08:00:00 GMT' };
    if (path.endsWith('/notifications')) {
      const unread = rows.filter((r) => !r.read).length;
      return json(
        {
          data: rows,
          meta: { page: 1, pageSize: 20, pageCount: 1, total: rows.length, unreadCount: unread },
        },
        200,
        date,
      );
    }
    if (path.endsWith('/read-all')) return json({ data: { updatedCount: 2 } }, 200, date);
    const id = decodeURIComponent(/notifications\/(.+)\/read$/.exec(path)?.[1] ?? '');
    rows = rows.map((r) =>
      r.notificationId === id ? { ...r, read: true, readAt: '2026-12-16T08:00:00Z' } : r,
    );
    return json({ data: rows.find((r) => r.notificationId === id) }, 200, date);
  });
});
afterEach(() => {
  stop();
  permissionStore.resetPermissions();
});

function Location() {
  return <p data-testid="location">{useLocation().pathname}</p>;
}

async function show(codes: string[]) {
  permissionStore.setPermissions(codes);
  const client = createAdminQueryClient();
  client.setQueryData(businessSemanticsQueryKey, []);
  await act(async () => {
    render(
      <QueryClientProvider client={client}>
        <BusinessSemanticsProvider>
          <MemoryRouter initialEntries={['/system-management/notifications']}>
            <Routes>
              <Route path="/system-management/notifications" element={<NotificationCenterPage />} />
              <Route path="*" element={<Location />} />
            </Routes>
          </MemoryRouter>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
  return userEvent.setup();
}

const posts = () => server.requests.filter((r) => r.method === 'POST');

describe('the inbox tab', () => {
  it('lists the inbox with its unread count and marks a row read', async () => {
    const user = await show(['notification-center.read']);
    const table = await screen.findByRole('table', { name: '我的通知' });
    expect(screen.getByRole('tab', { name: '我的通知（2）' })).toBeTruthy();
    expect(within(table).getByText('标题 ANNOUNCEMENT:a1')).toBeTruthy();
    expect(within(table).getByText('QV1001')).toBeTruthy();
    expect(within(table).getByText('无关联资源')).toBeTruthy();

    const markButtons = within(table).getAllByRole('button', { name: '标记通知已读' });
    await user.click(markButtons[1]!);
    await waitFor(() => expect(screen.getByRole('tab', { name: '我的通知（1）' })).toBeTruthy());
    expect(posts().map((r) => r.url.pathname)).toEqual([
      '/admin/notification-center/v1/notifications/ANNOUNCEMENT%3Aa1/read',
    ]);
    expect(within(table).getAllByRole('button', { name: '标记通知已读' })).toHaveLength(1);
  });

  it('opens an order notification and marks it read on the way', async () => {
    const user = await show(['notification-center.read']);
    await user.click(await screen.findByRole('button', { name: '打开关联订单' }));
    expect(screen.getByTestId('location').textContent).toBe('/order-operations/orders/QV1001');
    await waitFor(() =>
      expect(posts().map((r) => r.url.pathname)).toEqual([
        '/admin/notification-center/v1/notifications/PERSONAL%3Ao1/read',
      ]),
    );
  });

  it('marks all up to the moment the dialog opened, not the moment of confirming', async () => {
    const success = vi.spyOn(messageBus, 'success');
    const user = await show(['notification-center.read', 'notification-center.publish']);
    await user.click(await screen.findByRole('button', { name: '全部已读（2）' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('当前共有 2 条未读通知')).toBeTruthy();
    // The server's clock moves on an hour while the dialog is open.
    act(() => syncServerClock('Wed, 16 Dec 2026 09:00:00 GMT'));
    await user.click(within(dialog).getByRole('button', { name: '确认全部已读' }));
    await waitFor(() => expect(posts()).toHaveLength(1));
    const before = Date.parse((JSON.parse(String(posts()[0]!.body)) as { before: string }).before);
    expect(before).toBeGreaterThanOrEqual(Date.parse('2026-12-16T08:00:00Z'));
    expect(before).toBeLessThan(Date.parse('2026-12-16T08:30:00Z'));
    expect(posts()[0]!.header('Idempotency-Key')).toBeTruthy();
    await waitFor(() => expect(success).toHaveBeenCalledWith('已新增标记 2 条通知为已读'));
    success.mockRestore();
  });

  it('shows only the announcements to a publisher without the inbox permission', async () => {
    await show(['notification-center.publish']);
    expect(screen.queryByRole('tab', { name: /我的通知/ })).toBeNull();
    expect(screen.getByRole('tab', { name: '公告管理', selected: true })).toBeTruthy();
    expect(server.requests.some((r) => r.url.pathname.endsWith('/notifications'))).toBe(false);
  });
});
