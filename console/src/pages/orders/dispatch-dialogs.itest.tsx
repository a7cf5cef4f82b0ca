// @vitest-environment jsdom
// The dispatch dialogs mounted against the real admin API server and its demo world: a
// dispatch with its linked change request, a reassignment with a plan, and a report on the
// provider's behalf with two uploaded files.
import '@testing-library/jest-dom/vitest';
import { Blob as NodeBlob } from 'node:buffer';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter } from 'react-router';
import { adminRequest, establishSession } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { clearEncryptionCaches } from '@/api/encryption';
import { operationIds } from '@/api/operations';
import { setAdminApiBaseUrlForTesting } from '@/api/origin';
import { installSessionPort } from '@/api/session-port';
import { startAdminServer, type RunningAdminServer } from '@/api/testing/admin-server';
import { setAdminTransport } from '@/api/transport';
import { createAdminQueryClient } from '@/app/query-client';
import { BusinessSemanticsProvider } from '@/dictionaries/business-semantics';
import { setPermissions } from '@/permissions/permission-store';
import { getDeviceId, sessionStorePort, type AdminUser } from '@/session/session-store';
import { DispatchDialogHost } from './DispatchDialogs';
import type { DispatchActionId } from './dispatch-model';
import type { OrderRecord, OwnerReassignmentRequest, ServiceProviderChangeRequest } from './order-types';
import { orderOperations } from './orders-api';

let server: RunningAdminServer;
let restoreTransport: () => void = () => undefined;

// jsdom's FormData is not one Node's fetch can send; its entries are handed over as Node's own.
async function nodeBody(body: BodyInit | null | undefined): Promise<BodyInit | null | undefined> {
  if (!(body instanceof FormData)) return body;
  const sample = new Response('a=1', { headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  const NodeFormData = (await sample.formData()).constructor as typeof FormData;
  const out = new NodeFormData();
  for (const [name, value] of body.entries()) {
    if (typeof value === 'string') out.append(name, value);
    else
      out.append(name, new NodeBlob([await value.arrayBuffer()], { type: value.type }) as Blob, value.name);
  }
  return out;
}

beforeAll(async () => {
  installSessionPort(sessionStorePort);
  server = await startAdminServer();
  setAdminApiBaseUrlForTesting(server.origin);
  restoreTransport = setAdminTransport(async (url, init) =>
    server.fetch(url, { ...init, body: await nodeBody(init.body) }),
  );
  clearEncryptionCaches();
  const reply = await adminRequest<ApiEnvelope<{ token: string; user: AdminUser }>>('/admin/login', {
    method: 'POST',
    auth: false,
    operationId: operationIds.login,
    body: { email: 'admin@quvo.local', password: server.password, deviceId: getDeviceId() },
  });
  await establishSession(reply.data.token, reply.data.user);
  setPermissions(['*']);
});

afterAll(async () => {
  restoreTransport();
  await server?.stop();
});

interface HostInput {
  order?: OrderRecord;
  action: DispatchActionId;
  ownerRequest?: OwnerReassignmentRequest;
  changeRequest?: ServiceProviderChangeRequest;
}

/** Mounts the host; resolves when it asks to close. */
async function mount({
  order,
  action,
  ownerRequest,
  changeRequest,
}: HostInput): Promise<() => Promise<void>> {
  let closed!: () => void;
  const done = new Promise<void>((resolve) => (closed = resolve));
  await act(async () => {
    render(
      <QueryClientProvider client={createAdminQueryClient()}>
        <BusinessSemanticsProvider>
          <MemoryRouter>
            <DispatchDialogHost
              order={order}
              defaultAction={action}
              ownerReassignmentRequest={ownerRequest}
              serviceProviderChangeRequest={changeRequest}
              onOpenChange={(open) => !open && closed()}
            />
          </MemoryRouter>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
  });
  return () => done;
}

const submitEnabled = (name: string) =>
  waitFor(() => expect(screen.getByRole('button', { name })).toBeEnabled(), { timeout: 10_000 });

describe('dispatch dialogs against the admin API server', () => {
  it('dispatches to the proposed provider with the linked change request', async () => {
    const user = userEvent.setup();
    const approved = await orderOperations.dispatchServiceProviderChangeRequests({
      status: 'APPROVED',
      pageSize: 100,
    });
    const now = Date.now();
    const usable = approved.items.filter((r) => !r.forcedAt && Date.parse(r.expiresAt ?? '') > now);
    const request = usable.find((r) => usable.filter((other) => other.orderId === r.orderId).length === 1);
    expect(request).toBeDefined();
    const closedAfter = await mount({ action: 'assign', changeRequest: request });
    await user.type(await screen.findByLabelText('操作原因'), '老板已同意更换指定打手');
    await submitEnabled('确认派单');
    await user.click(screen.getByRole('button', { name: '确认派单' }));
    await closedAfter();
    const order = await orderOperations.ordersGet(request!.orderId!);
    expect(order.status).toBe('PENDING_SERVICE_PROVIDER_ACCEPTANCE');
    expect(order.assignedServiceProvider?.documentId).toBe(request!.proposedServiceProvider?.documentId);
    cleanup();
  });

  it('sends a reassignment invitation with a complete plan', async () => {
    const user = userEvent.setup();
    const approved = await orderOperations.dispatchOwnerReassignmentRequests({
      status: 'APPROVED',
      pageSize: 100,
    });
    const ownerRequest = approved.items.find(
      (r) =>
        r.preferredServiceProvider && (r.order as { status?: string } | undefined)?.status === 'IN_PROGRESS',
    );
    expect(ownerRequest).toBeDefined();
    const closedAfter = await mount({ action: 'reassign', ownerRequest });
    const preferred = ownerRequest!.preferredServiceProvider!;
    const rate = await screen.findByLabelText(`${preferred.displayName} 分成比例`, {}, { timeout: 10_000 });
    const lead = screen.getAllByLabelText(/分成比例$/).find((input) => input !== rate) as HTMLInputElement;
    await user.clear(lead);
    await user.type(lead, '30');
    await user.clear(rate);
    await user.type(rate, '70');
    await user.tab();
    await user.click(screen.getByRole('checkbox', { name: '我已核对每位打手的分成比例与售后次数设置' }));
    await user.type(screen.getByLabelText('操作原因'), '老板要求更换打手');
    await submitEnabled('发送改派邀请');
    await user.click(screen.getByRole('button', { name: '发送改派邀请' }));
    await closedAfter();
    const order = await orderOperations.ordersGet(ownerRequest!.order!.documentId!);
    expect(order.pendingServiceProviderInvitation?.targetServiceProvider?.documentId).toBe(
      preferred.documentId,
    );
    cleanup();
  });

  it('uploads two files and reports progress on the provider’s behalf', async () => {
    const user = userEvent.setup();
    const running = await orderOperations.ordersList({ status: 'IN_PROGRESS', pageSize: 50 });
    const row = running.items.find(
      (o) => Array.isArray(o.availableActions) && o.availableActions.includes('REPORT_PROGRESS_ON_BEHALF'),
    );
    expect(row).toBeDefined();
    const closedAfter = await mount({ order: row, action: 'progress-evidence' });
    // A real picture and a real clip, made by scripts/make-demo-video.
    const evidence = (name: string, type: string) =>
      new File(
        [readFileSync(path.resolve(import.meta.dirname, '../../../../server/orders/assets', name))],
        name,
        {
          type,
        },
      );
    const png = evidence('progress-evidence.png', 'image/png');
    const mp4 = evidence('progress-evidence.mp4', 'video/mp4');
    await user.upload(await screen.findByLabelText('选择代报进度凭证'), [png, mp4]);
    await user.click(screen.getByRole('button', { name: '上传并填写进度' }));
    const percent = await screen.findByLabelText('变更后进度', {}, { timeout: 10_000 });
    await user.clear(percent);
    await user.type(percent, String(Math.min(100, (row!.progressPercent ?? 0) + 10)));
    await user.type(screen.getByLabelText('进度说明'), '完成本阶段对局');
    await user.type(screen.getByLabelText('操作原因'), '打手网络故障代为上报');
    await submitEnabled('确认代报订单进度');
    await user.click(screen.getByRole('button', { name: '确认代报订单进度' }));
    await closedAfter();
    const order = await orderOperations.ordersGet(row!.documentId);
    const latest = (
      order.progressSummary as { latestRecord?: { images?: unknown[]; attachments?: unknown[] } }
    ).latestRecord;
    expect(latest?.images).toHaveLength(1);
    expect(latest?.attachments).toHaveLength(1);
    // Stored as the types their bytes are, whole.
    expect(latest?.images?.[0]).toMatchObject({ mimeType: 'image/png', sizeBytes: String(png.size) });
    expect(latest?.attachments?.[0]).toMatchObject({ mimeType: 'video/mp4', sizeBytes: String(mp4.size) });
    cleanup();
  });
});
