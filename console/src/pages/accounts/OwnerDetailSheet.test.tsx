import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { resetPermissions, setPermissions } from '@/permissions/permission-store';
import { OwnerDetailSheet } from './OwnerDetailSheet';

let server: ScriptedServer;
let stop: () => void;
let statsFail = false;

const owner = {
  documentId: 'o1',
  ownerNo: 'V100001',
  nickname: '星河',
  avatarUrl: null,
  phoneMasked: '138****1234',
  phone: '13800001234',
  registeredAt: '2025-01-01T00:00:00.000Z',
  profileVersion: 2,
  blocked: false,
  registrationChannel: 'ACCOUNT_PASSWORD',
  totalOrderCount: 3,
  activeOrderCount: 1,
  account: {
    usernameMasked: 'ow***1',
    registrationChannel: 'ACCOUNT_PASSWORD',
    blocked: false,
    lastLoginAt: null,
    passwordChangedAt: null,
    mustChangePassword: true,
    temporaryPasswordExpiresAt: null,
    loginLockedUntil: null,
  },
};

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  // Not a super administrator: the reply's full phone must stay hidden.
  server.session.setSession({ token: 'token-1', user: { id: 1, roles: [{ code: 'customer-service' }] } });
  setPermissions(['owner.read', 'order.read', 'payment.read']);
  statsFail = false;
  server.handle((request) => {
    const path = request.url.pathname;
    if (path.includes('business-semantics')) return json({ data: { dictionaries: [] } });
    if (path.endsWith('/order-stats')) {
      if (statsFail) return json({ error: { code: 'CONFLICT', message: '统计服务繁忙' } }, 409);
      return json({
        data: {
          total: 3,
          active: 1,
          byStage: [
            { stage: 'BEFORE_PAYMENT', count: 1 },
            { stage: 'FULFILLMENT', count: 1 },
          ],
          byStatus: { IN_PROGRESS: 1 },
          asOf: '2025-12-15T00:00:00.000Z',
        },
      });
    }
    if (path.endsWith('/wallet'))
      return json({
        data: {
          walletStatus: 'NOT_PROVISIONED',
          accountId: null,
          accountNo: null,
          availableAmount: null,
          frozenAmount: null,
          totalAmount: null,
          asOf: '2025-12-15T00:00:00.000Z',
        },
      });
    return json({ data: owner });
  });
});
afterEach(() => {
  stop();
  resetPermissions();
});

describe('owner detail sheet', () => {
  it('keeps the statistics after a failed refresh, with its note, and never shows a missing wallet as 0', async () => {
    await act(async () => {
      render(
        <QueryClientProvider client={createAdminQueryClient()}>
          <BusinessSemanticsProvider>
            <OwnerDetailSheet ownerId="o1" onClose={() => undefined} />
          </BusinessSemanticsProvider>
        </QueryClientProvider>,
      );
    });
    const stats = await screen.findByRole('region', { name: '订单状态' });
    expect(await within(stats).findByText('全部订单')).toBeInTheDocument();
    expect(within(stats).getByText('付款前')).toBeInTheDocument();

    statsFail = true;
    await userEvent.click(within(stats).getByRole('button', { name: '刷新统计' }));
    expect(
      await within(stats).findByText(/刷新失败，当前展示的是订单统计缓存快照：统计服务繁忙/),
    ).toBeInTheDocument();
    expect(within(stats).getByText('全部订单')).toBeInTheDocument();

    const wallet = screen.getByRole('region', { name: '账户余额' });
    expect(
      await within(wallet).findByText('该老板钱包尚未开通；系统没有把缺失钱包伪装成余额 0。'),
    ).toBeInTheDocument();
    expect(within(wallet).queryByText('可用余额')).toBeNull();

    const profile = screen.getByRole('region', { name: '基本资料' });
    expect(within(profile).getByText('期限缺失，请重新重置')).toBeInTheDocument();
    expect(within(profile).getByText('138****1234')).toBeInTheDocument();
    expect(within(profile).queryByText('13800001234')).toBeNull();
  });
});
