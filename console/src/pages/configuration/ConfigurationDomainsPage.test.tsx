import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter } from 'react-router';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider, businessSemanticsQueryKey } from '@/dictionaries';
import { permissionStore } from '@/permissions/permission-store';
import type { ConfigurationDomainRecord } from './configuration-api';
import { configurationDomainSchemas } from './configuration-schema';
import type { ConfigurationDomainCode, ConfigurationSettings } from './configuration-types';
import { ConfigurationDomainsPage } from './ConfigurationDomainsPage';

let server: ScriptedServer;
let stop: () => void;
let stored: Partial<Record<ConfigurationDomainCode, ConfigurationDomainRecord>>;
let patchReply: ((body: unknown) => Response) | null;

function record(
  code: ConfigurationDomainCode,
  changes: ConfigurationSettings = {},
): ConfigurationDomainRecord {
  const schema = configurationDomainSchemas[code];
  const settings = Object.fromEntries(Object.entries(schema.fields).map(([k, f]) => [k, f.defaultValue]));
  return {
    domainCode: code,
    name: schema.name,
    description: schema.description,
    schemaVersion: schema.schemaVersion,
    version: 3,
    settings: { ...settings, ...changes },
    updatedAtBusiness: '2026-01-05T09:07:00Z',
    updatedByNameSnapshot: '',
  };
}

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  stored = {};
  patchReply = null;
  server.handle(async (request) => {
    const code = /domains\/([A-Z_]+)$/.exec(request.url.pathname)?.[1] as ConfigurationDomainCode;
    if (request.method === 'PATCH') {
      return patchReply ? patchReply(JSON.parse(String(request.body))) : json({ data: stored[code] });
    }
    return json({ data: stored[code] ?? record(code) });
  });
});
afterEach(() => {
  stop();
  permissionStore.resetPermissions();
});

async function show(codes: string[], entry = '/system-management/configuration-domains/management') {
  permissionStore.setPermissions(codes);
  const client = createAdminQueryClient();
  client.setQueryData(businessSemanticsQueryKey, [
    { code: 'SERVICE_PROVIDER_LEVEL', items: [{ value: 'BRONZE', label: '青铜', selectable: true }] },
  ]);
  await act(async () => {
    render(
      <QueryClientProvider client={client}>
        <BusinessSemanticsProvider>
          <MemoryRouter initialEntries={[entry]}>
            <ConfigurationDomainsPage />
          </MemoryRouter>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
  return userEvent.setup();
}

const footer = () => document.querySelector('[data-slot="footer-status"]')?.textContent ?? null;

async function chooseUnit(user: ReturnType<typeof userEvent.setup>, select: HTMLElement, unit: RegExp) {
  select.focus();
  await user.keyboard('{ArrowDown}');
  await user.click(await screen.findByRole('option', { name: unit }));
}

async function replaceText(user: ReturnType<typeof userEvent.setup>, input: HTMLElement, text: string) {
  await user.tripleClick(input);
  await user.paste(text);
}

const openSection = async (user: ReturnType<typeof userEvent.setup>, title: string) =>
  user.click(await screen.findByRole('button', { name: new RegExp(`^${title}`) }));

describe('configuration domains page', () => {
  it.each([
    [['configuration.catalog.read'], null, '商品目录'],
    [['configuration.payment-settlement.manage'], null, '支付与结算'],
    [['configuration.file-notification.read'], 'FILE_NOTIFICATION', '文件与通知'],
    [['configuration.catalog.read'], 'NO_SUCH_DOMAIN', '商品目录'],
  ])('with %j and activeDomain %s opens %s', async (codes, active, name) => {
    const entry = `/system-management/configuration-domains/management${active ? `?activeDomain=${active}` : ''}`;
    await show(codes, entry);
    expect(await screen.findByRole('heading', { name })).toBeInTheDocument();
  });

  it('lands a payments-only operator on his domain with its group open', async () => {
    await show(['configuration.payment-settlement.manage']);
    const nav = screen.getByRole('navigation', { name: '配置域分类' });
    expect(await within(nav).findByRole('button', { name: '支付与结算' })).toHaveAttribute(
      'aria-current',
      'page',
    );
    expect(within(nav).getByRole('button', { name: '推荐与营销' })).toBeDisabled();
  });

  it('shows a reader every editor disabled and no footer', async () => {
    const user = await show(['configuration.catalog.read']);
    expect(await screen.findByText('只读模式')).toBeInTheDocument();
    const nav = screen.getByRole('navigation', { name: '配置域分类' });
    expect(within(nav).getByRole('button', { name: '订单履约' })).toBeDisabled();
    await openSection(user, '价格门槛');
    expect(screen.getByRole('textbox', { name: '套餐最低价格' })).toBeDisabled();
    expect(screen.getAllByText('当前账号仅拥有只读查看权限').length).toBeGreaterThan(0);
    expect(screen.queryByText('修改原因')).not.toBeInTheDocument();
  });

  it('takes yuan exactly, refuses what it cannot store, and saves only the change', async () => {
    const user = await show(['configuration.catalog.manage']);
    await openSection(user, '价格门槛');
    const price = screen.getByRole('textbox', { name: '套餐最低价格' });
    expect(price).toHaveValue('1.00');
    await replaceText(user, price, '0.005');
    expect(await screen.findByText('最多输入 2 位小数')).toBeInTheDocument();
    expect(footer()).toBe('有未完成的输入，1 项有误');
    await replaceText(user, price, '12.3');
    await user.tab();
    expect(price).toHaveValue('12.30');
    expect(footer()).toBe('已修改 1 项');
    // Enter with a blank reason sends nothing.
    await user.type(price, '{Enter}');
    expect(server.requests.filter((r) => r.method === 'PATCH')).toHaveLength(0);
    stored.CATALOG = { ...record('CATALOG', { minimumPackagePriceMinor: '1230' }), version: 4 };
    await user.type(screen.getByRole('textbox', { name: /修改原因/ }), '调整门槛');
    await user.click(screen.getByRole('button', { name: '保存' }));
    await waitFor(() => expect(screen.getByText('数据 v4')).toBeInTheDocument());
    const patch = server.requests.find((r) => r.method === 'PATCH');
    expect(JSON.parse(String(patch?.body))).toEqual({
      expectedVersion: 3,
      reason: '调整门槛',
      changes: { minimumPackagePriceMinor: '1230' },
    });
    expect(screen.queryByText('修改原因')).not.toBeInTheDocument();
  });

  it('editing a value back makes the footer go again', async () => {
    const user = await show(['configuration.catalog.manage']);
    await openSection(user, '价格门槛');
    const price = screen.getByRole('textbox', { name: '套餐最低价格' });
    await replaceText(user, price, '2');
    expect(footer()).toBe('已修改 1 项');
    await replaceText(user, price, '1');
    expect(footer()).toBeNull();
  });

  it('starts sizes and durations in their best unit and keeps an inexact one out of the change set', async () => {
    stored.SECURITY_ACCOUNT = record('SECURITY_ACCOUNT', { accessTokenTtlSeconds: 1000 });
    const user = await show(['configuration.security-account.manage']);
    await openSection(user, '管理员邀请、令牌与会话');
    const ttl = screen.getByRole('textbox', { name: '访问令牌有效期' });
    expect(ttl).toHaveValue('1000');
    const unit = screen.getByRole('combobox', { name: '访问令牌有效期单位' });
    expect(unit).toHaveTextContent('秒');
    await chooseUnit(user, unit, /^分钟/);
    expect(ttl).toHaveValue('');
    expect(
      screen.getByText('当前配置仍为 1,000 秒；请输入新的分钟数值后才会修改，直接保存不会改变本字段。'),
    ).toBeInTheDocument();
    expect(footer()).toBeNull();
    await user.type(ttl, '15');
    expect(footer()).toBe('已修改 1 项');
  });

  it('switches a 10 MiB size to KiB exactly', async () => {
    const user = await show(['configuration.file-notification.manage']);
    await openSection(user, '图片');
    const size = screen.getByRole('textbox', { name: '单张图片最大大小' });
    expect(size).toHaveValue('10');
    const unit = screen.getByRole('combobox', { name: '单张图片最大大小单位' });
    unit.focus();
    await user.keyboard('{ArrowDown}');
    const offered = (await screen.findAllByRole('option')).map((item) => item.textContent);
    expect(offered.map((text) => text?.split(/后端|1 /)[0])).toEqual(['字节', 'KiB', 'MiB']);
    await user.click(screen.getByRole('option', { name: /^KiB/ }));
    expect(size).toHaveValue('10240');
  });

  it('marks a collapsed section that holds an error and blocks the save', async () => {
    stored.ORDER_FULFILLMENT = record('ORDER_FULFILLMENT', { quoteReminderMinutesBefore: 40 });
    const user = await show(['configuration.order-fulfillment.manage']);
    expect(await screen.findByRole('button', { name: /^报价与客服初验.*待修正 1 项/ })).toBeInTheDocument();
    await openSection(user, '付款与老板验收');
    await replaceText(user, screen.getByRole('textbox', { name: '待付款超时' }), '45');
    await user.type(screen.getByRole('textbox', { name: /修改原因/ }), '延长');
    expect(screen.getByRole('button', { name: '保存' })).toBeDisabled();
  });
});
