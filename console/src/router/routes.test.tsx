import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Suspense, type ComponentType } from 'react';
import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Outlet, RouterProvider, createMemoryRouter } from 'react-router';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { clearSession, setSession } from '@/session/session-store';
import { adminRouteDefinitions, type AdminPageName } from './route-definitions';
import { buildRouteTable } from './route-table';
import { buildRouteTree } from './routes';
import { SessionGate } from './SessionGate';

const windowLabel = vi.hoisted(() => ({ value: 'main' as string | null }));
vi.mock('@/shell/window', () => ({
  getCurrentWindow: () => {
    if (windowLabel.value === null) throw new Error('desktop shell unavailable');
    return { label: windowLabel.value };
  },
}));

const broken = vi.hoisted(() => ({ throwing: false }));

function stubPage(name: string): ComponentType {
  return function StubPage() {
    if (name === 'ReviewListPage' && broken.throwing) throw new Error('评价列表渲染失败');
    return <p>page:{name}</p>;
  };
}

const pages: AdminPageName[] = [
  'HomeDashboard',
  'OrdersPage',
  'OrderDetailPage',
  'OrderAnomaliesPage',
  'PendingDispatchPage',
  'ReviewListPage',
  'AdminAccountsPage',
];
const routes = buildRouteTable(
  adminRouteDefinitions,
  Object.fromEntries(pages.map((name) => [name, () => Promise.resolve(stubPage(name))])),
);

function TestLayout() {
  return (
    <SessionGate>
      <main aria-label="页面内容">
        <Suspense fallback={<p>页面加载中…</p>}>
          <Outlet />
        </Suspense>
      </main>
    </SessionGate>
  );
}

async function open(entries: string[]) {
  const router = createMemoryRouter(
    buildRouteTree({
      routes,
      publicRoutes: [{ path: '/login', component: stubPage('Login') }],
      adminLayout: TestLayout,
    }),
    { initialEntries: entries, initialIndex: entries.length - 1 },
  );
  await act(async () => {
    render(<RouterProvider router={router} />);
  });
  return router;
}

function signIn(codes: string[], roles: string[] = []) {
  setSession('token', { id: 7, username: 'ops', roles: roles.map((code) => ({ code })) });
  setPermissions(codes);
}

beforeEach(() => {
  windowLabel.value = 'main';
  broken.throwing = false;
});
afterEach(() => {
  // Unmount before the stores reset, so nothing starts loading again in between.
  cleanup();
  clearSession();
  resetPermissions();
});

describe('admin routes', () => {
  it('shows the loading frame without a session and the page once one arrives', async () => {
    await open(['/home']);
    expect(screen.getByRole('status')).toHaveTextContent('正在恢复窗口…');
    await act(async () => signIn([]));
    expect(await screen.findByText('page:HomeDashboard')).toBeInTheDocument();
  });

  it.each([
    ['/order-operations/reviews', '/order-operations/reviews/list', 'page:ReviewListPage'],
    [
      '/order-operations/dispatch-monitoring/pending',
      '/order-operations/orders/views/pending',
      'page:PendingDispatchPage',
    ],
  ])('redirects %s to %s without keeping the old entry', async (from, to, text) => {
    signIn(['*']);
    const router = await open(['/home', from]);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(router.state.location.pathname).toBe(to);
    await act(async () => router.navigate(-1));
    expect(router.state.location.pathname).toBe('/home');
  });

  it('renders an empty content area for a page the operator may not open', async () => {
    signIn(['order.monitor']);
    const router = await open(['/order-operations/orders/views/anomalies']);
    expect(await screen.findByText('page:OrderAnomaliesPage')).toBeInTheDocument();

    await act(async () => router.navigate('/order-operations/orders/SO-20260105-1'));
    expect(router.state.location.pathname).toBe('/order-operations/orders/SO-20260105-1');
    expect(screen.getByRole('main', { name: '页面内容' })).toBeEmptyDOMElement();

    await act(async () => router.navigate('/system-management/admin-accounts'));
    expect(screen.getByRole('main', { name: '页面内容' })).toBeEmptyDOMElement();
  });

  it('opens super-administrator pages for a super administrator', async () => {
    signIn([], ['strapi-super-admin']);
    await open(['/system-management/admin-accounts']);
    expect(await screen.findByText('page:AdminAccountsPage')).toBeInTheDocument();
  });

  it.each([
    ['main', '/home'],
    ['login', '/login'],
    [null, '/login'],
  ])('sends an unknown path in window %s to %s', async (label, target) => {
    windowLabel.value = label;
    signIn(['*']);
    // A route whose page is not built yet counts as unknown.
    const router = await open(['/finance-operations/payments/ledger']);
    expect(router.state.location.pathname).toBe(target);
  });

  it('contains a page that throws and shows it again after the retry', async () => {
    signIn(['*']);
    broken.throwing = true;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await open(['/order-operations/reviews/list']);
    const panel = await screen.findByRole('alert');
    expect(panel).toHaveTextContent('当前页面无法显示');
    expect(panel).toHaveTextContent('评价列表渲染失败');
    expect(console.error).toHaveBeenCalledWith(
      '[QUVO Admin][page-render]',
      expect.any(Error),
      expect.objectContaining({ pagePath: '/order-operations/reviews/list' }),
    );

    broken.throwing = false;
    await userEvent.click(screen.getByRole('button', { name: '重新加载当前页面' }));
    expect(await screen.findByText('page:ReviewListPage')).toBeInTheDocument();
    vi.mocked(console.error).mockRestore();
  });

  it('keeps a page error to its own route: another route renders, and the broken one fails again', async () => {
    signIn(['*']);
    broken.throwing = true;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const router = await open(['/order-operations/reviews/list']);
    expect(await screen.findByRole('alert')).toHaveTextContent('评价列表渲染失败');

    await act(async () => router.navigate('/home'));
    expect(await screen.findByText('page:HomeDashboard')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();

    await act(async () => router.navigate('/order-operations/reviews/list'));
    expect(await screen.findByRole('alert')).toHaveTextContent('评价列表渲染失败');
    vi.mocked(console.error).mockRestore();
  });
});
