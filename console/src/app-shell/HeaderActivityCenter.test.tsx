import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { businessSemanticsQueryKey } from '@/dictionaries/dictionary-api';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { AdminRealtimeProvider } from '@/realtime/provider';
import { notification } from '@/realtime/testing/frames';
import { HeaderActivityCenter } from './HeaderActivityCenter';

const calls = vi.hoisted(() => ({
  pending: 0,
  rows: [] as Record<string, unknown>[],
  unread: 0,
  marked: [] as string[],
}));
vi.mock('@/realtime/communication-calls', async (original) => ({
  ...(await original<typeof import('@/realtime/communication-calls')>()),
  fetchCommunicationCapabilities: async () => ({ mode: 'ACTIVE' }),
  fetchQueueSummary: async () => ({ unassignedSupportCount: calls.pending }),
}));
vi.mock('@/realtime/notification-calls', async (original) => ({
  ...(await original<typeof import('@/realtime/notification-calls')>()),
  listNotifications: async () => ({
    items: calls.rows,
    unreadCount: calls.unread,
    page: 1,
    pageSize: 10,
    pageCount: 1,
    total: calls.rows.length,
    requestId: '',
  }),
  markNotificationRead: async (id: string) => void calls.marked.push(id),
  markAllNotificationsRead: async () => ({ updatedCount: 0 }),
}));

function Where() {
  return <output aria-label="where">{useLocation().pathname}</output>;
}

async function mount(permissions: string[]) {
  setPermissions(permissions);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
  client.setQueryData(businessSemanticsQueryKey, [
    { code: 'NOTIFICATION_CATEGORY', items: [{ value: 'ORDER', label: '订单', selectable: true }] },
  ]);
  await act(async () => {
    render(
      <QueryClientProvider client={client}>
        <BusinessSemanticsProvider>
          <AdminRealtimeProvider windowLabel={null}>
            <MemoryRouter initialEntries={['/home']}>
              <Routes>
                <Route
                  path="*"
                  element={
                    <>
                      <HeaderActivityCenter />
                      <Where />
                    </>
                  }
                />
              </Routes>
            </MemoryRouter>
          </AdminRealtimeProvider>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
}

beforeEach(() => {
  calls.pending = 0;
  calls.rows = [];
  calls.unread = 0;
  calls.marked = [];
});
afterEach(() => resetPermissions());

describe('HeaderActivityCenter', () => {
  it('shows only the bell without the communication permission', async () => {
    calls.unread = 3;
    await mount(['notification-center.read']);
    expect(await screen.findByRole('button', { name: '通知，3 条未读' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /打开订单与客服沟通/ })).toBeNull();
    expect(screen.queryByRole('button', { name: '实时通道未启用' })).toBeNull();
  });

  it('renders nothing without either permission', async () => {
    await mount(['order.read']);
    expect(screen.queryByRole('group', { name: '实时活动中心' })).toBeNull();
  });

  it('caps the pending badge at 99+ and names the full count', async () => {
    calls.pending = 100;
    await mount(['communication-center.read']);
    const button = await screen.findByRole('button', { name: '打开订单与客服沟通，100 条待处理' });
    expect(button).toHaveTextContent('99+');
    expect(screen.getByRole('button', { name: '实时通道未启用' })).toBeInTheDocument();
  });

  it('opens an order notification and marks it read; an announcement is only marked read', async () => {
    calls.unread = 2;
    calls.rows = [
      notification({ notificationId: 'PERSONAL:o-1', title: '订单已派单' }),
      notification({
        notificationId: 'ANNOUNCEMENT:a-1',
        kind: 'ANNOUNCEMENT',
        category: 'SYSTEM',
        title: '系统公告',
        resourceType: null,
        resourceDocumentId: null,
      }),
    ];
    await mount(['notification-center.read']);
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: '通知，2 条未读' }));
    const list = await screen.findByRole('dialog', { name: '通知列表' });
    await user.click(within(list).getByText('系统公告'));
    expect(calls.marked).toEqual(['ANNOUNCEMENT:a-1']);
    expect(screen.getByRole('status', { name: 'where' })).toHaveTextContent('/home');
    await user.click(within(list).getByText('订单已派单'));
    expect(calls.marked).toEqual(['ANNOUNCEMENT:a-1', 'PERSONAL:o-1']);
    expect(screen.getByRole('status', { name: 'where' })).toHaveTextContent(
      '/order-operations/orders/order-1',
    );
    expect(screen.queryByRole('dialog', { name: '通知列表' })).toBeNull();
  });
});
