import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { SidebarProvider } from '@/components/ui/sidebar';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { clearSession, setSession } from '@/session/session-store';
import { AdminSidebar } from './AdminSidebar';

// Every page built, so the menu shows the whole table.
const loads = vi.hoisted(() => ({ count: 0 }));
vi.mock('@/router/page-modules', () => ({
  availablePageLoaders: new Proxy(
    {},
    {
      get: () => () => {
        loads.count += 1;
        return Promise.resolve(() => null);
      },
    },
  ),
}));

function renderSidebar(
  pathname: string,
  codes: string[] | null,
  handlers = { theme: vi.fn(), signOut: vi.fn() },
) {
  setSession('token', { id: 1, email: 'ops@quvo.local', username: 'ops', roles: [] });
  if (codes) setPermissions(codes);
  render(
    <MemoryRouter initialEntries={[pathname]}>
      <SidebarProvider>
        <AdminSidebar
          displayName="王 晓"
          email="ops@quvo.local"
          onSignOutRequest={handlers.signOut}
          onThemeRequest={handlers.theme}
          onWindowDrag={() => undefined}
        />
      </SidebarProvider>
    </MemoryRouter>,
  );
  return handlers;
}

const menu = () => screen.getByRole('navigation', { name: '管理菜单' });
const visibleLinks = () =>
  within(menu())
    .queryAllByRole('link')
    .map((link) => link.textContent);

afterEach(() => {
  // Unmount before the stores reset, so nothing starts loading again in between.
  cleanup();
  clearSession();
  resetPermissions();
});

describe('admin sidebar', () => {
  it('shows only the home page until permissions are ready', () => {
    renderSidebar('/home', null);
    expect(visibleLinks()).toEqual(['岚岳电竞管理后台', '首页']);
    expect(within(menu()).queryByRole('button', { name: /订单运营/ })).toBeNull();
    expect(within(menu()).getByRole('link', { name: '首页' })).toHaveAttribute('aria-current', 'page');
  });

  it('marks the list entry of a detail page and opens the starting sections', () => {
    renderSidebar('/order-operations/orders/SO-1', ['*']);
    const orders = within(menu()).getByRole('link', { name: '订单管理' });
    expect(orders).toHaveAttribute('href', '#/order-operations/orders');
    expect(orders).toHaveAttribute('aria-current', 'page');
    expect(within(menu()).getByRole('button', { name: '订单运营' })).toHaveAttribute('aria-expanded', 'true');
    // Catalogue starts closed; a parent without the active page starts closed; 配置域 starts open.
    expect(within(menu()).getByRole('button', { name: '商品管理' })).toHaveAttribute(
      'aria-expanded',
      'false',
    );
    expect(within(menu()).queryByRole('link', { name: '游戏管理' })).toBeNull();
    expect(within(menu()).getByRole('button', { name: '评价管理' })).toHaveAttribute(
      'aria-expanded',
      'false',
    );
    expect(within(menu()).getByRole('link', { name: '配置域管理' })).toBeInTheDocument();
  });

  it('opens the parent that holds the active page until the operator closes it', async () => {
    renderSidebar('/order-operations/reviews/appeals', ['*']);
    const reviews = within(menu()).getByRole('button', { name: '评价管理' });
    expect(reviews).toHaveAttribute('aria-expanded', 'true');
    expect(within(menu()).getByRole('link', { name: '评价申诉' })).toHaveAttribute('aria-current', 'page');
    await userEvent.click(reviews);
    expect(reviews).toHaveAttribute('aria-expanded', 'false');
    expect(within(menu()).queryByRole('link', { name: '评价申诉' })).toBeNull();
  });

  it('starts loading a page when its link is hovered', async () => {
    renderSidebar('/home', ['*']);
    const before = loads.count;
    await userEvent.hover(within(menu()).getByRole('link', { name: '订单管理' }));
    expect(loads.count).toBe(before + 1);
  });

  it('offers theme and sign-out in the account menu', async () => {
    const handlers = renderSidebar('/home', ['*']);
    await userEvent.click(screen.getByRole('button', { name: '打开账号菜单，当前账号：王 晓' }));
    const accountMenu = screen.getByRole('menu', { name: '账号与偏好设置' });
    expect(accountMenu).toHaveTextContent('ops@quvo.local');
    await userEvent.click(within(accountMenu).getByRole('menuitem', { name: '主题配置' }));
    expect(handlers.theme).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole('button', { name: '打开账号菜单，当前账号：王 晓' }));
    await act(async () => {
      await userEvent.click(screen.getByRole('menuitem', { name: '退出登录' }));
    });
    expect(handlers.signOut).toHaveBeenCalledTimes(1);
  });
});
