// The review pages' dialogs: a moderation command, the review window reset and an appeal
// decision. Each sends the key of its last identical command again, so a repeated press after
// a failure is recognised by the server.
import { useState, type ReactNode } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { isApiError } from '@/api/client';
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
import { Input } from '@/components/ui/input';
import { Textarea } from '@/components/ui/textarea';
import { DictionaryLabel, DictionarySelect } from '@/dictionaries';
import { formatDateTime } from '@/lib/format';
import { isReasonLongEnough, useFingerprintedIdempotencyKey } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { OrderStatusBadge } from '@/pages/orders/OrderStatusBadge';
import { findOrderByNumber } from '@/pages/orders/orders-api';
import { reviewKeys, reviews } from './reviews-api';
import {
  actionNeeds,
  APPEAL_ACTIONS,
  canSubmitDecision,
  DECISION_REASON_MAX,
  decisionBody,
  initialDecision,
  MODERATION_REASON_MAX,
  moderationCommand,
  moderationReasonProblem,
  moderationSuccess,
  moderationTitles,
  qualifiesForReset,
  RESET_REASON_MAX,
  RESOLVED_CONTENT_MAX,
  reviewOrderNo,
  sameOrderNumber,
  type DecisionState,
  type ModerationKind,
} from './reviews-model';
import type { AppealAction, AppealDecision, ReviewAppealRecord, ReviewRecord } from './review-types';
import { failureText } from './review-parts';

const VERSION_CONFLICT = 'ORDER_VERSION_CONFLICT';

function isVersionConflict(error: unknown): boolean {
  return isApiError(error) && error.code === VERSION_CONFLICT;
}

/** A dialog that ignores closing while its command runs. */
function CommandDialog({
  busy,
  onClose,
  children,
}: {
  busy: boolean;
  onClose: () => void;
  children: ReactNode;
}) {
  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open && !busy) onClose();
      }}
    >
      <DialogContent dismissable={!busy} showCloseButton={!busy} className="sm:max-w-lg">
        {children}
      </DialogContent>
    </Dialog>
  );
}

function InfoCard({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-md border bg-muted/40 px-3 py-2">
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="font-mono text-sm font-medium">{value}</div>
    </div>
  );
}

function ReasonCounter({ value, max }: { value: string; max: number }) {
  return <span className="text-xs text-muted-foreground tabular-nums">{`${value.length}/${max}`}</span>;
}

// ---- moderation ----

const notices: Record<ModerationKind, string> = {
  delete: '软删除不可通过可见性操作恢复；原评分、原文和处理记录会永久留档，并冲正相关成长值。',
  hide: '隐藏后评价不再参与打手公开评分与成长值计算，后续仍可恢复。',
  restore: '恢复后评价将重新参与打手公开评分与成长值计算。',
};

export function ReviewCommandDialog({
  kind,
  review,
  onClose,
}: {
  kind: ModerationKind;
  review: ReviewRecord;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const keyFor = useFingerprintedIdempotencyKey();
  const [reason, setReason] = useState('');
  const title = moderationTitles[kind];
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => {
      const sent = moderationCommand(kind, review, reason);
      const key = keyFor({ reviewId: review.documentId, body: sent.body });
      return sent.operation === 'reviewDelete'
        ? reviews.reviewDelete(review.documentId, sent.body, key)
        : reviews.reviewVisibility(review.documentId, sent.body, key);
    },
    onSuccess: async () => {
      await queryClient.invalidateQueries({ queryKey: reviewKeys.reviews });
      messageBus.success(moderationSuccess[kind]);
      onClose();
    },
    onError: async (error) => {
      if (isVersionConflict(error)) {
        await queryClient.invalidateQueries({ queryKey: reviewKeys.reviews });
        messageBus.warning('评价版本已变化，列表已刷新，请重新确认');
        onClose();
        return;
      }
      messageBus.error(failureText(error, '评价处理失败'));
    },
  });
  const problem = moderationReasonProblem(reason);
  return (
    <CommandDialog busy={run.isPending} onClose={onClose}>
      <DialogHeader>
        <DialogTitle>{title}</DialogTitle>
        <DialogDescription>{`${review.serviceProvider?.displayName || '—'} · ${review.rating} 星`}</DialogDescription>
      </DialogHeader>
      <DialogBody className="flex flex-col gap-4">
        <div
          role="note"
          className={cn(
            'rounded-md border px-3 py-2 text-sm',
            kind === 'delete'
              ? 'border-destructive/30 bg-destructive/5 text-destructive'
              : 'border-amber-500/30 bg-amber-500/5 text-amber-800 dark:text-amber-200',
          )}
        >
          <p>{notices[kind]}</p>
          {kind !== 'delete' && (
            <p className="mt-1">
              隐藏或恢复会携带列表快照版本；若其他管理员已先行处理，服务端将拒绝覆盖并自动刷新列表。
            </p>
          )}
        </div>
        <div className="grid grid-cols-2 gap-3">
          <InfoCard label="关联订单" value={reviewOrderNo(review) ?? '—'} />
          <InfoCard label="列表快照版本" value={`v${review.version}`} />
        </div>
        <FormField id="review-command-reason" label="处理原因">
          <Textarea
            id="review-command-reason"
            maxLength={MODERATION_REASON_MAX}
            placeholder="说明事实依据，处理记录将写入审计"
            aria-invalid={problem ? true : undefined}
            value={reason}
            onChange={(event) => setReason(event.target.value)}
          />
          <span className="flex justify-between gap-2">
            <span className="text-xs text-destructive">{problem}</span>
            <ReasonCounter value={reason} max={MODERATION_REASON_MAX} />
          </span>
        </FormField>
      </DialogBody>
      <DialogFooter>
        <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
          取消
        </Button>
        <Button
          variant={kind === 'delete' ? 'destructive' : 'default'}
          isDisabled={!isReasonLongEnough(reason) || run.isPending}
          onPress={() => run.mutate()}
        >
          {`确认${title}`}
        </Button>
      </DialogFooter>
    </CommandDialog>
  );
}

// ---- review window ----

export function ReviewWindowResetDialog({ onClose }: { onClose: () => void }) {
  const queryClient = useQueryClient();
  const keyFor = useFingerprintedIdempotencyKey();
  const [typed, setTyped] = useState('');
  const [lookedUp, setLookedUp] = useState('');
  const [reason, setReason] = useState('');
  const order = useQuery({
    queryKey: reviewKeys.orderByNumber(lookedUp),
    queryFn: ({ signal }) => findOrderByNumber(lookedUp, signal),
    enabled: lookedUp !== '',
    retry: false,
    meta: { suppressGlobalError: true },
  });
  const lookUp = () => {
    const number = typed.trim();
    if (number === '') return;
    if (number === lookedUp) void order.refetch();
    setLookedUp(number);
  };
  const loaded = lookedUp !== '' ? order.data : undefined;
  const qualifies = loaded ? qualifiesForReset(loaded) : false;
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => {
      const target = loaded!;
      const body = { expectedVersion: target.version, reason: reason.trim() };
      return reviews.reviewWindowReset(target.documentId, body, keyFor({ orderId: target.documentId, body }));
    },
    onSuccess: async (result) => {
      const target = loaded!;
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: reviewKeys.orderDetail(target.documentId) }),
        queryClient.invalidateQueries({ queryKey: reviewKeys.orderByNumber(lookedUp) }),
      ]);
      messageBus.success(`评价期限已重置至 ${formatDateTime(result.reviewDeadlineAt)}`);
      onClose();
    },
    onError: (error) => {
      if (isVersionConflict(error)) {
        void order.refetch();
        messageBus.warning('订单版本已变化，已读取最新状态，请重新确认');
        return;
      }
      messageBus.error(failureText(error, '评价期限重置失败'));
    },
  });
  return (
    <CommandDialog busy={run.isPending} onClose={onClose}>
      <DialogHeader>
        <DialogTitle>重置订单评价期限</DialogTitle>
        <DialogDescription>
          只适用于尚未评价的已完成或部分退款订单，并从当前时间重新计算完整评价周期。
        </DialogDescription>
      </DialogHeader>
      <DialogBody className="flex flex-col gap-4">
        <FormField id="review-reset-order" label="订单编号">
          <span className="flex gap-2">
            <Input
              id="review-reset-order"
              placeholder="输入订单编号后读取最新订单"
              value={typed}
              onChange={(event) => {
                const next = event.target.value;
                setTyped(next);
                if (lookedUp !== '' && !sameOrderNumber(next, lookedUp)) {
                  setLookedUp('');
                  setReason('');
                }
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
          </span>
        </FormField>
        {lookedUp !== '' && order.isError && (
          <p role="alert" className="text-sm text-destructive">
            {failureText(order.error, '订单读取失败')}
          </p>
        )}
        {lookedUp !== '' && order.isFetching && !loaded && (
          <p role="status" className="text-sm text-muted-foreground">
            正在读取订单…
          </p>
        )}
        {loaded && (
          <div
            data-slot="reset-order"
            className="flex flex-col gap-1.5 rounded-md border bg-muted/40 px-3 py-2"
          >
            <span className="flex flex-wrap items-center gap-2">
              <span className="font-mono text-sm font-medium">{loaded.orderNo}</span>
              <OrderStatusBadge status={loaded.status} />
            </span>
            {loaded.title && <span className="text-sm">{loaded.title}</span>}
            <span className="flex gap-3 text-xs text-muted-foreground">
              <span>{`订单版本 v${loaded.version}`}</span>
              <span>{loaded.review ? '已有评价' : '尚未评价'}</span>
            </span>
          </div>
        )}
        {loaded && !qualifies && (
          <p role="alert" className="text-sm text-amber-700 dark:text-amber-300">
            当前订单不符合“已完成/部分退款且尚未评价”的重置条件。
          </p>
        )}
        <FormField id="review-reset-reason" label="重置原因">
          <Textarea
            id="review-reset-reason"
            maxLength={RESET_REASON_MAX}
            disabled={!qualifies}
            placeholder="说明重置评价期限的原因（至少 5 个字）"
            value={reason}
            onChange={(event) => setReason(event.target.value)}
          />
          <span className="flex justify-end">
            <ReasonCounter value={reason} max={RESET_REASON_MAX} />
          </span>
        </FormField>
      </DialogBody>
      <DialogFooter>
        <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
          取消
        </Button>
        <Button
          isDisabled={!qualifies || !isReasonLongEnough(reason) || run.isPending}
          onPress={() => run.mutate()}
        >
          确认重置
        </Button>
      </DialogFooter>
    </CommandDialog>
  );
}

// ---- appeal decision ----

export function ReviewAppealDecisionDialog({
  appeal,
  onClose,
}: {
  appeal: ReviewAppealRecord;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const keyFor = useFingerprintedIdempotencyKey();
  const [state, setState] = useState<DecisionState>(() => initialDecision(appeal));
  const edit = (patch: Partial<DecisionState>) => setState((current) => ({ ...current, ...patch }));
  const needs = actionNeeds(state.action);
  const upholding = state.decision === 'UPHOLD';
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => {
      const body = decisionBody(state, appeal);
      return reviews.reviewAppealsDecide(
        appeal.documentId,
        body,
        keyFor({ appealId: appeal.documentId, body }),
      );
    },
    onSuccess: async () => {
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: reviewKeys.appeals }),
        queryClient.invalidateQueries({ queryKey: reviewKeys.reviews }),
      ]);
      messageBus.success(upholding ? '申诉已判定成立并执行处理' : '申诉已驳回');
      onClose();
    },
    onError: async (error) => {
      if (isVersionConflict(error)) {
        await queryClient.invalidateQueries({ queryKey: reviewKeys.appeals });
        messageBus.warning('申诉已被其他管理员处理，列表已刷新');
        onClose();
        return;
      }
      messageBus.error(failureText(error, '申诉处理失败'));
    },
  });
  return (
    <CommandDialog busy={run.isPending} onClose={onClose}>
      <DialogHeader>
        <DialogTitle>处理评价申诉</DialogTitle>
        <DialogDescription>{`${appeal.appealNo} · 按提交时间从早到晚处理`}</DialogDescription>
      </DialogHeader>
      <DialogBody className="flex flex-col gap-4">
        <div className="flex flex-col gap-1.5 rounded-md border bg-muted/40 px-3 py-2 text-sm">
          <span className="flex items-center gap-2">
            <span className="text-muted-foreground">打手诉求</span>
            {appeal.expectedAction ? (
              <span className="font-medium">
                <DictionaryLabel code="REVIEW_APPEAL_ACTION" value={appeal.expectedAction} />
              </span>
            ) : (
              <span>—</span>
            )}
          </span>
          {appeal.reason && <p className="break-words">{appeal.reason}</p>}
          <span className="flex flex-wrap gap-x-4 text-xs text-muted-foreground">
            <span>{`原评分：${appeal.originalRatingSnapshot ?? '—'} 星`}</span>
            <span>{`申诉时间：${formatDateTime(appeal.submittedAt)}`}</span>
          </span>
          {appeal.originalContentSnapshot && (
            <p className="text-xs break-words text-muted-foreground">{`原评价：${appeal.originalContentSnapshot}`}</p>
          )}
        </div>
        <FormField id="appeal-decision" label="处理结论">
          <DictionarySelect
            id="appeal-decision"
            aria-label="处理结论"
            code="REVIEW_APPEAL_DECISION"
            values={['REJECT', 'UPHOLD']}
            value={state.decision}
            onValueChange={(value) => value && edit({ decision: value as AppealDecision })}
          />
        </FormField>
        {upholding && (
          <>
            <FormField id="appeal-action" label="实际处理动作">
              <DictionarySelect
                id="appeal-action"
                aria-label="实际处理动作"
                code="REVIEW_APPEAL_ACTION"
                values={APPEAL_ACTIONS}
                value={state.action}
                onValueChange={(value) => value && edit({ action: value as AppealAction })}
              />
            </FormField>
            {needs.rating && (
              <FormField id="appeal-rating" label="处理后星级">
                <Input
                  id="appeal-rating"
                  type="number"
                  min={1}
                  max={5}
                  step={1}
                  value={state.rating}
                  onChange={(event) => edit({ rating: event.target.value })}
                />
              </FormField>
            )}
            {needs.content && (
              <FormField id="appeal-content" label="处理后评价文字">
                <Textarea
                  id="appeal-content"
                  maxLength={RESOLVED_CONTENT_MAX}
                  value={state.content}
                  onChange={(event) => edit({ content: event.target.value })}
                />
              </FormField>
            )}
            <p className="text-xs text-muted-foreground">
              成立后会按所选动作更新评价，并同步冲正或重算打手成长值与评分聚合。
            </p>
          </>
        )}
        <FormField id="appeal-reason" label="裁决原因">
          <Textarea
            id="appeal-reason"
            maxLength={DECISION_REASON_MAX}
            placeholder="记录核查结论与事实依据"
            value={state.reason}
            onChange={(event) => edit({ reason: event.target.value })}
          />
          <span className="flex justify-end">
            <ReasonCounter value={state.reason} max={DECISION_REASON_MAX} />
          </span>
        </FormField>
      </DialogBody>
      <DialogFooter>
        <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
          取消
        </Button>
        <Button isDisabled={!canSubmitDecision(state) || run.isPending} onPress={() => run.mutate()}>
          提交裁决
        </Button>
      </DialogFooter>
    </CommandDialog>
  );
}
