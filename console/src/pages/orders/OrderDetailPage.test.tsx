import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useEffect } from 'react';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes, useNavigate } from 'react-router';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { deferred } from '@/lib/testing/deferred';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { BusinessFileEvidenceList } from './BusinessFileEvidenceList';
import { configureFileAccessLinks } from './file-access-link';
import type { BusinessFile } from './order-detail-model';
import { OrderDetailPage } from './OrderDetailPage';
import { clearSession, getCurrentUser, setSession, type AdminUser } from '@/session/session-store';

let server: ScriptedServer;
let stop: () => void;
let orders: Record<string, Record<string, unknown>>;

const provider = { documentId: 'p1', displayName: '阿杰', serviceProviderNo: 'D200001' };

function order(id: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    documentId: id,
    orderNo: `QV${id}`,
    title: `订单 ${id}`,
    version: 3,
    status: 'IN_PROGRESS',
    availableActions: [],
    serviceValues: [
      {
        documentId: `${id}-v`,
        label: '联系手机',
        fieldKey: 'contactPhone',
        fieldType: 'TEXT',
        sensitive: true,
        canReveal: true,
        maskedValue: '138****78',
        files: [],
      },
    ],
    ...extra,
  };
}

let goTo: (path: string) => void = () => undefined;
function Navigator() {
  const navigate = useNavigate();
  useEffect(() => {
    goTo = (path) => void navigate(path);
  }, [navigate]);
  return null;
}

async function showPage(orderId: string) {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <MemoryRouter initialEntries={[`/order-operations/orders/${orderId}`]}>
            <Navigator />
            <Routes>
              <Route path="/order-operations/orders/:orderId" element={<OrderDetailPage />} />
            </Routes>
          </MemoryRouter>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
}

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  setPermissions(['*']);
  orders = { o1: order('o1'), o2: order('o2') };
  server.handle((request) => {
    const path = request.url.pathname;
    if (path.includes('dictionaries'))
      return json({
        data: {
          dictionaries: [
            {
              code: 'SERVICE_PROVIDER_PARTICIPATION_STATUS',
              items: [{ value: 'REPLACED', label: '已退出', selectable: true }],
            },
          ],
        },
      });
    if (path.endsWith('/reveal')) return json({ data: { value: `13800001234-${path.split('/')[4]}` } });
    const id = path.split('/').pop() ?? '';
    return json({ data: orders[id] });
  });
});
afterEach(() => {
  clearSession();
  stop();
  resetPermissions();
});

describe('OrderDetailPage', () => {
  it.each([
    {
      name: 'with an assigned provider',
      extra: {
        assignedServiceProvider: provider,
        serviceProviderParticipants: [{ serviceProvider: provider, isLead: false, status: 'REPLACED' }],
      },
      // The participant's status by its label.
      shown: ['承接打手', '履约进度', /^已退出/],
      hidden: ['当前状态', '打手分派', /REPLACED/],
    },
    {
      name: 'without one',
      extra: {},
      shown: ['当前状态', '打手分派', '尚未分派打手'],
      hidden: ['承接打手', '履约进度'],
    },
  ])('shows the cards $name', async ({ extra, shown, hidden }) => {
    orders.o1 = order('o1', extra);
    await showPage('o1');
    await screen.findByText('QVo1');
    for (const title of shown) expect(await screen.findByText(title)).toBeTruthy();
    for (const title of hidden) expect(screen.queryByText(title)).toBeNull();
  });

  it('forgets a revealed value on "关闭并清除" and when the order changes', async () => {
    const user = userEvent.setup();
    await showPage('o1');
    await user.click(await screen.findByRole('button', { name: '查看敏感信息' }));
    const confirm = screen.getByRole('button', { name: '确认查看' });
    expect(confirm.hasAttribute('disabled') || confirm.getAttribute('aria-disabled') === 'true').toBe(true);
    await user.type(screen.getByLabelText('查看用途（必填）'), '核对联系人');
    await user.click(screen.getByRole('button', { name: '确认查看' }));
    expect(await screen.findByText('13800001234-o1')).toBeTruthy();
    const sent = server.requests.find((r) => r.url.pathname.endsWith('/reveal'));
    expect(typeof sent?.body === 'string' ? JSON.parse(sent.body) : null).toEqual({ reason: '核对联系人', expectedVersion: 3 });

    await user.click(screen.getByRole('button', { name: '关闭并清除' }));
    await waitFor(() => expect(screen.queryByText('13800001234-o1')).toBeNull());
    await user.click(screen.getByRole('button', { name: '查看敏感信息' }));
    expect((screen.getByLabelText('查看用途（必填）') as HTMLTextAreaElement).value).toBe('');
    await user.type(screen.getByLabelText('查看用途（必填）'), '再次核对');
    await user.click(screen.getByRole('button', { name: '确认查看' }));
    expect(await screen.findByText('13800001234-o1')).toBeTruthy();

    await act(async () => goTo('/order-operations/orders/o2'));
    await screen.findByText('QVo2');
    expect(screen.queryByText('13800001234-o1')).toBeNull();
    expect(screen.queryByText('查看敏感资料')).toBeNull();
  });
});

describe('BusinessFileEvidenceList', () => {
  const image = (id: string): BusinessFile => ({
    documentId: id,
    fileNo: `BF${id}`,
    mediaType: 'IMAGE',
    mimeType: 'image/png',
    sizeBytes: '10',
  });
  const client = createAdminQueryClient();
  const list = (files: BusinessFile[]) => (
    <QueryClientProvider client={client}>
      <BusinessSemanticsProvider>
        <BusinessFileEvidenceList files={files} canAccess />
      </BusinessSemanticsProvider>
    </QueryClientProvider>
  );

  it('drops a superseded thumbnail result and a preview of a file no longer listed', async () => {
    const user = userEvent.setup();
    const pending = new Map<string, ReturnType<typeof deferred<{ url: string; expiresInSeconds: number }>>>();
    configureFileAccessLinks({
      fetch: (id) => {
        const next = deferred<{ url: string; expiresInSeconds: number }>();
        pending.set(`${String(getCurrentUser()?.id)}:${id}`, next);
        return next.promise;
      },
    });
    setSession('token-1', { id: 1 } as AdminUser);
    const view = render(list([image('a')]));
    // Another user signs in while the first user's request runs: the row is rebuilt and the
    // older answer, arriving last, is ignored.
    act(() => void setSession('token-2', { id: 2 } as AdminUser));
    await waitFor(() => expect(pending.has('2:a')).toBe(true));
    await act(async () =>
      pending.get('2:a')?.resolve({ url: 'https://files.test/user-2', expiresInSeconds: 300 }),
    );
    await act(async () =>
      pending.get('1:a')?.resolve({ url: 'https://files.test/user-1', expiresInSeconds: 300 }),
    );
    expect((await screen.findByAltText('BFa 缩略图')).getAttribute('src')).toBe('https://files.test/user-2');

    await user.click(screen.getByRole('button', { name: '查看交付凭证 BFa 原图' }));
    expect(await screen.findByText('正在查看：BFa')).toBeTruthy();
    view.rerender(list([image('b')]));
    expect(screen.queryByText('正在查看：BFa')).toBeNull();
    // Listed again, it stays gone.
    view.rerender(list([image('a'), image('b')]));
    expect(screen.queryByText(/正在查看/)).toBeNull();
  });
});
