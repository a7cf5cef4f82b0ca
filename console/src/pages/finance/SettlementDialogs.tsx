// The settlement records' dialogs: a labour adjustment or freeze, a referral adjustment, and
// the detail of a second approval with its decision.
import { useState, type ReactNode } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { CopyButton } from '@/components/ui/copy-button';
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
import { DictionaryBadge, DictionaryLabel, DictionarySelect } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { settlementKeys, settlements } from './settlements-api';
import {
  ADJUST_REASON_MAX,
  adjustedAmount,
  canDecide,
  canSubmitAdjustment,
  canSubmitFreeze,
  checkAdjustment,
  checkFreeze,
  FREEZE_REASON_MAX,
  isAfterEffective,
  OPINION_MAX,
  opinionProblem,
  quickExtension,
  signedDirection,
  versionOf,
} from './settlements-model';
import type {
  AdjustmentReply,
  AdjustmentRequest,
  FinancialApproval,
  FreezeRequest,
  ReferralCommission,
  ServiceProviderSettlement,
} from './settlements-types';
import { failureText, ReasonField, SignedAmount } from './settlement-parts';

export type ProviderSettlementCommand = { kind: 'adjust' | 'freeze'; row: ServiceProviderSettlement };

function approvalToast(reply: AdjustmentReply | null | undefined, otherwise: string): string {
  const id = reply?.financialApproval?.documentId;
  return id ? `高额调账已进入二审，审批 ID：${id}` : otherwise;
}

/** A dialog that ignores closing while its command runs. */
function CommandDialog({
  busy,
  onClose,
  className,
  children,
}: {
  busy: boolean;
  onClose: () => void;
  className?: string;
  children: ReactNode;
}) {
  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open && !busy) onClose();
      }}
    >
      <DialogContent dismissable={!busy} showCloseButton={!busy} className={className}>
        {children}
      </DialogContent>
    </Dialog>
  );
}

function ReadOnlyField({
  id,
  label,
  value,
  className,
}: {
  id: string;
  label: string;
  value: string;
  className?: string;
}) {
  return (
    <FormField id={id} label={label}>
      <Input id={id} readOnly value={value} className={className} />
    </FormField>
  );
}

export function ProviderSettlementDialog({
  command,
  onClose,
}: {
  command: ProviderSettlementCommand;
  onClose: () => void;
}) {
  const { row, kind } = command;
  const queryClient = useQueryClient();
  const [delta, setDelta] = useState('');
  const [reasonCode, setReasonCode] = useState('MANUAL_CORRECTION');
  const [reason, setReason] = useState('');
  const [action, setAction] = useState<'EXTEND' | 'RELEASE'>('EXTEND');
  const [chosen, setChosen] = useState('');
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: async (
      sent: { kind: 'adjust'; request: AdjustmentRequest } | { kind: 'freeze'; request: FreezeRequest },
    ): Promise<AdjustmentReply | null | undefined> => {
      if (sent.kind === 'adjust') return settlements.adjustProvider(row.documentId, sent.request);
      await settlements.freezeProvider(row.documentId, sent.request);
      return null;
    },
    onSuccess: async (reply) => {
      messageBus.success(approvalToast(reply, '结算操作已提交'));
      await queryClient.invalidateQueries({ queryKey: settlementKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '结算操作失败')),
  });
  const submit = () => {
    if (kind === 'adjust') {
      const checked = checkAdjustment({
        currentMinor: row.finalAmountMinor,
        deltaText: delta,
        reasonCode,
        reason,
      });
      if (checked && 'error' in checked) messageBus.error(checked.error);
      else if (checked) run.mutate({ kind, request: checked.request });
      return;
    }
    const checked = checkFreeze({
      action,
      chosen,
      effective: row.effectiveFreezeUntil,
      reason,
      version: versionOf(row),
    });
    if (checked && 'error' in checked) messageBus.error(checked.error);
    else if (checked) run.mutate({ kind, request: checked.request });
  };
  const enabled =
    kind === 'adjust'
      ? canSubmitAdjustment({ currentMinor: row.finalAmountMinor, deltaText: delta, reasonCode, reason })
      : canSubmitFreeze({
          action,
          chosen,
          effective: row.effectiveFreezeUntil,
          reason,
          version: versionOf(row),
        });
  const after = adjustedAmount(row.finalAmountMinor, delta);
  const afterDirection =
    after === undefined ? 'none' : signedDirection((BigInt(after) - BigInt(row.finalAmountMinor)).toString());
  const provider = row.serviceProvider;
  return (
    <CommandDialog busy={run.isPending} onClose={onClose} className="sm:max-w-xl">
      <DialogHeader>
        <DialogTitle>{kind === 'adjust' ? '调整打手劳务' : '管理结算冻结'}</DialogTitle>
        <DialogDescription>
          {kind === 'adjust'
            ? '金额按元录入，提交时精确转换为人民币分；高额调账将自动触发财务二审流程。'
            : '可对该笔打手劳务设置延长冻结周期，或提前解除冻结完成人工结单入账。'}
        </DialogDescription>
      </DialogHeader>
      <DialogBody className="flex flex-col gap-3">
        {kind === 'adjust' ? (
          <>
            <div className="flex flex-col gap-1.5 rounded-md border bg-muted/40 p-3 text-sm">
              <span className="flex flex-wrap items-center gap-2">
                <Badge variant="outline">打手</Badge>
                <span>{provider?.displayName || '未指定打手'}</span>
                {provider?.serviceProviderNo && (
                  <span className="flex items-center gap-1 font-mono text-xs">
                    {provider.serviceProviderNo}
                    <CopyButton text={provider.serviceProviderNo} label="打手编号" />
                  </span>
                )}
                <DictionaryBadge code="SETTLEMENT_STATUS" value={row.status} />
              </span>
              <span>{`结算金额: ${formatCents(row.finalAmountMinor)}`}</span>
              <span className="flex items-center gap-1 text-xs">
                {`结算单号: ${row.settlementNo}`}
                <CopyButton text={row.settlementNo} label="结算单号" />
              </span>
              <span className="flex items-center gap-1 text-xs">
                {`关联订单: ${row.orderNo}`}
                <CopyButton text={row.orderNo} label="订单编号" />
              </span>
            </div>
            <div className="grid grid-cols-3 gap-3">
              <ReadOnlyField
                id="adjust-before"
                label="调整前金额（只读）"
                value={formatCents(row.finalAmountMinor)}
              />
              <FormField id="adjust-delta" label="增减金额（元，支持负数）">
                <Input
                  id="adjust-delta"
                  inputMode="decimal"
                  placeholder="例如 50 或 -20"
                  value={delta}
                  onChange={(event) => setDelta(event.target.value)}
                />
              </FormField>
              <ReadOnlyField
                id="adjust-after"
                label="调整后金额（只读）"
                value={after === undefined ? '—' : formatCents(after)}
                className={cn(
                  afterDirection === 'up' && 'text-emerald-600 dark:text-emerald-400',
                  afterDirection === 'down' && 'text-red-600 dark:text-red-400',
                )}
              />
            </div>
            <FormField id="adjust-reason-code" label="调账原因分类">
              <DictionarySelect
                id="adjust-reason-code"
                aria-label="调账原因分类"
                code="SETTLEMENT_ADJUSTMENT_REASON"
                value={reasonCode}
                onValueChange={(value) => setReasonCode(value ?? 'MANUAL_CORRECTION')}
              />
            </FormField>
            <ReasonField
              id="adjust-reason"
              label="操作原因与说明"
              value={reason}
              onChange={setReason}
              max={ADJUST_REASON_MAX}
            />
          </>
        ) : (
          <>
            <dl className="grid grid-cols-3 gap-3 text-sm">
              <div>
                <dt className="text-xs text-muted-foreground">系统自动冻结至</dt>
                <dd>{formatDateTime(row.automaticFreezeUntil)}</dd>
              </div>
              <div>
                <dt className="text-xs text-muted-foreground">人工设置冻结至</dt>
                <dd>{row.manualFreezeUntil ? formatDateTime(row.manualFreezeUntil) : '未设置'}</dd>
              </div>
              <div className="rounded-md bg-amber-500/10 px-2 py-1">
                <dt className="text-xs text-muted-foreground">当前生效释放时间</dt>
                <dd className="font-medium">{formatDateTime(row.effectiveFreezeUntil)}</dd>
              </div>
            </dl>
            <fieldset className="flex flex-col gap-2">
              <legend className="mb-1 text-xs font-medium text-muted-foreground">冻结动作</legend>
              {(
                [
                  [
                    'EXTEND',
                    '延长冻结时间',
                    '设置新的释放时间（必须晚于当前生效时间），适用于争议待核实场景。',
                  ],
                  ['RELEASE', '提前释放并人工结单', '立即解除钱包佣金冻结并将款项记为已结清，放行结算入账。'],
                ] as const
              ).map(([value, title, description]) => (
                <label
                  key={value}
                  className={cn(
                    'flex cursor-pointer gap-2 rounded-md border p-3 text-sm',
                    action === value && 'border-primary bg-primary/5',
                  )}
                >
                  <input
                    type="radio"
                    name="freeze-action"
                    value={value}
                    checked={action === value}
                    onChange={() => setAction(value)}
                    aria-label={title}
                  />
                  <span className="flex flex-col gap-0.5">
                    <span className="font-medium">{title}</span>
                    <span className="text-xs text-muted-foreground">{description}</span>
                  </span>
                </label>
              ))}
            </fieldset>
            {action === 'EXTEND' ? (
              <div className="flex flex-col gap-2">
                <FormField id="freeze-until" label="新的释放时间">
                  <DateTimePicker
                    id="freeze-until"
                    aria-label="新的释放时间"
                    value={chosen}
                    onChange={setChosen}
                  />
                </FormField>
                <span className="flex gap-2">
                  {[3, 7, 15, 30].map((days) => (
                    <Button
                      key={days}
                      size="sm"
                      variant="outline"
                      onPress={() => setChosen(quickExtension(new Date(), row.effectiveFreezeUntil, days))}
                    >
                      {`+${days} 天`}
                    </Button>
                  ))}
                </span>
                {chosen !== '' && !isAfterEffective(chosen, row.effectiveFreezeUntil) && (
                  <p role="alert" className="text-sm text-destructive">
                    {`新的释放时间必须晚于当前生效释放时间（${formatDateTime(row.effectiveFreezeUntil)}）`}
                  </p>
                )}
              </div>
            ) : (
              <div role="note" className="rounded-md border border-amber-500/40 bg-amber-500/10 p-3 text-sm">
                <p className="font-medium">提前释放确认</p>
                <p className="text-muted-foreground">
                  提交后将立即解除对打手该笔款项的冻结，并自动完成结算放行，操作不可撤销。
                </p>
              </div>
            )}
            <ReasonField
              id="freeze-reason"
              label="操作原因与说明"
              value={reason}
              onChange={setReason}
              max={FREEZE_REASON_MAX}
            />
          </>
        )}
      </DialogBody>
      <DialogFooter className="items-center">
        <span className="mr-auto text-xs text-muted-foreground">{`业务版本：v${versionOf(row)}`}</span>
        <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
          取消
        </Button>
        <Button isDisabled={!enabled || run.isPending} onPress={submit}>
          确认提交
        </Button>
      </DialogFooter>
    </CommandDialog>
  );
}

export function ReferralCommissionAdjustDialog({
  row,
  onClose,
}: {
  row: ReferralCommission | null;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const [delta, setDelta] = useState('');
  const [reasonCode, setReasonCode] = useState('MANUAL_CORRECTION');
  const [reason, setReason] = useState('');
  const current = row?.finalAmountMinor ?? '0';
  const input = { currentMinor: current, deltaText: delta, reasonCode, reason };
  const run = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: (request: Parameters<typeof settlements.adjustReferral>[1]) =>
      settlements.adjustReferral(row?.documentId ?? '', request),
    onSuccess: async (reply) => {
      messageBus.success(approvalToast(reply, '推荐佣金调账已提交'));
      await queryClient.invalidateQueries({ queryKey: settlementKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '推荐佣金调账失败')),
  });
  const submit = () => {
    if (!row) {
      messageBus.error('未选择推荐佣金');
      return;
    }
    const checked = checkAdjustment(input);
    if (checked && 'error' in checked) messageBus.error(checked.error);
    else if (checked) run.mutate(checked.request);
  };
  const after = adjustedAmount(current, delta);
  return (
    <CommandDialog busy={run.isPending} onClose={onClose}>
      <DialogHeader>
        <DialogTitle>调整推荐佣金</DialogTitle>
        <DialogDescription>金额按元录入，提交时精确转换为人民币分。</DialogDescription>
      </DialogHeader>
      <DialogBody className="flex flex-col gap-3">
        {row && <p className="font-mono text-xs text-muted-foreground">{row.commissionNo}</p>}
        <div className="grid grid-cols-3 gap-3">
          <ReadOnlyField id="referral-before" label="调整前金额（只读）" value={formatCents(current)} />
          <FormField id="referral-delta" label="增减金额（元，可负数）">
            <Input
              id="referral-delta"
              inputMode="decimal"
              value={delta}
              onChange={(event) => setDelta(event.target.value)}
            />
          </FormField>
          <ReadOnlyField
            id="referral-after"
            label="调整后金额（只读）"
            value={after === undefined ? '—' : formatCents(after)}
          />
        </div>
        <FormField id="referral-reason-code" label="原因">
          <DictionarySelect
            id="referral-reason-code"
            aria-label="原因"
            code="SETTLEMENT_ADJUSTMENT_REASON"
            value={reasonCode}
            onValueChange={(value) => setReasonCode(value ?? 'MANUAL_CORRECTION')}
          />
        </FormField>
        <ReasonField
          id="referral-reason"
          label="操作原因"
          value={reason}
          onChange={setReason}
          max={ADJUST_REASON_MAX}
          hint={`至少 5 个字，最多 ${ADJUST_REASON_MAX} 个字；当前 ${reason.trim().length} 个字。`}
        />
      </DialogBody>
      <DialogFooter>
        <Button variant="outline" isDisabled={run.isPending} onPress={onClose}>
          取消
        </Button>
        <Button isDisabled={!row || !canSubmitAdjustment(input) || run.isPending} onPress={submit}>
          确认提交
        </Button>
      </DialogFooter>
    </CommandDialog>
  );
}

function Detail({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col">
      <dt className="text-xs text-muted-foreground">{label}</dt>
      <dd className="break-words">{children}</dd>
    </div>
  );
}

export function FinancialApprovalDetailDialog({
  approvalId,
  onClose,
}: {
  approvalId: string;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const permissions = usePermissions();
  const [opinion, setOpinion] = useState('');
  const detail = useQuery({
    queryKey: settlementKeys.approval(approvalId),
    queryFn: ({ signal }) => settlements.approval(approvalId, signal),
  });
  const decide = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: ({ approval, decision }: { approval: FinancialApproval; decision: 'APPROVE' | 'REJECT' }) =>
      settlements.decide(approval.documentId, {
        decision,
        expectedVersion: approval.version,
        reason: opinion.trim(),
      }),
    onSuccess: async (_, { decision }) => {
      messageBus.success(decision === 'APPROVE' ? '财务二审已批准' : '财务二审已驳回');
      await queryClient.invalidateQueries({ queryKey: settlementKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '财务二审提交失败')),
  });
  const submit = (decision: 'APPROVE' | 'REJECT') => {
    if (!detail.data) {
      messageBus.error('审批详情尚未加载完成');
      return;
    }
    const problem = opinionProblem(opinion);
    if (problem) {
      messageBus.error(problem);
      return;
    }
    decide.mutate({ approval: detail.data, decision });
  };
  const approval = detail.data;
  const pending = approval?.status === 'PENDING_SECOND';
  const mayDecide = permissions.has('financial.dual-approve') && canDecide(opinion) && !decide.isPending;
  const target = approval?.target;
  return (
    <CommandDialog busy={decide.isPending} onClose={onClose} className="sm:max-w-2xl">
      <DialogHeader>
        <DialogTitle>财务二审详情</DialogTitle>
        <DialogDescription>
          核对目标记录、第一审批人和金额变化后再提交；审批版本以后端详情为准。
        </DialogDescription>
      </DialogHeader>
      <DialogBody className="flex flex-col gap-4 text-sm">
        {detail.isPending && !detail.isError && (
          <div role="status" aria-label="加载中" className="flex min-h-24 items-center justify-center">
            <span className="size-5 animate-spin rounded-full border-2 border-muted border-t-foreground motion-reduce:animate-none" />
          </div>
        )}
        {detail.isError && (
          <Button variant="outline" onPress={() => void detail.refetch()}>
            审批详情读取失败，点击重试
          </Button>
        )}
        {approval && (
          <>
            <dl className="grid grid-cols-4 gap-3">
              <Detail label="审批编号">{approval.approvalNo}</Detail>
              <Detail label="目标类型">
                <DictionaryLabel code="SETTLEMENT_ADJUSTMENT_TARGET_TYPE" value={approval.targetType} />
              </Detail>
              <Detail label="状态">
                <DictionaryBadge code="FINANCIAL_APPROVAL_STATUS" value={approval.status} />
              </Detail>
              <Detail label="业务版本">{`v${approval.version}`}</Detail>
            </dl>
            <section aria-label="目标记录" className="flex flex-col gap-2">
              <h3 className="font-medium">目标记录</h3>
              <dl className="grid grid-cols-3 gap-3">
                <Detail label="业务编号">{target ? target.businessNo || '—' : '目标记录不存在'}</Detail>
                <Detail label="当前状态">
                  {target?.status ? <DictionaryLabel code="SETTLEMENT_STATUS" value={target.status} /> : '—'}
                </Detail>
                <Detail label="订单">{target?.orderNo || '—'}</Detail>
                <Detail label="结算主体">
                  {target?.subject
                    ? [target.subject.name, target.subject.businessNo].filter(Boolean).join(' · ') || '—'
                    : '—'}
                </Detail>
                <Detail label="目标当前金额">{formatCents(target?.currentAmountMinor)}</Detail>
              </dl>
            </section>
            <section aria-label="第一审批" className="flex flex-col gap-2">
              <h3 className="font-medium">第一审批</h3>
              <dl className="grid grid-cols-4 gap-3">
                <Detail label="审批人">{approval.firstApprovedByName || '—'}</Detail>
                <Detail label="管理员 ID">{String(approval.firstApprovedByAdminId ?? '—')}</Detail>
                <Detail label="审批时间">{formatDateTime(approval.firstApprovedAt)}</Detail>
                <Detail label="原因代码">
                  {approval.reasonCode ? (
                    <DictionaryLabel code="SETTLEMENT_ADJUSTMENT_REASON" value={approval.reasonCode} />
                  ) : (
                    '—'
                  )}
                </Detail>
              </dl>
            </section>
            <dl className="grid grid-cols-3 gap-3">
              <Detail label="调整前">{formatCents(approval.beforeAmountMinor)}</Detail>
              <Detail label="调整额">
                <SignedAmount minor={approval.deltaAmountMinor} />
              </Detail>
              <Detail label="调整后">
                <span className="font-semibold">{formatCents(approval.afterAmountMinor)}</span>
              </Detail>
            </dl>
            <section aria-label="调账原因" className="flex flex-col gap-1">
              <h3 className="font-medium">调账原因</h3>
              <p className="whitespace-pre-wrap">{approval.reason || '—'}</p>
            </section>
            {pending ? (
              <FormField id="approval-opinion" label="二审意见">
                <Textarea
                  id="approval-opinion"
                  aria-describedby="approval-opinion-hint"
                  placeholder="批准或驳回均需填写意见"
                  value={opinion}
                  onChange={(event) => setOpinion(event.target.value)}
                />
                <span id="approval-opinion-hint" className="text-xs text-muted-foreground">
                  {`必填，最多 ${OPINION_MAX} 个字；当前 ${opinion.trim().length} 个字。`}
                </span>
              </FormField>
            ) : (
              <section aria-label="第二审批" className="flex flex-col gap-1">
                <h3 className="font-medium">第二审批</h3>
                <p>
                  {[approval.secondApprovedByName || '—', formatDateTime(approval.secondApprovedAt)].join(
                    ' · ',
                  )}
                </p>
                <p className="whitespace-pre-wrap text-muted-foreground">{approval.decisionReason || '—'}</p>
              </section>
            )}
          </>
        )}
      </DialogBody>
      <DialogFooter>
        <Button variant="outline" isDisabled={decide.isPending} onPress={onClose}>
          关闭
        </Button>
        {pending && (
          <>
            <Button variant="destructive" isDisabled={!mayDecide} onPress={() => submit('REJECT')}>
              驳回
            </Button>
            <Button isDisabled={!mayDecide} onPress={() => submit('APPROVE')}>
              批准
            </Button>
          </>
        )}
      </DialogFooter>
    </CommandDialog>
  );
}
