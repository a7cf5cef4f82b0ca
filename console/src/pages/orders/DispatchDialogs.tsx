// The dialogs that carry out one action on one order: dispatch, reassignment, collaborators,
// shares, progress, evidence, invitation cancel and the owner's reassignment request. Thin
// views over dispatch-model.ts and dispatch-form.ts.
import { useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { FileImage, FileVideo, X } from 'lucide-react';
import { isApiError } from '@/api/api-error';
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { CopyButton } from '@/components/ui/copy-button';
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
import { Switch } from '@/components/ui/switch';
import { Textarea } from '@/components/ui/textarea';
import { TreeSelect, type TreeSelectOption } from '@/components/ui/tree-select';
import { DictionaryLabel } from '@/dictionaries/DictionaryLabel';
import { DictionarySelect } from '@/dictionaries/DictionarySelect';
import { useServerNow } from '@/hooks/use-server-now';
import { formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { loadAllServiceProviderOptions } from '@/pages/accounts/service-providers-api';
import { dispatchFormReducer, type DispatchForm } from './dispatch-form';
import {
  type DispatchActionId,
  type EvidenceFile,
  checkSharePlan,
  dispatchActionTitles,
  dispatchInvalidations,
  dispatchSubmitLabel,
  dispatchSuccessToast,
  evidenceIdentity,
  isProviderPicking,
  isShareEditing,
  isSwitchingFromDesignated,
  minimumParticipants,
  offeredDialogActions,
  percentTextToBps,
  providerListFor,
  reconcileLinkedRequest,
  removableCollaborators,
  resolveOrderActions,
  seedSharePlan,
  sharePlanSource,
  toIsoTimestamp,
  usableChangeRequests,
  validateDispatchAction,
  validateProgressEvidence,
} from './dispatch-model';
import type {
  BusinessFile,
  OrderRecord,
  OwnerReassignmentRequest,
  ProviderSummary,
  ServiceProviderChangeRequest,
} from './order-types';
import { orderOperations } from './orders-api';
import { StartDirectConversationButton } from './StartDirectConversationButton';

export const orderDetailKey = (orderId: string) => ['order-detail', orderId] as const;

function errorMessage(error: unknown, fallback: string): string {
  return isApiError(error) && error.message ? error.message : fallback;
}

function refetchesOnConflict(error: unknown): boolean {
  return isApiError(error) && (error.status === 409 || error.status === 422);
}

function contextLine(
  order: OrderRecord | null | undefined,
  request?: { requestNo?: string; orderNo?: string },
) {
  if (order?.orderNo) return `${order.orderNo} · ${order.title ?? ''}`;
  if (request?.requestNo) return `${request.requestNo} · ${request.orderNo ?? '订单编号暂不可用'}`;
  return '读取订单上下文';
}

/** Nothing is dismissed while a submission runs. */
function guardedOpenChange(sending: boolean, onOpenChange: (open: boolean) => void) {
  return (open: boolean) => {
    if (!open && sending) return;
    onOpenChange(open);
  };
}

function useOrderDetail(orderId: string, enabled: boolean) {
  return useQuery({
    queryKey: orderDetailKey(orderId),
    queryFn: ({ signal }) => orderOperations.ordersGet(orderId, signal),
    enabled: enabled && orderId !== '',
  });
}

function ProviderLine({
  provider,
  numberLabel = '打手编号',
}: {
  provider: ProviderSummary | null | undefined;
  numberLabel?: string;
}) {
  if (!provider) return <span className="text-muted-foreground">—</span>;
  return (
    <span className="inline-flex items-center gap-1">
      <span className="font-medium">{provider.displayName || '未返回打手名称'}</span>
      <span className="text-xs text-muted-foreground">
        {provider.serviceProviderNo || '打手编号暂不可用'}
      </span>
      {provider.serviceProviderNo && <CopyButton text={provider.serviceProviderNo} label={numberLabel} />}
      <StartDirectConversationButton
        targetBusinessId={provider.serviceProviderNo}
        targetType="SERVICE_PROVIDER"
        targetDisplayName={provider.displayName}
      />
    </span>
  );
}

export interface DispatchDialogHostProps {
  order?: OrderRecord | null;
  defaultAction: DispatchActionId;
  ownerReassignmentRequest?: OwnerReassignmentRequest | null;
  serviceProviderChangeRequest?: ServiceProviderChangeRequest | null;
  onOpenChange: (open: boolean) => void;
}

function derivedOrderId(props: DispatchDialogHostProps): string {
  return (
    props.order?.documentId ??
    props.ownerReassignmentRequest?.order?.documentId ??
    props.serviceProviderChangeRequest?.orderId ??
    ''
  );
}

/** Shows the dialog of the current action; open while an order id can be derived. */
export function DispatchDialogHost(props: DispatchDialogHostProps) {
  const orderId = derivedOrderId(props);
  if (orderId === '') return null;
  // A new action, order or request starts the host afresh (action and uploads reset).
  const key = [
    props.defaultAction,
    orderId,
    props.ownerReassignmentRequest?.documentId ?? '',
    props.serviceProviderChangeRequest?.documentId ?? '',
  ].join('|');
  return <HostBody key={key} {...props} orderId={orderId} />;
}

function HostBody(props: DispatchDialogHostProps & { orderId: string }) {
  const [action, setAction] = useState<DispatchActionId>(props.defaultAction);
  const [uploaded, setUploaded] = useState<BusinessFile[]>([]);
  if (action === 'progress-evidence') {
    return (
      <ProgressEvidenceStep
        order={props.order}
        orderId={props.orderId}
        onOpenChange={props.onOpenChange}
        onUploaded={(files) => {
          setUploaded(files);
          setAction('report-progress');
        }}
      />
    );
  }
  if (action === 'cancel-invitation') {
    return (
      <CancelInvitationDialog order={props.order} orderId={props.orderId} onOpenChange={props.onOpenChange} />
    );
  }
  return (
    <DispatchActionDialog
      {...props}
      action={action}
      uploadedFiles={uploaded}
      onEvidenceStep={() => setAction('progress-evidence')}
    />
  );
}

export interface ProgressEvidenceStepProps {
  order?: OrderRecord | null;
  orderId: string;
  onOpenChange: (open: boolean) => void;
  onUploaded: (files: BusinessFile[]) => void;
}

const EVIDENCE_TYPES = 'image/jpeg,image/png,image/webp,video/mp4,video/quicktime';

export function ProgressEvidenceStep({
  order,
  orderId,
  onOpenChange,
  onUploaded,
}: ProgressEvidenceStepProps) {
  const permissions = usePermissions();
  const [files, setFiles] = useState<File[]>([]);
  const picker = useRef<HTMLInputElement | null>(null);
  const upload = useMutation({
    mutationFn: (chosen: File[]) =>
      Promise.all(chosen.map((file) => orderOperations.orderProgressMediaUpload(file, orderId))),
    onSuccess: (records) => {
      messageBus.success(`已上传 ${records.length} 个进度凭证`);
      onUploaded(records);
    },
    onError: (error) => messageBus.error(errorMessage(error, '进度凭证上传失败')),
  });
  const blocking = permissions.has('progress.report-on-behalf')
    ? validateProgressEvidence(files as EvidenceFile[])
    : '当前账号没有代报订单进度权限';
  return (
    <Dialog open onOpenChange={guardedOpenChange(upload.isPending, onOpenChange)}>
      <DialogContent dismissable={!upload.isPending}>
        <DialogHeader>
          <DialogTitle>{dispatchActionTitles['progress-evidence']}</DialogTitle>
          <DialogDescription>{contextLine(order)}</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <div className="flex flex-col gap-1">
            <span className="text-sm font-medium">选择代报进度凭证</span>
            {/* The engine's own file control speaks the system's language; ours speaks Chinese. */}
            <div className="flex items-center gap-2">
              <input
                ref={picker}
                type="file"
                multiple
                accept={EVIDENCE_TYPES}
                aria-label="选择代报进度凭证"
                className="sr-only"
                onChange={(event) => {
                  setFiles(Array.from(event.currentTarget.files ?? []));
                  // Choosing the same files again after a removal must fire a change.
                  event.currentTarget.value = '';
                }}
              />
              <Button
                size="sm"
                variant="outline"
                isDisabled={upload.isPending}
                onPress={() => picker.current?.click()}
              >
                选择文件
              </Button>
              <span className="text-sm text-muted-foreground">
                {files.length > 0 ? `已选择 ${files.length} 个文件` : '未选择文件'}
              </span>
            </div>
          </div>
          <p className="text-xs text-muted-foreground">
            选择 2～9 个文件，且至少包含一张 JPEG/PNG/WebP 图片和一段 MP4/MOV 视频。上传成功后再填写订单进度。
          </p>
          <ul className="flex flex-col gap-1" aria-label="已选择的进度凭证">
            {files.map((file) => (
              <li key={evidenceIdentity(file)} className="flex items-center gap-2 text-sm">
                {file.type.startsWith('video/') ? (
                  <FileVideo className="size-4" />
                ) : (
                  <FileImage className="size-4" />
                )}
                <span className="min-w-0 flex-1 truncate">{file.name}</span>
                <span className="text-xs text-muted-foreground">
                  {(file.size / 1024 / 1024).toFixed(2)} MB
                </span>
                <Button
                  variant="ghost"
                  size="icon-xs"
                  aria-label={`移除 ${file.name}`}
                  onPress={() => setFiles((list) => list.filter((f) => f !== file))}
                >
                  <X />
                </Button>
              </li>
            ))}
          </ul>
          {blocking && (
            <p className="text-sm text-destructive" role="alert">
              {blocking}
            </p>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={upload.isPending} onPress={() => onOpenChange(false)}>
            取消
          </Button>
          <Button isDisabled={!!blocking || upload.isPending} onPress={() => upload.mutate(files)}>
            上传并填写进度
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function initialForm(props: DispatchActionDialogProps, order: OrderRecord | null | undefined): DispatchForm {
  const chosen =
    props.ownerReassignmentRequest?.preferredServiceProvider?.documentId ??
    props.serviceProviderChangeRequest?.proposedServiceProvider?.documentId ??
    (props.action === 'assign' ? order?.designatedServiceProvider?.documentId : undefined);
  return {
    chosenProviderId: chosen,
    linkedRequestId: props.serviceProviderChangeRequest?.documentId,
    removedProviderId: undefined,
    reason: '',
    description: '',
    percentText: String(order?.progressPercent ?? 0),
    deadline: '',
    plan: [],
    planConfirmed: false,
  };
}

type Load = 'loading' | 'error' | 'ready';
const loadOf = (query: { isPending: boolean; isError: boolean }): Load =>
  query.isError ? 'error' : query.isPending ? 'loading' : 'ready';

export interface DispatchActionDialogProps extends DispatchDialogHostProps {
  orderId: string;
  action: DispatchActionId;
  uploadedFiles: readonly BusinessFile[];
  onEvidenceStep: () => void;
}

export function DispatchActionDialog(props: DispatchActionDialogProps) {
  const { action, orderId, onOpenChange } = props;
  const permissions = usePermissions();
  const queryClient = useQueryClient();
  const now = useServerNow();
  const canRead = permissions.has('order.read');
  const canManage = permissions.has('assignment.manage');
  const picking = isProviderPicking(action);
  const detail = useOrderDetail(orderId, canRead);
  const candidates = useQuery({
    queryKey: ['service-provider-candidates', orderId],
    queryFn: ({ signal }) => orderOperations.dispatchCandidates(orderId, signal),
    enabled: picking && canRead && canManage,
  });
  const options = useQuery({
    queryKey: ['service-provider-options'],
    queryFn: ({ signal }) => loadAllServiceProviderOptions(signal),
    enabled: picking && canRead && canManage,
  });
  const changeRequests = useQuery({
    queryKey: ['service-provider-change-requests', 'approved-for-assignment', orderId],
    queryFn: ({ signal }) =>
      orderOperations.dispatchServiceProviderChangeRequests(
        { orderId, status: 'APPROVED', page: 1, pageSize: 100 },
        signal,
      ),
    enabled: action === 'assign' && canRead && canManage,
  });
  // The freshly read detail first, the row handed in second; never a row's version alone.
  const order = detail.data ?? props.order ?? undefined;
  const [form, send] = useReducer(dispatchFormReducer, undefined, () => initialForm(props, order));
  const providerList = useMemo(
    () => providerListFor(action, options.data ?? [], order),
    [action, options.data, order],
  );

  // The plan follows the server's allocations and the chosen provider, and only when they
  // change in content: an equal refetch keeps the operator's edits.
  const planSource = sharePlanSource(detail.data, form.chosenProviderId);
  useEffect(() => {
    if (detail.data)
      send({ type: 'seed-plan', plan: seedSharePlan(detail.data, action, form.chosenProviderId) });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- planSource stands for the data read here
  }, [planSource, action]);

  const switching = isSwitchingFromDesignated(action, order, form.chosenProviderId);
  const usable = useMemo(
    () => usableChangeRequests(changeRequests.data?.items ?? [], form.chosenProviderId, now),
    [changeRequests.data, form.chosenProviderId, now],
  );
  const usableIds = usable.map((r) => r.documentId).join(',');
  useEffect(() => {
    const next = reconcileLinkedRequest(form.linkedRequestId, switching, usable);
    if (next !== form.linkedRequestId) send({ type: 'link-request', requestId: next });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- usableIds stands for the usable list
  }, [switching, usableIds]);

  const offered = offeredDialogActions(resolveOrderActions(detail.data, permissions.has), {
    ownerRequest: !!props.ownerReassignmentRequest,
    changeRequest: !!props.serviceProviderChangeRequest,
  });
  const submit = useMutation({
    mutationFn: () => submitAction(props, order as OrderRecord, form),
    onSuccess: async () => {
      await Promise.all(
        dispatchInvalidations(orderId).map((queryKey) => queryClient.invalidateQueries({ queryKey })),
      );
      messageBus.success(dispatchSuccessToast(action));
      onOpenChange(false);
    },
    onError: (error) => {
      messageBus.error(errorMessage(error, '订单处理失败'));
      if (refetchesOnConflict(error)) {
        void detail.refetch();
        if (picking) {
          void candidates.refetch();
          void options.refetch();
        }
      }
    },
  });
  const blocking = validateDispatchAction({
    action,
    canReadOrders: canRead,
    order: detail.data,
    offered,
    options: loadOf(options),
    providerList,
    candidates: loadOf(candidates),
    candidateList: candidates.data ?? [],
    chosenProviderId: form.chosenProviderId,
    changeRequests: loadOf(changeRequests),
    usableRequests: usable,
    linkedRequestId: form.linkedRequestId,
    removedProviderId: form.removedProviderId,
    plan: form.plan,
    planConfirmed: form.planConfirmed,
    percentText: form.percentText,
    description: form.description,
    uploadedFiles: props.uploadedFiles,
    reason: form.reason,
  });
  const sending = submit.isPending;
  const title = dispatchActionTitles[action];
  const designatedId = order?.designatedServiceProvider?.documentId;
  // Built once per list, not on every keystroke of the form: the list may hold thousands.
  const targetOptions = useMemo(() => {
    const candidateOf = new Map((candidates.data ?? []).map((c) => [c.serviceProvider.documentId, c]));
    return providerList.map<TreeSelectOption>((option) => {
      const candidate = candidateOf.get(option.documentId);
      const description = candidate
        ? `可派单 · ${candidate.activeOrderCount ?? 0} 个进行中 · ⭐ ${option.averageRating ?? '—'} (${option.completedOrderCount ?? 0}单完工)`
        : option.availableForBooking
          ? '当前订单不可派'
          : '暂不可接单';
      return {
        value: option.documentId,
        label: `${option.displayName ?? '未返回打手名称'} · ${option.serviceProviderNo ?? ''}`,
        textValue: `${option.displayName ?? ''} ${option.serviceProviderNo ?? ''}`,
        description: option.documentId === designatedId ? `老板指定 · ${description}` : description,
        disabled: !candidate,
      };
    });
  }, [providerList, candidates.data, designatedId]);

  return (
    <Dialog open onOpenChange={guardedOpenChange(sending, onOpenChange)}>
      <DialogContent dismissable={!sending} className={cn(isShareEditing(action) && 'sm:max-w-3xl')}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>
            {contextLine(order, {
              requestNo:
                props.ownerReassignmentRequest?.requestNo ?? props.serviceProviderChangeRequest?.requestNo,
              orderNo:
                props.ownerReassignmentRequest?.order?.orderNo ??
                props.serviceProviderChangeRequest?.order?.orderNo,
            })}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex max-h-[70vh] flex-col gap-4 overflow-y-auto">
          <OrderContextCards
            order={order}
            ownerRequest={props.ownerReassignmentRequest}
            changeRequest={props.serviceProviderChangeRequest}
            chosenProviderId={form.chosenProviderId}
            canPick={picking && providerList.some((o) => o.documentId === designatedId)}
            onPick={(id) => send({ type: 'choose-provider', providerId: id })}
          />
          {props.ownerReassignmentRequest?.requestNo && (
            <p className="text-sm">
              本次邀请会关联已批准的老板改派请求 {props.ownerReassignmentRequest.requestNo}
              ；目标打手接受后改派才生效。
            </p>
          )}
          {order?.pendingServiceProviderInvitation && <PendingInvitationNote order={order} />}
          {picking && (
            <FormField id="dispatch-target" label="目标打手">
              <TreeSelect
                id="dispatch-target"
                aria-label="目标打手"
                selectionMode="single"
                searchable
                options={targetOptions}
                value={form.chosenProviderId ?? null}
                placeholder={options.isPending ? '正在读取打手列表…' : '请选择目标打手'}
                emptyContent={
                  options.isError
                    ? '打手列表读取失败'
                    : action === 'reassign'
                      ? '当前没有其他可改派打手'
                      : '没有打手数据'
                }
                onValueChange={(value: string | null) =>
                  send({ type: 'choose-provider', providerId: value ?? undefined })
                }
              />
            </FormField>
          )}
          {switching && (
            <FormField id="dispatch-change-request" label="老板已批准的更换申请">
              <TreeSelect
                id="dispatch-change-request"
                aria-label="老板已批准的更换申请"
                selectionMode="single"
                options={usable.map((r) => ({
                  value: r.documentId,
                  label: `${r.requestNo ?? r.documentId} · ${r.proposedServiceProvider?.displayName ?? ''}`,
                  description: `申请于 ${formatDateTime(r.requestedAt)} · ${r.reason ?? ''}`,
                }))}
                value={form.linkedRequestId ?? null}
                placeholder={usable.length > 0 ? '选择本次派单关联的更换申请' : '当前无须关联更换申请'}
                onValueChange={(value: string | null) =>
                  send({ type: 'link-request', requestId: value ?? undefined })
                }
              />
              <p className="text-xs text-muted-foreground">
                若该订单已走老板同意流程，应关联匹配且仍有效的批准申请；没有可用申请时，按当前后端规则仍可直接首次派单。
              </p>
            </FormField>
          )}
          {action === 'remove-provider' && (
            <FormField id="dispatch-removed" label="待移除协作打手">
              <TreeSelect
                id="dispatch-removed"
                aria-label="待移除协作打手"
                selectionMode="single"
                options={removableCollaborators(order).map((p) => ({
                  value: p.documentId,
                  label: `${p.displayName ?? '未返回打手名称'} · ${p.serviceProviderNo ?? ''}`,
                  description: 'ACTIVE · 协作打手',
                }))}
                value={form.removedProviderId ?? null}
                onValueChange={(value: string | null) =>
                  send({ type: 'choose-removed', providerId: value ?? undefined })
                }
              />
              <p className="text-xs text-muted-foreground">主打手不能直接移除，如需更换请使用“邀请改派”。</p>
            </FormField>
          )}
          {isShareEditing(action) && (
            <ShareEditor
              action={action}
              order={order}
              form={form}
              send={send}
              providerNames={(id) =>
                candidates.data?.find((c) => c.serviceProvider.documentId === id)?.serviceProvider ??
                options.data?.find((o) => o.documentId === id)
              }
            />
          )}
          {action === 'reassign' && (
            <FormField id="dispatch-deadline" label="调整后的服务截止（可选）">
              <Input
                id="dispatch-deadline"
                type="datetime-local"
                value={form.deadline}
                onChange={(event) =>
                  send({ type: 'field', field: 'deadline', value: event.currentTarget.value })
                }
              />
            </FormField>
          )}
          {(action === 'correct-progress' || action === 'report-progress') && (
            <>
              <FormField id="dispatch-percent" label="变更后进度">
                <Input
                  id="dispatch-percent"
                  type="number"
                  min={0}
                  max={100}
                  step={1}
                  value={form.percentText}
                  onChange={(event) =>
                    send({ type: 'field', field: 'percentText', value: event.currentTarget.value })
                  }
                />
              </FormField>
              <FormField id="dispatch-description" label="进度说明">
                <Textarea
                  id="dispatch-description"
                  maxLength={3000}
                  value={form.description}
                  onChange={(event) =>
                    send({ type: 'field', field: 'description', value: event.currentTarget.value })
                  }
                />
              </FormField>
            </>
          )}
          {action === 'report-progress' && (
            <EvidenceSummary
              files={props.uploadedFiles}
              onEvidenceStep={props.onEvidenceStep}
              disabled={sending}
            />
          )}
          <FormField id="dispatch-reason" label="操作原因">
            <Textarea
              id="dispatch-reason"
              maxLength={3000}
              value={form.reason}
              onChange={(event) => send({ type: 'field', field: 'reason', value: event.currentTarget.value })}
            />
          </FormField>
          {blocking && (
            <p className="text-sm text-destructive" role="alert" data-dispatch-blocking>
              {blocking}
            </p>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={sending} onPress={() => onOpenChange(false)}>
            取消
          </Button>
          <Button isDisabled={!!blocking || sending} onPress={() => submit.mutate()}>
            {dispatchSubmitLabel(action, !!props.ownerReassignmentRequest)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function submitAction(props: DispatchActionDialogProps, order: OrderRecord, form: DispatchForm) {
  const id = props.orderId;
  const base = { reason: form.reason.trim(), expectedVersion: order.version };
  const provider = form.chosenProviderId ?? '';
  switch (props.action) {
    case 'assign':
      return orderOperations.dispatchAssign(id, {
        ...base,
        serviceProviderId: provider,
        linkedServiceProviderChangeRequestId: form.linkedRequestId ?? null,
      });
    case 'reassign':
      return orderOperations.dispatchReassign(id, {
        ...base,
        newServiceProviderId: provider,
        collaborationShares: form.plan,
        ownerReassignmentRequestId: props.ownerReassignmentRequest?.documentId ?? null,
        newDeadlineAt: toIsoTimestamp(form.deadline) ?? null,
      });
    case 'add-provider':
      return orderOperations.dispatchAddServiceProvider(id, {
        ...base,
        serviceProviderId: provider,
        collaborationShares: form.plan,
      });
    case 'shares':
      return orderOperations.dispatchUpdateCollaborationShares(id, {
        ...base,
        collaborationShares: form.plan,
      });
    case 'remove-provider':
      return orderOperations.dispatchRemoveServiceProvider(id, form.removedProviderId ?? '', {
        ...base,
        collaborationShares: form.plan,
      });
    case 'correct-progress':
      return orderOperations.dispatchProgressCorrection(id, {
        ...base,
        percent: Number(form.percentText.trim()),
        description: form.description.trim(),
      });
    case 'report-progress':
      return orderOperations.dispatchProgressOnBehalf(id, {
        ...base,
        percent: Number(form.percentText.trim()),
        description: form.description.trim(),
        attachmentFileIds: props.uploadedFiles.map((file) => file.documentId),
      });
    default:
      return Promise.reject(new Error(`no submission for ${props.action}`));
  }
}

function OrderContextCards(props: {
  order: OrderRecord | undefined;
  ownerRequest?: OwnerReassignmentRequest | null;
  changeRequest?: ServiceProviderChangeRequest | null;
  chosenProviderId: string | undefined;
  canPick: boolean;
  onPick: (id: string) => void;
}) {
  const { order } = props;
  const owner = order?.owner;
  const ownerName = owner?.nickname || owner?.displayName || '未知客户';
  const designated = order?.designatedServiceProvider;
  const preferred = props.ownerRequest?.preferredServiceProvider;
  const shown =
    designated ??
    preferred ??
    props.changeRequest?.originalDesignatedServiceProvider ??
    order?.assignedServiceProvider;
  const badge = designated
    ? '老板已指定打手下单'
    : preferred
      ? '期望打手'
      : shown
        ? '当前承接打手'
        : undefined;
  const pickable = (designated ?? preferred)?.documentId;
  return (
    <div className="grid gap-3 sm:grid-cols-2">
      <section className="rounded-lg border p-3" aria-label="下单老板">
        <p className="text-xs text-muted-foreground">下单老板 · 客户信息</p>
        <div className="mt-1 flex items-center gap-2">
          <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-muted text-sm">
            {ownerName === '未知客户' ? '客' : [...ownerName][0]}
          </span>
          {/* The number under the name, so a half-width card still shows the whole name. */}
          <span className="grid min-w-0">
            <span className="truncate font-medium">{ownerName}</span>
            <span className="flex items-center gap-1 text-xs text-muted-foreground">
              {owner?.ownerNo || '—'}
              {owner?.ownerNo && <CopyButton text={owner.ownerNo} label="老板编号" />}
              <StartDirectConversationButton
                targetBusinessId={owner?.ownerNo}
                targetType="OWNER"
                targetDisplayName={ownerName}
                sourceOrderId={order?.documentId}
                sourceOrderNo={order?.orderNo}
              />
            </span>
          </span>
        </div>
      </section>
      <section className="rounded-lg border p-3" aria-label="打手信息">
        {shown ? (
          <>
            <Badge variant="secondary">{badge}</Badge>
            <div className="mt-1">
              <ProviderLine provider={shown} />
            </div>
            <p className="text-xs text-muted-foreground">
              {shown.averageRating ?? '—'} 分 · 已完成 {shown.completedOrderCount ?? 0} 单
            </p>
            {props.canPick &&
              pickable &&
              pickable === shown.documentId &&
              props.chosenProviderId !== pickable && (
                <Button size="xs" variant="outline" onPress={() => props.onPick(pickable)}>
                  一键选用
                </Button>
              )}
          </>
        ) : (
          <>
            <Badge variant="secondary">自由派单</Badge>
            <p className="mt-1 text-sm text-muted-foreground">本单未指定打手，可自由调度指派。</p>
          </>
        )}
      </section>
    </div>
  );
}

function PendingInvitationNote({ order }: { order: OrderRecord }) {
  const invitation = order.pendingServiceProviderInvitation;
  if (!invitation) return null;
  return (
    <div className="rounded-lg border border-amber-300 bg-amber-50 p-3 text-sm dark:border-amber-700 dark:bg-amber-950/40">
      <p className="font-medium">当前存在待确认邀请</p>
      <p>
        <DictionaryLabel code="SERVICE_PROVIDER_INVITATION_TYPE" value={invitation.invitationType} /> ·{' '}
        <DictionaryLabel code="SERVICE_PROVIDER_INVITATION_STATUS" value={invitation.status} /> ·{' '}
        {invitation.targetServiceProvider?.displayName ?? '—'}（{formatDateTime(invitation.expiresAt)} 失效）
      </p>
      <p className="text-xs text-muted-foreground">如需撤回，请关闭当前弹窗后选择“取消未确认改派”。</p>
    </div>
  );
}

function EvidenceSummary(props: {
  files: readonly BusinessFile[];
  onEvidenceStep: () => void;
  disabled: boolean;
}) {
  return (
    <section className="flex flex-col gap-2 rounded-lg border p-3" aria-label="已上传的代报进度凭证">
      <p className="text-sm font-medium">已上传的代报进度凭证</p>
      <p className="text-xs text-muted-foreground">
        凭证上传与订单进度提交已经分离；本次提交只绑定下面列出的文件。
      </p>
      {props.files.length === 0 ? (
        <p className="text-sm text-muted-foreground">尚未上传进度凭证</p>
      ) : (
        <ul className="text-sm">
          {props.files.map((file) => (
            <li key={file.documentId} className="flex gap-2">
              <span>{file.fileNo ?? file.documentId}</span>
              <span className="text-muted-foreground">
                {(Number(file.sizeBytes ?? 0) / 1024 / 1024).toFixed(2)} MB
              </span>
              <DictionaryLabel code="BUSINESS_FILE_MEDIA_TYPE" value={file.mediaType} />
            </li>
          ))}
        </ul>
      )}
      <Button
        size="sm"
        variant="outline"
        className="self-start"
        isDisabled={props.disabled}
        onPress={props.onEvidenceStep}
      >
        {props.files.length === 0 ? '上传进度凭证' : '重新上传凭证'}
      </Button>
    </section>
  );
}

function ShareEditor(props: {
  action: DispatchActionId;
  order: OrderRecord | undefined;
  form: DispatchForm;
  send: (event: Parameters<typeof dispatchFormReducer>[1]) => void;
  providerNames: (id: string) => ProviderSummary | undefined;
}) {
  const { action, order, form, send } = props;
  const [asking, setAsking] = useState<string | undefined>();
  const check = checkSharePlan(form.plan, action);
  const participants = order?.serviceProviderParticipants ?? [];
  const allocations = order?.settlementPreview?.allocations ?? [];
  const allocated = new Set(allocations.map((a) => a.serviceProvider?.documentId));
  const history = participants.filter(
    (p) => p.status === 'REPLACED' && !allocated.has(p.serviceProvider?.documentId),
  );
  const summaryOf = (id: string) =>
    props.providerNames(id) ??
    allocations.find((a) => a.serviceProvider?.documentId === id)?.serviceProvider ??
    participants.find((p) => p.serviceProvider?.documentId === id)?.serviceProvider ??
    undefined;
  const counted = form.plan.filter((s) => s.afterSaleCountEnabled).length;
  const paid = form.plan.filter((s) => s.rateBps > 0).length;
  const askedName = asking ? summaryOf(asking)?.displayName : undefined;
  return (
    <section className="flex flex-col gap-2" aria-label="生效后的完整合作分成">
      <div className="flex items-center justify-between">
        <div>
          <p className="text-sm font-semibold">生效后的完整合作分成</p>
          <p className="text-xs text-muted-foreground">比例可为 0%，但全部参与打手合计必须为 100%</p>
        </div>
        <Badge variant={check.totalBps === 10_000 ? 'default' : 'destructive'} data-share-total>
          合计 {(check.totalBps / 100).toFixed(2)}%
        </Badge>
      </div>
      <ul className="flex flex-col gap-2">
        {form.plan.map((share) => {
          const id = share.serviceProviderId;
          const participant = participants.find((p) => p.serviceProvider?.documentId === id);
          const allocation = allocations.find((a) => a.serviceProvider?.documentId === id);
          const type =
            allocation?.participationType ??
            participant?.participationType ??
            (action === 'reassign' && id === form.chosenProviderId ? 'REPLACEMENT' : 'COLLABORATOR');
          const isNewLead = action === 'reassign' && id === form.chosenProviderId;
          const lead = participant?.isLead || type === 'INITIAL' || isNewLead;
          const summary = summaryOf(id);
          const percent = Number.isFinite(share.rateBps) ? share.rateBps / 100 : 0;
          return (
            <li key={id} className="flex flex-col gap-1 rounded-md border p-2" data-share-entry={id}>
              <div className="flex flex-wrap items-center gap-2">
                <ProviderLine provider={summary ?? { documentId: id }} />
                <Badge variant="outline">{isNewLead ? '新主打手' : lead ? '主打手' : '协作打手'}</Badge>
                {participant?.status === 'REPLACED' && <Badge variant="secondary">已退出</Badge>}
                {action === 'remove-provider' && id === form.removedProviderId && (
                  <Badge variant="destructive">本次移除</Badge>
                )}
              </div>
              <div className="flex items-center gap-3">
                <Input
                  aria-label={`${summary?.displayName ?? id} 分成比例`}
                  type="number"
                  min={0}
                  max={100}
                  step={0.01}
                  className="w-28"
                  defaultValue={String(percent)}
                  key={`${id}:${share.rateBps}`}
                  onBlur={(event) =>
                    send({
                      type: 'set-rate',
                      providerId: id,
                      rateBps: percentTextToBps(event.currentTarget.value),
                    })
                  }
                />
                <div className="h-2 flex-1 rounded bg-muted">
                  <div
                    className="h-2 rounded bg-primary"
                    style={{ width: `${Math.min(100, Math.max(0, percent))}%` }}
                  />
                </div>
                <Switch
                  isSelected={share.afterSaleCountEnabled}
                  onChange={(on) =>
                    on ? setAsking(id) : send({ type: 'set-after-sale', providerId: id, enabled: false })
                  }
                >
                  计入售后次数
                </Switch>
              </div>
            </li>
          );
        })}
      </ul>
      {history.map((p, i) => (
        <p key={`${p.serviceProvider?.documentId ?? 'gone'}-${i}`} className="text-xs text-muted-foreground">
          {p.serviceProvider?.displayName ?? '已删除打手'} · {p.serviceProvider?.serviceProviderNo ?? '—'} ·{' '}
          <DictionaryLabel code="SERVICE_PROVIDER_PARTICIPATION_STATUS" value={p.status} /> ·{' '}
          <DictionaryLabel code="SERVICE_PROVIDER_PARTICIPATION_TYPE" value={p.participationType} /> · 退出：
          {formatDateTime(p.leftAt)}
        </p>
      ))}
      <div className="rounded-md border p-2 text-sm" aria-label="确认本次分配方案">
        <p className="font-medium">确认本次分配方案</p>
        <p>
          {form.plan.length} 位打手 · {counted > 0 ? `${counted} 位计入售后` : '均不计入售后'}
        </p>
        <p>
          当前有 {paid} 位参与分成，合计 {(check.totalBps / 100).toFixed(2)}%。
        </p>
        <Checkbox
          isDisabled={!check.complete}
          isSelected={form.planConfirmed}
          onChange={(confirmed) => send({ type: 'confirm-plan', confirmed })}
        >
          我已核对每位打手的分成比例与售后次数设置
        </Checkbox>
        {!check.enoughEntries && (
          <p className="text-xs text-muted-foreground">至少 {minimumParticipants(action)} 位参与打手</p>
        )}
      </div>
      <AlertDialog open={asking !== undefined} onOpenChange={(open) => !open && setAsking(undefined)}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>确认计入该打手的售后次数？</AlertDialogTitle>
            <AlertDialogDescription>
              开启后，如果该订单首次产生售后，{askedName || '该打手'} 将累计 1
              次售后记录；后续修改处理结果不会撤销已经计入的次数。
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>暂不开启</AlertDialogCancel>
            <Button
              onPress={() => {
                if (asking) send({ type: 'set-after-sale', providerId: asking, enabled: true });
                setAsking(undefined);
              }}
            >
              确认计入
            </Button>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </section>
  );
}

export interface CancelInvitationDialogProps {
  order?: OrderRecord | null;
  orderId: string;
  onOpenChange: (open: boolean) => void;
}

export function CancelInvitationDialog({ order: row, orderId, onOpenChange }: CancelInvitationDialogProps) {
  const permissions = usePermissions();
  const queryClient = useQueryClient();
  const canRead = permissions.has('order.read');
  const detail = useOrderDetail(orderId, canRead);
  const [reason, setReason] = useState('');
  const order = detail.data ?? row ?? undefined;
  const invitation = detail.data?.pendingServiceProviderInvitation;
  const cancel = useMutation({
    mutationFn: () =>
      orderOperations.dispatchCancelServiceProviderInvitation(orderId, invitation?.documentId ?? '', {
        reason: reason.trim(),
        expectedVersion: invitation?.version ?? 0,
      }),
    onSuccess: async () => {
      await Promise.all(
        [['dispatch'], ['monitor-orders'], ['orders'], ['order-detail', orderId]].map((queryKey) =>
          queryClient.invalidateQueries({ queryKey }),
        ),
      );
      messageBus.success('待确认打手邀请已取消，当前履约团队保持不变');
      onOpenChange(false);
    },
    onError: (error) => {
      messageBus.error(errorMessage(error, '邀请取消失败'));
      if (refetchesOnConflict(error)) void detail.refetch();
    },
  });
  const blocking =
    !canRead || !permissions.has('assignment.manage')
      ? '当前账号没有读取订单或取消邀请权限'
      : detail.isPending
        ? '正在读取待确认邀请'
        : detail.isError
          ? '待确认邀请读取失败'
          : !invitation
            ? '当前订单没有待确认的改派或协作邀请'
            : !resolveOrderActions(detail.data, permissions.has).includes(
                  'CANCEL_SERVICE_PROVIDER_INVITATION',
                )
              ? '服务端已不允许取消当前邀请'
              : [...reason.trim()].length < 5
                ? '取消原因至少填写 5 个字'
                : undefined;
  const sending = cancel.isPending;
  return (
    <Dialog open onOpenChange={guardedOpenChange(sending, onOpenChange)}>
      <DialogContent dismissable={!sending}>
        <DialogHeader>
          <DialogTitle>{dispatchActionTitles['cancel-invitation']}</DialogTitle>
          <DialogDescription>{contextLine(order)}</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {invitation && (
            <div className="flex flex-col gap-1 text-sm">
              <p>
                <DictionaryLabel code="SERVICE_PROVIDER_INVITATION_TYPE" value={invitation.invitationType} />{' '}
                · <DictionaryLabel code="SERVICE_PROVIDER_INVITATION_STATUS" value={invitation.status} />
              </p>
              <p>
                目标打手 <ProviderLine provider={invitation.targetServiceProvider} />
              </p>
              <p className="text-muted-foreground">
                发起于 {formatDateTime(invitation.requestedAt)}，{formatDateTime(invitation.expiresAt)} 失效
              </p>
            </div>
          )}
          <FormField id="cancel-invitation-reason" label="取消原因">
            <Textarea
              id="cancel-invitation-reason"
              maxLength={3000}
              placeholder="至少填写 5 个字，说明取消原因"
              value={reason}
              onChange={(event) => setReason(event.currentTarget.value)}
            />
          </FormField>
          {blocking && (
            <p className="text-sm text-destructive" role="alert">
              {blocking}
            </p>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={sending} onPress={() => onOpenChange(false)}>
            暂不取消
          </Button>
          <Button variant="destructive" isDisabled={!!blocking || sending} onPress={() => cancel.mutate()}>
            确认取消邀请
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export interface OwnerReassignmentDecisionDialogProps {
  requestItem: OwnerReassignmentRequest | null | undefined;
  onOpenChange: (open: boolean) => void;
}

export function OwnerReassignmentDecisionDialog({
  requestItem,
  onOpenChange,
}: OwnerReassignmentDecisionDialogProps) {
  if (!requestItem) return null;
  return <DecisionBody key={requestItem.documentId} requestItem={requestItem} onOpenChange={onOpenChange} />;
}

function DecisionBody({
  requestItem,
  onOpenChange,
}: {
  requestItem: OwnerReassignmentRequest;
  onOpenChange: (open: boolean) => void;
}) {
  const queryClient = useQueryClient();
  const [decision, setDecision] = useState('APPROVE');
  const [reason, setReason] = useState('');
  const decide = useMutation({
    mutationFn: () =>
      orderOperations.dispatchOwnerReassignmentDecision(requestItem.documentId, {
        expectedVersion: requestItem.version,
        decision,
        reason: reason.trim(),
      }),
    onSuccess: async () => {
      await queryClient.invalidateQueries({ queryKey: ['owner-reassignment-requests'] });
      messageBus.success(decision === 'APPROVE' ? '改派请求已批准' : '改派请求已驳回');
      onOpenChange(false);
    },
    onError: (error) => messageBus.error(errorMessage(error, '改派请求处理失败')),
  });
  const length = [...reason.trim()].length;
  const sending = decide.isPending;
  return (
    <Dialog open onOpenChange={guardedOpenChange(sending, onOpenChange)}>
      <DialogContent dismissable={!sending}>
        <DialogHeader>
          <DialogTitle>处理老板改派请求</DialogTitle>
          <DialogDescription>
            {requestItem.requestNo
              ? `${requestItem.requestNo} · ${requestItem.order?.orderNo ?? '订单编号暂不可用'}`
              : '审核改派请求'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <p className="text-sm">{requestItem.reason}</p>
          <FormField id="owner-decision" label="处理结论">
            <DictionarySelect
              id="owner-decision"
              aria-label="处理结论"
              code="OWNER_REASSIGNMENT_DECISION"
              value={decision}
              onValueChange={(value: string | null) => value && setDecision(value)}
            />
          </FormField>
          <FormField id="owner-decision-reason" label="处理原因">
            <Textarea
              id="owner-decision-reason"
              maxLength={3000}
              value={reason}
              onChange={(event) => setReason(event.currentTarget.value)}
            />
          </FormField>
          {length > 0 && length < 5 && (
            <p className="text-sm text-destructive" role="alert">
              处理原因至少填写 5 个字
            </p>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={sending} onPress={() => onOpenChange(false)}>
            取消
          </Button>
          <Button isDisabled={length < 5 || sending} onPress={() => decide.mutate()}>
            提交结论
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
