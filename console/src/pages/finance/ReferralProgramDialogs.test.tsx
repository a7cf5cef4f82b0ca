import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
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
import { ReferralProgramDialog } from './ReferralProgramDialogs';

let server: ScriptedServer;
let stop: () => void;
let toasts: string[];

const providerPage = (page: number) =>
  json({
    data: [{ documentId: `sp-${page}`, displayName: `打手${page}`, serviceProviderNo: `D20000${page}` }],
    meta: { page, pageSize: 100, pageCount: 3, total: 3 },
  });

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
  toasts = [];
  for (const kind of ['success', 'error', 'warning'] as const)
    vi.spyOn(messageBus, kind).mockImplementation((content) => {
      toasts.push(String(content));
      return 0;
    });
  server.handle((request) => {
    if (request.url.pathname.includes('dictionaries')) return json({ data: [] });
    if (request.url.pathname.endsWith('/service-providers'))
      return providerPage(Number(request.url.searchParams.get('page')));
    if (request.method === 'POST' && request.url.pathname.endsWith('/referral-programs'))
      return json({ data: { documentId: 'p-new', code: '48213' } });
    return json({ error: { code: 'NOT_SCRIPTED', message: '未编排' } }, 500);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  stop();
  resetPermissions();
});

async function show() {
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <ReferralProgramDialog program={null} onClose={() => undefined} />
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
}

const providerReads = () =>
  server.requests.filter((r: SentRequest) => r.url.pathname.endsWith('/service-providers'));

describe('a new referral subject', () => {
  it('without service-provider.read is a streamer, reads no providers, and takes a rate of 0', async () => {
    setPermissions(['referral.manage', 'referral.read']);
    await show();
    expect(
      screen.getByText('当前岗位无 service-provider.read，无法核验收款打手，已禁用平台打手主体创建。'),
    ).toBeTruthy();
    expect(screen.queryByText('收款打手')).toBeNull();
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('主体名称'), '主播·零佣金');
    await user.type(screen.getByLabelText('首单提成（%）'), '0');
    await user.click(screen.getByRole('button', { name: '保存' }));
    await waitFor(() => expect(toasts).toContain('推荐主体与代码已创建'));
    const created = server.requests.find((r) => r.method === 'POST');
    expect(JSON.parse(String(created!.body))).toEqual({
      subjectType: 'STREAMER',
      serviceProviderId: null,
      subjectName: '主播·零佣金',
      rateBps: 0,
      effectiveFrom: null,
      effectiveTo: null,
      status: 'ENABLED',
    });
    expect(providerReads()).toHaveLength(0);
  });

  it('with service-provider.read reads every unblocked provider page, one after another', async () => {
    setPermissions(['referral.manage', 'service-provider.read']);
    await show();
    await waitFor(() => expect(providerReads()).toHaveLength(3));
    expect(providerReads().map((r) => Object.fromEntries(r.url.searchParams))).toEqual(
      [1, 2, 3].map((page) => ({ blocked: 'false', page: String(page), pageSize: '100' })),
    );
    // No provider chosen yet: a provider subject cannot be saved.
    expect(screen.getByRole('button', { name: '保存' }).hasAttribute('disabled')).toBe(true);
  });
});
