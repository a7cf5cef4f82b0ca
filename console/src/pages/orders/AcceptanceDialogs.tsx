// The first review of a completion submission and the arbitration of a disputed acceptance,
// with the evidence thumbnails both preview through the communication centre's viewer.
import { useEffect, useState, type ReactNode } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { CheckCircle2, Play, RotateCcw } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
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
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import {
  CommunicationMediaPreviewDialog,
  type MediaPreview,
} from '@/pages/communication/CommunicationMediaPreviewDialog';
import {
  APPROVE_PRESETS,
  ARBITRATION_REASON_LIMIT,
  appendPreset,
  arbitrationBody,
  arbitrationEvidence,
  arbitrationFailure,
  arbitrationReasonWarning,
  canSubmitArbitration,
  canSubmitReview,
  latestTimelineReason,
  noteForDecision,
  REJECT_PRESETS,
  REVIEW_NOTE_LIMIT,
  reviewBody,
  reviewFailure,
  reviewHint,
  type ArbitrationDecision,
  type ArbitrationOrder,
  type CompletionSubmission,
  type ReviewDecision,
} from './acceptance-model';
import { evidenceAttachment, isVideoFile } from '@/pages/communication/evidence-attachment';
import { BusinessFileEvidenceList } from './BusinessFileEvidenceList';
import { loadFileAccessLink, peekFileAccessLink } from './file-access-link';
import type { BusinessFile } from './order-detail-model';
import { OrderStatusBadge } from './OrderStatusBadge';
import { orderOperations } from './orders-api';
import type { ProviderSummary } from './order-types';
import { StartDirectConversationButton } from './StartDirectConversationButton';

export const PENDING_COMPLETIONS_KEY = 'pending-completions';
export const ARBITRATION_ORDERS_KEY = 'acceptance-arbitration-orders';

function guarded(sending: boolean, onOpenChange: (open: boolean) => void) {
  return (open: boolean) => {
    if (!open && sending) return;
    onOpenChange(open);
  };
}

function Fact({ name, children }: { name: string; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col gap-1 rounded-md border bg-muted/30 p-3">
      <dt className="text-xs text-muted-foreground">{name}</dt>
      <dd className="min-w-0 text-sm font-medium">{children}</dd>
    </div>
  );
}

function ProviderLine({ provider }: { provider: Partial<ProviderSummary> | null | undefined }) {
  if (!provider?.displayName) return <span>—</span>;
  return (
    <span className="inline-flex flex-wrap items-center gap-1">
      <span>{provider.displayName}</span>
      {provider.serviceProviderNo && (
        <span className="font-mono text-xs text-muted-foreground">{provider.serviceProviderNo}</span>
      )}
      {provider.serviceProviderNo && (
        <StartDirectConversationButton
          targetBusinessId={provider.serviceProviderNo}
          targetType="SERVICE_PROVIDER"
          targetDisplayName={provider.displayName}
        />
      )}
    </span>
  );
}

/** One evidence file: its link is read when shown; a click opens the full-screen preview. */
function EvidenceThumbnail({
  file,
  canAccess,
  onPreview,
}: {
  file: BusinessFile;
  canAccess: boolean;
  onPreview: (preview: MediaPreview) => void;
}) {
  const video = isVideoFile(file);
  const kind = video ? '视频' : '图片';
  const [url, setUrl] = useState<string | null>(() => peekFileAccessLink(file.documentId)?.url ?? null);
  useEffect(() => {
    if (!canAccess) return;
    let live = true;
    loadFileAccessLink(file.documentId).then(
      (link) => live && setUrl(link.url),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [canAccess, file.documentId]);

  const open = async () => {
    if (!canAccess) {
      messageBus.error('当前账号没有查看交付凭证的权限');
      return;
    }
    try {
      const link = url ?? (await loadFileAccessLink(file.documentId, { forceRefresh: true })).url;
      setUrl(link);
      onPreview({ attachment: evidenceAttachment(file, link), url: link });
    } catch (error) {
      messageBus.error(error instanceof Error && error.message ? error.message : '无法加载凭证文件预览');
    }
  };

  return (
    <TooltipTrigger>
      <Button
        variant="ghost"
        aria-label={`点击预览${kind}凭证`}
        data-evidence-kind={video ? 'video' : 'image'}
        className="relative h-24 w-36 overflow-hidden rounded-md border bg-muted p-0"
        onPress={() => void open()}
      >
        {canAccess && url ? (
          video ? (
            <video src={`${url}#t=0.1`} muted preload="metadata" className="h-full w-full object-cover" />
          ) : (
            <img src={url} alt="交付凭证缩略图" className="h-full w-full object-cover" />
          )
        ) : (
          <span className="text-xs text-muted-foreground">{file.fileNo ?? kind}</span>
        )}
        {video && (
          <span className="absolute inset-0 grid place-items-center">
            <span className="grid size-8 place-items-center rounded-full bg-black/60 text-white">
              <Play aria-hidden className="size-4" />
            </span>
          </span>
        )}
        <Badge variant="secondary" className="absolute top-1 left-1 text-[10px]">
          {kind}
        </Badge>
      </Button>
      <TooltipContent>点击全屏查看凭证内容</TooltipContent>
    </TooltipTrigger>
  );
}

function DecisionCard({
  selected,
  title,
  description,
  icon,
  tone,
  onSelect,
}: {
  selected: boolean;
  title: string;
  description?: string;
  icon: ReactNode;
  tone: 'approve' | 'reject';
  onSelect: () => void;
}) {
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      onClick={onSelect}
      className={cn(
        'flex flex-1 items-start gap-2 rounded-md border p-3 text-left outline-none focus-visible:ring-2 focus-visible:ring-ring',
        selected && tone === 'approve' && 'border-emerald-600 bg-emerald-600/10',
        selected && tone === 'reject' && 'border-destructive bg-destructive/10',
      )}
    >
      <span className="mt-0.5">{icon}</span>
      <span className="flex flex-col gap-1">
        <span className="text-sm font-medium">{title}</span>
        {description && <span className="text-xs text-muted-foreground">{description}</span>}
      </span>
    </button>
  );
}

export function CompletionReviewDialog({
  submission,
  canAccessFiles,
  onOpenChange,
  onQueueRefresh,
}: {
  submission: CompletionSubmission | null;
  canAccessFiles: boolean;
  onOpenChange: (open: boolean) => void;
  onQueueRefresh: () => void;
}) {
  const queryClient = useQueryClient();
  const [state, setState] = useState<{ id: string | undefined; decision: ReviewDecision; note: string }>({
    id: submission?.documentId,
    decision: 'APPROVE',
    note: '',
  });
  // Another submission starts from approval with an empty note.
  const current =
    state.id === submission?.documentId
      ? state
      : { id: submission?.documentId, decision: 'APPROVE' as const, note: '' };
  const [preview, setPreview] = useState<MediaPreview | null>(null);
  const { decision, note } = current;
  const set = (patch: Partial<typeof current>) => setState({ ...current, ...patch });

  const send = useMutation({
    mutationFn: (input: { submission: CompletionSubmission; decision: ReviewDecision; note: string }) =>
      orderOperations.acceptanceReview(
        input.submission.documentId,
        reviewBody(input.decision, input.submission.orderVersion ?? 0, input.note),
      ),
    onSuccess: async (_data, input) => {
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: [PENDING_COMPLETIONS_KEY] }),
        queryClient.invalidateQueries({ queryKey: ['order-detail', input.submission.orderId] }),
      ]);
      onQueueRefresh();
      messageBus.success(
        input.decision === 'APPROVE' ? '平台初验已通过，已推进至老板验收' : '完工申请已驳回返工',
      );
      onOpenChange(false);
    },
    onError: async (error) => {
      const failure = reviewFailure(error);
      if (failure.kind === 'refresh-close') {
        await queryClient.invalidateQueries({ queryKey: [PENDING_COMPLETIONS_KEY] });
        onQueueRefresh();
        messageBus.warning(failure.message);
        onOpenChange(false);
        return;
      }
      messageBus.error(failure.message);
    },
  });
  const sending = send.isPending;
  const evidence = submission?.evidence ?? [];
  const limit = REVIEW_NOTE_LIMIT[decision];
  const hint = reviewHint(decision, note);
  const enabled = canSubmitReview({ submission, decision, note, canAccessFiles, sending });
  const presets = decision === 'APPROVE' ? APPROVE_PRESETS : REJECT_PRESETS;

  return (
    <>
      <Dialog open={submission !== null} onOpenChange={guarded(sending, onOpenChange)}>
        <DialogContent dismissable={!sending} className="sm:max-w-3xl">
          <DialogHeader>
            <DialogTitle className="flex items-center gap-2">
              客服初验 · 完工交付审核
              {submission && <Badge variant="outline">第 {submission.attemptNo} 次申请</Badge>}
            </DialogTitle>
            <DialogDescription>核对打手交付说明与战绩凭证，确认履约合格后推进至老板验收。</DialogDescription>
          </DialogHeader>
          {submission && (
            <DialogBody className="flex flex-col gap-4">
              <dl className="grid grid-cols-2 gap-2 md:grid-cols-4">
                <Fact name="订单编号与版本">
                  <span className="font-mono">{submission.orderNo || '—'}</span>{' '}
                  <span className="text-muted-foreground">v{submission.orderVersion ?? '—'}</span>
                </Fact>
                <Fact name="游戏与项目">{submission.game?.name || '—'}</Fact>
                <Fact name="提交打手">
                  <ProviderLine provider={submission.serviceProvider} />
                </Fact>
                <Fact name="完工提交时间">{formatDateTime(submission.submittedAt)}</Fact>
              </dl>
              <section aria-label="打手完工说明" className="flex flex-col gap-1">
                <h3 className="flex items-center justify-between text-sm font-medium">
                  打手完工说明
                  <span className="font-mono text-xs text-muted-foreground">
                    申请流水: {submission.submissionNo}
                  </span>
                </h3>
                <p className="rounded-md border p-3 text-sm whitespace-pre-wrap">
                  {submission.description?.trim() || '打手未填写具体完工说明'}
                </p>
              </section>
              <section aria-label="交付凭证文件" className="flex flex-col gap-2">
                <h3 className="flex items-center gap-2 text-sm font-medium">
                  交付凭证文件 <Badge variant="secondary">{evidence.length} 份文件</Badge>
                  <span className="text-xs font-normal text-muted-foreground">
                    点击凭证图片/视频可全屏放大核验
                  </span>
                </h3>
                {evidence.length === 0 ? (
                  <p
                    role="alert"
                    className="rounded-md border border-destructive/40 p-3 text-sm text-destructive"
                  >
                    该申请未附带任何交付凭证，不符合完工初验要求，已阻止初验通过。
                  </p>
                ) : (
                  <div className="flex flex-wrap gap-2">
                    {evidence.map((file) => (
                      <EvidenceThumbnail
                        key={file.documentId}
                        file={file}
                        canAccess={canAccessFiles}
                        onPreview={setPreview}
                      />
                    ))}
                  </div>
                )}
              </section>
              <section aria-label="初验决策与判定" className="flex flex-col gap-2">
                <h3 className="text-sm font-medium">
                  初验决策与判定{' '}
                  <span className="text-xs font-normal text-muted-foreground">请选择本次客服初验结论</span>
                </h3>
                <div role="radiogroup" aria-label="初验结论" className="flex flex-col gap-2 sm:flex-row">
                  <DecisionCard
                    selected={decision === 'APPROVE'}
                    tone="approve"
                    icon={<CheckCircle2 aria-hidden className="size-4 text-emerald-600" />}
                    title="初验合格 · 推进老板验收"
                    description="完工成果与交付凭证齐全有效，通过初验并推进进入老板最终验收倒计时。"
                    onSelect={() => set({ decision: 'APPROVE', note: noteForDecision('APPROVE', note) })}
                  />
                  <DecisionCard
                    selected={decision === 'REJECT'}
                    tone="reject"
                    icon={<RotateCcw aria-hidden className="size-4 text-destructive" />}
                    title="初验驳回 · 要求打手返工"
                    description="凭证不全或未达要求，驳回后订单恢复履约中，由打手整改后重新提交。"
                    onSelect={() => set({ decision: 'REJECT' })}
                  />
                </div>
                <div className="flex flex-col gap-1">
                  <span className="text-xs text-muted-foreground">
                    {decision === 'APPROVE' ? '快捷核验备注预设' : '常用驳回理由预设'}
                  </span>
                  <div className="flex flex-wrap gap-1">
                    {presets.map((phrase) => (
                      <Button
                        key={phrase}
                        size="sm"
                        variant="outline"
                        isDisabled={sending}
                        onPress={() => set({ note: appendPreset(note, phrase) })}
                      >
                        {phrase}
                      </Button>
                    ))}
                  </div>
                </div>
                <FormField
                  id="completion-review-note"
                  label={
                    decision === 'APPROVE'
                      ? '初验备注说明（选填）'
                      : '驳回原因与整改要求（必填，至少 5 个字）'
                  }
                >
                  <Textarea
                    id="completion-review-note"
                    maxLength={limit}
                    placeholder={
                      decision === 'APPROVE'
                        ? '可记录初验核实细节（选填）...'
                        : '请明确告知打手哪项凭证不全、目标未达成的具体整改要求（至少 5 字）...'
                    }
                    value={note}
                    onChange={(event) => set({ note: event.currentTarget.value })}
                  />
                </FormField>
                <div className="flex items-center justify-between text-xs">
                  <span
                    role={hint.warning ? 'alert' : undefined}
                    className={hint.warning ? 'text-destructive' : 'text-muted-foreground'}
                  >
                    {hint.text}
                  </span>
                  <span className="tabular-nums text-muted-foreground">
                    {Array.from(note).length} / {limit}
                  </span>
                </div>
              </section>
              <aside aria-label="初验推进与防并发提醒" className="rounded-md border bg-muted/40 p-3 text-xs">
                <strong className="block text-sm">初验推进与防并发提醒</strong>
                初验通过后订单将进入老板验收阶段并启动自动验收倒计时；驳回后将恢复打手履约状态。提交时基于当前队列订单版本校验，发生并发更新时将自动刷新队列。
              </aside>
            </DialogBody>
          )}
          <DialogFooter>
            <Button variant="outline" isDisabled={sending} onPress={() => onOpenChange(false)}>
              取消
            </Button>
            <Button
              variant={decision === 'REJECT' ? 'destructive' : 'default'}
              isDisabled={!enabled}
              onPress={() => submission && send.mutate({ submission, decision, note })}
            >
              {decision === 'APPROVE' ? '确认通过初验' : '确认驳回返工'}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <CommunicationMediaPreviewDialog preview={preview} onClose={() => setPreview(null)} />
    </>
  );
}

export function AcceptanceArbitrationDialog({
  orderId,
  canAccessFiles,
  onOpenChange,
  onQueueRefresh,
}: {
  orderId: string;
  canAccessFiles: boolean;
  onOpenChange: (open: boolean) => void;
  onQueueRefresh: () => void;
}) {
  const queryClient = useQueryClient();
  const [state, setState] = useState<{ id: string; decision: ArbitrationDecision; reason: string }>({
    id: orderId,
    decision: 'REWORK',
    reason: '',
  });
  const current = state.id === orderId ? state : { id: orderId, decision: 'REWORK' as const, reason: '' };
  const { decision, reason } = current;
  const set = (patch: Partial<typeof current>) => setState({ ...current, ...patch });
  const detailKey = ['order-detail', orderId] as const;
  const detail = useQuery({
    queryKey: detailKey,
    queryFn: ({ signal }) =>
      orderOperations.ordersGet(orderId, signal) as Promise<unknown> as Promise<ArbitrationOrder>,
  });
  const order = detail.data;

  const send = useMutation({
    mutationFn: (input: { order: ArbitrationOrder; decision: ArbitrationDecision; reason: string }) =>
      orderOperations.acceptanceArbitrate(
        input.order.documentId,
        arbitrationBody(input.decision, input.order.version, input.reason),
      ),
    onSuccess: async (_data, input) => {
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: [ARBITRATION_ORDERS_KEY] }),
        queryClient.invalidateQueries({ queryKey: detailKey }),
      ]);
      onQueueRefresh();
      messageBus.success(
        input.decision === 'REWORK' ? '已裁定返工，订单恢复履约' : '已裁定完成，订单进入后续结算',
      );
      onOpenChange(false);
    },
    onError: async (error) => {
      const failure = arbitrationFailure(error);
      if (failure.kind === 'refetch-stay') {
        void detail.refetch();
        await queryClient.invalidateQueries({ queryKey: [ARBITRATION_ORDERS_KEY] });
        onQueueRefresh();
        messageBus.warning(failure.message);
        return;
      }
      if (failure.kind === 'refresh-close') {
        await queryClient.invalidateQueries({ queryKey: [ARBITRATION_ORDERS_KEY] });
        onQueueRefresh();
        messageBus.warning(failure.message);
        onOpenChange(false);
        return;
      }
      messageBus.error(failure.message);
    },
  });
  const sending = send.isPending;
  const evidence = arbitrationEvidence(order);
  const warning = arbitrationReasonWarning(reason);
  const enabled = canSubmitArbitration({ order, reason, canAccessFiles, sending });
  const dispute = latestTimelineReason(order?.statusTimeline);
  const assigned = order?.['assignedServiceProvider' as keyof ArbitrationOrder] as
    ProviderSummary | null | undefined;

  return (
    <Dialog open onOpenChange={guarded(sending, onOpenChange)}>
      <DialogContent dismissable={!sending} className="sm:max-w-3xl">
        <DialogHeader>
          <DialogTitle>验收仲裁</DialogTitle>
          <DialogDescription>
            {order ? `${order.orderNo ?? ''} · ${order.title ?? ''}` : '核验老板验收异议'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-4">
          {detail.isPending ? (
            <p role="status" className="text-sm text-muted-foreground">
              正在读取订单与交付凭证…
            </p>
          ) : detail.isError || !order ? (
            <div role="alert" className="flex flex-col items-start gap-2 text-sm">
              <p>{detail.error instanceof Error ? detail.error.message : '订单读取失败'}</p>
              <Button variant="outline" size="sm" onPress={() => void detail.refetch()}>
                重新读取订单
              </Button>
            </div>
          ) : (
            <>
              <dl className="grid grid-cols-2 gap-2 md:grid-cols-4">
                <Fact name="当前状态">
                  <OrderStatusBadge status={order.status} />
                </Fact>
                <Fact name="订单版本">v{order.version}</Fact>
                <Fact name="当前打手">
                  <ProviderLine provider={assigned} />
                </Fact>
                <Fact name="完工提交时间">
                  {formatDateTime(order.latestCompletionSubmission?.submittedAt)}
                </Fact>
              </dl>
              <section aria-label="完工说明与验收异议" className="flex flex-col gap-1">
                <h3 className="text-sm font-medium">完工说明与验收异议</h3>
                <p className="rounded-md border p-3 text-sm whitespace-pre-wrap">
                  {order.latestCompletionSubmission?.description?.trim() || '订单详情没有返回完工说明'}
                </p>
                {dispute && (
                  <p className="text-sm">
                    <span className="text-muted-foreground">最近异议/处理原因：</span>
                    {dispute}
                  </p>
                )}
              </section>
              {order.latestCompletionSubmission && evidence.length > 0 ? (
                <BusinessFileEvidenceList
                  files={evidence}
                  canAccess={canAccessFiles}
                  permissionMessage="当前账号没有查看完工凭证的权限，不能执行验收仲裁"
                />
              ) : (
                <p
                  role="alert"
                  className="rounded-md border border-destructive/40 p-3 text-sm text-destructive"
                >
                  订单详情没有返回可核验的完工申请与交付凭证，已阻止仲裁提交。
                </p>
              )}
              <div role="radiogroup" aria-label="仲裁裁定" className="flex flex-col gap-2 sm:flex-row">
                <DecisionCard
                  selected={decision === 'REWORK'}
                  tone="reject"
                  icon={<RotateCcw aria-hidden className="size-4 text-destructive" />}
                  title="裁定返工"
                  onSelect={() => set({ decision: 'REWORK' })}
                />
                <DecisionCard
                  selected={decision === 'COMPLETE'}
                  tone="approve"
                  icon={<CheckCircle2 aria-hidden className="size-4 text-emerald-600" />}
                  title="裁定完成"
                  onSelect={() => set({ decision: 'COMPLETE' })}
                />
              </div>
              <FormField id="arbitration-reason" label="仲裁事实与裁定理由">
                <Textarea
                  id="arbitration-reason"
                  maxLength={ARBITRATION_REASON_LIMIT}
                  placeholder="至少 5 个字；该内容会进入订单审计记录"
                  value={reason}
                  onChange={(event) => set({ reason: event.currentTarget.value })}
                />
              </FormField>
              {warning && (
                <p role="alert" className="text-sm text-destructive">
                  {warning}
                </p>
              )}
              {order.status !== 'ACCEPTANCE_ARBITRATION' && (
                <p role="alert" className="text-sm text-destructive">
                  订单已不在验收仲裁状态，请关闭弹窗并刷新队列。
                </p>
              )}
              <aside className="rounded-md border bg-muted/40 p-3 text-xs">
                返工会恢复订单履约，裁定完成会进入后续结算。派单、分成配置或初验操作人与仲裁人的职责隔离由服务端最终校验。
              </aside>
            </>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={sending} onPress={() => onOpenChange(false)}>
            取消
          </Button>
          <Button
            variant={decision === 'REWORK' ? 'destructive' : 'default'}
            isDisabled={!enabled}
            onPress={() => order && send.mutate({ order, decision, reason })}
          >
            {decision === 'REWORK' ? '确认裁定返工' : '确认裁定完成'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
