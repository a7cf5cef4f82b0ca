// The workbench's own dialogs: proposing a designated-provider change, a change request's
// detail with the forced decision, and a collaboration request's detail with its review.
import { useState, type ReactNode } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { isApiError } from '@/api/api-error';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { DateTimePicker } from '@/components/ui/date-picker';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { Textarea } from '@/components/ui/textarea';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionaryLabel } from '@/dictionaries/DictionaryLabel';
import { DictionarySelect } from '@/dictionaries/DictionarySelect';
import { formatDateTime } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { BusinessFileEvidenceList } from './BusinessFileEvidenceList';
import { toIsoTimestamp } from './dispatch-model';
import { findOrderByNumber, orderOperations } from './orders-api';
import type { ProviderSummary } from './order-types';
import {
  canForceChangeRequest,
  canSubmitCollaborationDecision,
  changeCandidates,
  collaborationDecisionBody,
  collaborationReasonWarning,
  COLLABORATION_STATUS_LABELS,
  COLLABORATION_TYPE_LABELS,
  createChangeBlocker,
  formatRate,
  label,
  orderAllowsChangeRequest,
  RESOLUTION_SOURCE_LABELS,
  sharesTotal,
  type CollaborationDecision,
} from './reassignment-model';
import { StartDirectConversationButton } from './StartDirectConversationButton';

function errorMessage(error: unknown, fallback: string): string {
  return isApiError(error) && error.message ? error.message : fallback;
}
const conflicts = (error: unknown, statuses: readonly number[]) =>
  isApiError(error) && statuses.includes(error.status);

function guarded(sending: boolean, onOpenChange: (open: boolean) => void) {
  return (open: boolean) => {
    if (!open && sending) return;
    onOpenChange(open);
  };
}

export const orderByNumberKey = (number: string) => ['order-detail-by-number', number] as const;

function ProviderLine({
  provider,
  fallback = '—',
}: {
  provider: ProviderSummary | null | undefined;
  fallback?: string;
}) {
  return (
    <span className="inline-flex flex-wrap items-center gap-1">
      <span className="inline-flex items-baseline gap-1">
        <span>{provider?.displayName || fallback}</span>
        <span className="font-mono text-xs text-muted-foreground">{provider?.serviceProviderNo || '—'}</span>
      </span>
      {provider?.serviceProviderNo && (
        <StartDirectConversationButton
          targetBusinessId={provider.serviceProviderNo}
          targetType="SERVICE_PROVIDER"
          targetDisplayName={provider.displayName}
        />
      )}
    </span>
  );
}

function Field({ name, children }: { name: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-0.5">
      <dt className="text-xs text-muted-foreground">{name}</dt>
      <dd className="text-sm">{children}</dd>
    </div>
  );
}

// ---- create ----

export function ChangeRequestCreateDialog({ onOpenChange }: { onOpenChange: (open: boolean) => void }) {
  const queryClient = useQueryClient();
  const [typed, setTyped] = useState('');
  const [lookedUp, setLookedUp] = useState('');
  const [providerId, setProviderId] = useState<string | null>(null);
  const [deadline, setDeadline] = useState('');
  const [reason, setReason] = useState('');
  const order = useQuery({
    queryKey: orderByNumberKey(lookedUp),
    queryFn: ({ signal }) => findOrderByNumber(lookedUp, signal),
    enabled: lookedUp !== '',
    retry: false,
  });
  const orderId = order.data?.documentId ?? '';
  // An order that can take no request reads no candidates.
  const candidates = useQuery({
    queryKey: ['service-provider-candidates', orderId],
    queryFn: ({ signal }) => orderOperations.dispatchCandidates(orderId, signal),
    enabled: orderAllowsChangeRequest(order.data),
  });
  const options = changeCandidates(order.data, candidates.data).map((c) => ({
    value: c.serviceProvider.documentId,
    label: `${c.serviceProvider.displayName ?? ''} · ${c.serviceProvider.serviceProviderNo ?? ''}`,
    description: `${c.activeOrderCount ?? 0} 个进行中订单 · 评分 ${c.serviceProvider.averageRating ?? '—'}`,
  }));
  const blocker = createChangeBlocker({
    typedNumber: typed,
    lookedUpNumber: lookedUp,
    order: { isPending: order.isPending && lookedUp !== '', isError: order.isError, data: order.data },
    candidates: { isPending: candidates.isPending, isError: candidates.isError, data: candidates.data },
    providerId,
    reason,
  });
  const submit = useMutation({
    mutationFn: () =>
      orderOperations.dispatchCreateChangeRequest(orderId, {
        proposedServiceProviderId: providerId ?? '',
        reason: reason.trim(),
        proposedDeadlineAt: toIsoTimestamp(deadline) ?? null,
        expectedVersion: order.data?.version ?? 0,
      }),
    onSuccess: async (created) => {
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: ['service-provider-change-requests'] }),
        queryClient.invalidateQueries({ queryKey: ['order-detail', orderId] }),
        queryClient.invalidateQueries({ queryKey: orderByNumberKey(lookedUp) }),
        queryClient.invalidateQueries({ queryKey: ['dispatch'] }),
      ]);
      messageBus.success(`${created?.requestNo ?? ''} 已提交老板确认`);
      onOpenChange(false);
    },
    onError: (error) => {
      if (conflicts(error, [409, 422])) {
        void order.refetch();
        void candidates.refetch();
      }
      messageBus.error(errorMessage(error, '指定打手更换申请创建失败'));
    },
  });
  const lookUp = () => {
    const text = typed.trim();
    if (text === '') return;
    setLookedUp(text);
    if (text === lookedUp) void order.refetch();
  };
  const sending = submit.isPending;
  const loaded = order.data;
  const designated = loaded?.designatedServiceProvider;
  return (
    <Dialog open onOpenChange={guarded(sending, onOpenChange)}>
      <DialogContent dismissable={!sending} className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>发起指定打手更换申请</DialogTitle>
          <DialogDescription>
            仅适用于老板锁定了指定打手的订单；老板批准后，首次派单会关联该申请。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <FormField id="create-change-order-no" label="订单编号">
            <div className="flex gap-2">
              <Input
                id="create-change-order-no"
                aria-label="订单编号"
                placeholder="输入订单编号后读取最新状态"
                value={typed}
                onChange={(event) => {
                  setTyped(event.target.value);
                  setLookedUp('');
                  setProviderId(null);
                }}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') {
                    event.preventDefault();
                    lookUp();
                  }
                }}
              />
              <Button variant="outline" isDisabled={typed.trim() === ''} onPress={lookUp}>
                读取
              </Button>
            </div>
          </FormField>
          {loaded && lookedUp !== '' && (
            <dl className="grid grid-cols-2 gap-3 rounded-md border p-3">
              <Field name="订单">
                {loaded.orderNo} · {loaded.title ?? ''}
              </Field>
              <Field name="当前状态 / 版本">
                <DictionaryLabel code="ORDER_STATUS" value={loaded.status} /> · v{loaded.version}
              </Field>
              <Field name="老板原指定打手">
                <ProviderLine provider={designated} fallback="未指定" />
              </Field>
            </dl>
          )}
          <FormField id="create-change-provider" label="拟更换打手">
            <TreeSelect
              id="create-change-provider"
              aria-label="拟更换打手"
              searchable
              options={options}
              value={providerId}
              onValueChange={(value) => setProviderId(value)}
              placeholder="请选择老板需要确认的新打手"
              emptyContent={candidates.isFetching ? '正在读取可用打手…' : '没有其他符合条件的打手'}
            />
          </FormField>
          <FormField id="create-change-deadline" label="建议服务截止（可选）">
            <DateTimePicker
              id="create-change-deadline"
              aria-label="建议服务截止（可选）"
              value={deadline}
              onChange={setDeadline}
            />
          </FormField>
          <FormField id="create-change-reason" label="申请原因">
            <Textarea
              id="create-change-reason"
              maxLength={3000}
              placeholder="说明为什么不能继续使用老板原指定打手"
              value={reason}
              onChange={(event) => setReason(event.currentTarget.value)}
            />
          </FormField>
          {blocker && (
            <p role="alert" className="text-sm text-destructive">
              {blocker}
            </p>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={sending} onPress={() => onOpenChange(false)}>
            取消
          </Button>
          <Button isDisabled={Boolean(blocker) || sending} onPress={() => submit.mutate()}>
            提交老板确认
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// ---- change request detail and forcing ----

export function ChangeRequestForceDialog({
  requestId,
  onOpenChange,
}: {
  requestId: string;
  onOpenChange: (open: boolean) => void;
}) {
  const queryClient = useQueryClient();
  const permissions = usePermissions();
  const [decision, setDecision] = useState('APPROVE');
  const [reason, setReason] = useState('');
  const request = useQuery({
    queryKey: ['service-provider-change-request', requestId],
    queryFn: ({ signal }) => orderOperations.dispatchServiceProviderChangeRequest(requestId, signal),
  });
  const data = request.data;
  const force = useMutation({
    mutationFn: () =>
      orderOperations.dispatchForceChangeRequest(requestId, {
        expectedVersion: data?.version ?? 0,
        decision,
        reason: reason.trim(),
      }),
    onSuccess: async () => {
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: ['service-provider-change-requests'] }),
        queryClient.invalidateQueries({ queryKey: ['service-provider-change-request', requestId] }),
        queryClient.invalidateQueries({ queryKey: ['order-detail', data?.orderId ?? ''] }),
      ]);
      messageBus.success(decision === 'APPROVE' ? '更换申请已强制批准' : '更换申请已强制驳回');
      onOpenChange(false);
    },
    onError: (error) => {
      if (conflicts(error, [409, 422])) void request.refetch();
      messageBus.error(errorMessage(error, '更换申请强制处理失败'));
    },
  });
  const sending = force.isPending;
  const canForce = canForceChangeRequest(data, permissions.has);
  const forcedOrAnswered = data && (data.forcedReason || data.responseNote);
  return (
    <Dialog open onOpenChange={guarded(sending, onOpenChange)}>
      <DialogContent dismissable={!sending} className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>指定打手更换申请详情</DialogTitle>
          <DialogDescription>
            {data
              ? `${data.requestNo ?? ''} · ${data.order?.orderNo ?? '订单编号暂不可用'}`
              : '正在读取申请详情'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {request.isPending ? (
            <p role="status" className="text-sm text-muted-foreground">
              正在读取申请详情…
            </p>
          ) : request.isError || !data ? (
            <div role="alert" className="flex flex-col items-start gap-2 text-sm">
              <p>申请详情读取失败</p>
              <Button variant="outline" size="sm" onPress={() => void request.refetch()}>
                重新加载
              </Button>
            </div>
          ) : (
            <>
              <dl className="grid grid-cols-2 gap-3">
                <Field name="状态 / 版本">
                  <DictionaryLabel code="SERVICE_PROVIDER_CHANGE_STATUS" value={data.status} /> · v
                  {data.version ?? '—'}
                </Field>
                <Field name="发起人 / 时间">
                  {data.requestedByName ?? '—'} · {formatDateTime(data.requestedAt)}
                </Field>
                <Field name="原指定打手">
                  <ProviderLine provider={data.originalDesignatedServiceProvider} />
                </Field>
                <Field name="拟更换打手">
                  <ProviderLine provider={data.proposedServiceProvider} />
                </Field>
                <Field name="失效时间">{formatDateTime(data.expiresAt)}</Field>
                <Field name="建议截止">{formatDateTime(data.proposedDeadlineAt)}</Field>
              </dl>
              <Field name="申请原因">{data.reason || '—'}</Field>
              {forcedOrAnswered && (
                <Field name="处理记录">
                  <span className="flex flex-col">
                    <span>{data.forcedReason || data.responseNote}</span>
                    <span className="text-xs text-muted-foreground">
                      {data.forcedAt
                        ? `强制处理人：${data.forcedByName ?? '—'} · ${formatDateTime(data.forcedAt)}`
                        : `老板响应：${formatDateTime(data.respondedAt)}`}
                    </span>
                  </span>
                </Field>
              )}
              {canForce && (
                <section aria-label="客服强制处理" className="flex flex-col gap-3 rounded-md border p-3">
                  <h3 className="text-sm font-medium">客服强制处理</h3>
                  <FormField id="force-decision" label="处理结论">
                    <DictionarySelect
                      id="force-decision"
                      aria-label="处理结论"
                      code="SERVICE_PROVIDER_CHANGE_DECISION"
                      value={decision}
                      onValueChange={(value: string | null) => value && setDecision(value)}
                    />
                  </FormField>
                  <FormField id="force-reason" label="强制处理依据">
                    <Textarea
                      id="force-reason"
                      maxLength={3000}
                      placeholder="至少填写 5 个字，记录超时处置或人工判断依据"
                      value={reason}
                      onChange={(event) => setReason(event.currentTarget.value)}
                    />
                  </FormField>
                </section>
              )}
            </>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={sending} onPress={() => onOpenChange(false)}>
            关闭
          </Button>
          {canForce && (
            <Button
              isDisabled={sending || data?.version === undefined || reason.trim().length < 5}
              onPress={() => force.mutate()}
            >
              提交强制处理
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// ---- collaboration review ----

export function CollaborationRequestReviewDialog({
  requestId,
  onOpenChange,
  onDecided,
}: {
  requestId: string;
  onOpenChange: (open: boolean) => void;
  /** Refetches the queue the dialog was opened from. */
  onDecided: () => void;
}) {
  // Another request starts with approval and an empty reason.
  return (
    <CollaborationReview
      key={requestId}
      requestId={requestId}
      onOpenChange={onOpenChange}
      onDecided={onDecided}
    />
  );
}

function CollaborationReview({
  requestId,
  onOpenChange,
  onDecided,
}: {
  requestId: string;
  onOpenChange: (open: boolean) => void;
  onDecided: () => void;
}) {
  const queryClient = useQueryClient();
  const permissions = usePermissions();
  const [decision, setDecision] = useState<CollaborationDecision>('APPROVE');
  const [reason, setReason] = useState('');
  const key = ['service-provider-collaboration-request', requestId] as const;
  const request = useQuery({
    queryKey: key,
    queryFn: ({ signal }) => orderOperations.dispatchCollaborationRequest(requestId, signal),
  });
  const data = request.data;
  const decide = useMutation({
    mutationFn: () =>
      orderOperations.dispatchCollaborationRequestDecision(
        requestId,
        collaborationDecisionBody(decision, data?.version ?? 0, reason),
      ),
    onSuccess: async () => {
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: ['service-provider-collaboration-requests'] }),
        queryClient.invalidateQueries({ queryKey: key }),
        queryClient.invalidateQueries({ queryKey: ['order-detail', data?.order?.documentId ?? ''] }),
        queryClient.invalidateQueries({ queryKey: ['order-detail-by-number', data?.order?.orderNo ?? ''] }),
        queryClient.invalidateQueries({ queryKey: ['orders'] }),
      ]);
      onDecided();
      messageBus.success(decision === 'APPROVE' ? '协作打手申请已通过并生效' : '协作打手申请已驳回');
      onOpenChange(false);
    },
    onError: async (error) => {
      if (conflicts(error, [409])) {
        await queryClient.invalidateQueries({ queryKey: ['service-provider-collaboration-requests'] });
        void request.refetch();
        onDecided();
        messageBus.warning('协作申请状态或版本已变化，数据已刷新，请重新确认');
        return;
      }
      messageBus.error(errorMessage(error, '协作打手申请审核失败'));
    },
  });
  const sending = decide.isPending;
  const canReview = permissions.has('assignment.manage') && data?.status === 'PENDING_ADMIN_REVIEW';
  const warning = collaborationReasonWarning(decision, reason);
  const shares = data?.collaborationShares ?? [];
  return (
    <Dialog open onOpenChange={guarded(sending, onOpenChange)}>
      <DialogContent dismissable={!sending} className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>协作打手申请详情</DialogTitle>
          <DialogDescription>
            {data ? `${data.requestNo ?? ''} · ${data.order?.orderNo ?? ''}` : '正在读取申请详情'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {request.isPending ? (
            <p role="status" className="text-sm text-muted-foreground">
              正在读取申请详情…
            </p>
          ) : request.isError || !data ? (
            <div role="alert" className="flex flex-col items-start gap-2 text-sm">
              <p>申请详情读取失败</p>
              <Button variant="outline" size="sm" onPress={() => void request.refetch()}>
                重新加载
              </Button>
            </div>
          ) : (
            <>
              <dl className="grid grid-cols-2 gap-3">
                <Field name="申请类型">{label(COLLABORATION_TYPE_LABELS, data.requestType)}</Field>
                <Field name="状态 / 版本">
                  {label(COLLABORATION_STATUS_LABELS, data.status)} · v{data.version}
                </Field>
                <Field name="申请人">
                  <ProviderLine provider={data.requesterServiceProvider} />
                </Field>
                <Field name="目标协作打手">
                  <ProviderLine provider={data.targetServiceProvider} />
                </Field>
                <Field name="申请 / 失效时间">
                  {formatDateTime(data.requestedAt)} / {formatDateTime(data.expiresAt)}
                </Field>
                <Field name="受邀响应 / 后台处理">
                  {formatDateTime(data.inviteeRespondedAt)} / {formatDateTime(data.reviewedAt)}
                </Field>
              </dl>
              <Field name="申请原因">{data.reason || '—'}</Field>
              {data.resolutionSource && (
                <Field name="处理结果">
                  {label(RESOLUTION_SOURCE_LABELS, data.resolutionSource)}
                  {data.reviewedByName ? ` · ${data.reviewedByName}` : ''}
                  {data.resolutionReason ? `：${data.resolutionReason}` : ''}
                </Field>
              )}
              <section aria-label="申请后结算比例" className="flex flex-col gap-2">
                <h3 className="flex items-center gap-2 text-sm font-medium">
                  申请后结算比例 <Badge variant="outline">合计 {formatRate(sharesTotal(data))}</Badge>
                </h3>
                {shares.length === 0 ? (
                  <p className="text-sm text-muted-foreground">该申请没有比例调整</p>
                ) : (
                  <ul className="flex flex-col gap-1">
                    {shares.map((share) => (
                      <li key={share.serviceProviderId} className="flex items-center justify-between text-sm">
                        <span className="flex flex-col">
                          <span>{share.serviceProvider?.displayName || '历史参与人'}</span>
                          <span className="text-xs text-muted-foreground">
                            {share.serviceProvider?.serviceProviderNo || share.serviceProviderId} ·{' '}
                            {share.allocationStatus ?? '—'}
                          </span>
                        </span>
                        <span className="tabular-nums">{formatRate(share.rateBps)}</span>
                      </li>
                    ))}
                  </ul>
                )}
              </section>
              <BusinessFileEvidenceList
                files={data.attachments ?? []}
                title="申请附件"
                emptyMessage="申请人未上传附件"
                canAccess={permissions.has('assignment.manage')}
                permissionMessage="当前账号没有查看协作申请附件的权限"
              />
              {canReview && (
                <section aria-label="后台审核" className="flex flex-col gap-3 rounded-md border p-3">
                  <FormField id="collaboration-decision" label="审核结论">
                    <TreeSelect
                      id="collaboration-decision"
                      aria-label="审核结论"
                      options={[
                        { value: 'APPROVE', label: '通过申请' },
                        { value: 'REJECT', label: '驳回申请' },
                      ]}
                      value={decision}
                      onValueChange={(value) =>
                        value && setDecision(value === 'REJECT' ? 'REJECT' : 'APPROVE')
                      }
                    />
                  </FormField>
                  <FormField
                    id="collaboration-reason"
                    label={decision === 'REJECT' ? '驳回原因' : '审核备注（选填）'}
                  >
                    <Textarea
                      id="collaboration-reason"
                      maxLength={3000}
                      placeholder={decision === 'REJECT' ? '至少 5 个字，说明驳回原因' : '记录审核依据，选填'}
                      value={reason}
                      onChange={(event) => setReason(event.currentTarget.value)}
                    />
                  </FormField>
                  {warning && (
                    <p role="alert" className="text-sm text-destructive">
                      {warning}
                    </p>
                  )}
                </section>
              )}
            </>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={sending} onPress={() => onOpenChange(false)}>
            关闭
          </Button>
          {canReview && (
            <Button
              variant={decision === 'REJECT' ? 'destructive' : 'default'}
              isDisabled={sending || !canSubmitCollaborationDecision(decision, reason)}
              onPress={() => decide.mutate()}
            >
              {decision === 'REJECT' ? '确认驳回' : '确认通过'}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
