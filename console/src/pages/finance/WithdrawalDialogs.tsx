// A withdrawal's details, and the approval, second review or rejection of one. A withdrawal
// changed by someone else closes the dialog and refreshes the list instead of showing an error.
import { useState, type ReactNode } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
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
import { isApiError } from '@/api/api-error';
import { DictionaryBadge, DictionaryLabel } from '@/dictionaries';
import { formatBasisPoints, formatCents, formatDateTime } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { paymentCenterKeys } from './payment-center-api';
import { partyLabel } from './payment-center-model';
import { commissionWithdrawals } from './commission-withdrawal-api';
import {
  decisionBody,
  decisionLimit,
  decisionSuccessText,
  rejectionShortfall,
  validateDecision,
} from './commission-withdrawal-model';
import type { Withdrawal, WithdrawalDecision } from './commission-withdrawal-types';

const orDash = (value: string | null | undefined) => (value ? value : '—');
const time = (value: string | null | undefined) => (value ? formatDateTime(value) : '—');

function Label({ code, value }: { code: string; value: string | null | undefined }) {
  return value ? <DictionaryLabel code={code} value={value} /> : <>—</>;
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col gap-0.5">
      <dt className="text-xs text-muted-foreground">{label}</dt>
      <dd className="text-sm break-words">{children}</dd>
    </div>
  );
}

export function WithdrawalStatusBadge({ status }: { status: string }) {
  const destructive = status === 'REJECTED' || status === 'FAILED';
  return <DictionaryBadge code="WITHDRAWAL_STATUS" value={status} variant={destructive ? 'destructive' : 'default'} />;
}

export function WithdrawalDetailDialog({ withdrawal: w, onClose }: { withdrawal: Withdrawal; onClose: () => void }) {
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>提现详情</DialogTitle>
          <DialogDescription>{w.withdrawalNo}</DialogDescription>
        </DialogHeader>
        <DialogBody>
          <dl className="grid grid-cols-2 gap-3">
            <Row label="提现单号">
              <span className="font-mono">{w.withdrawalNo}</span>
            </Row>
            <Row label="状态">
              <span className="flex flex-wrap items-center gap-1">
                <WithdrawalStatusBadge status={w.status} />
                <Label code="WITHDRAWAL_APPROVAL_STAGE" value={w.approvalStage} />
                {' · '}
                <Label code="WITHDRAWAL_APPROVAL_MODE" value={w.approvalMode} />
              </span>
            </Row>
            <Row label="申请人">
              {partyLabel(w.requester)} · <Label code="ACCOUNT_TYPE" value={w.requester?.accountType} />
            </Row>
            <Row label="钱包账户">
              {orDash(w.account?.accountNo)} · <Label code="ACCOUNT_TYPE" value={w.ownerType} />
            </Row>
            <Row label="申请金额">{formatCents(w.amountMinor)}</Row>
            <Row label="手续费">{`${formatCents(w.feeAmountMinor)} · ${formatBasisPoints(w.feeRateBpsSnapshot)}`}</Row>
            <Row label="实际打款">{formatCents(w.netAmountMinor)}</Row>
            <Row label="收款信息">{`支付宝 · ${w.payoutIdentityMasked}`}</Row>
            <Row label="申请时间">{time(w.requestedAt)}</Row>
            <Row label="审批完成时间">{time(w.reviewedAt)}</Row>
            <Row label="第一位审批人">{`${orDash(w.firstApprovedByNameSnapshot)} · ${time(w.firstApprovedAt)}`}</Row>
            <Row label="第二位复核人">{`${orDash(w.secondApprovedByNameSnapshot)} · ${time(w.secondApprovedAt)}`}</Row>
            <Row label="最终审批人">{orDash(w.reviewedByNameSnapshot)}</Row>
            <Row label="审批备注">{orDash(w.reviewNote)}</Row>
            <Row label="打款时间">{time(w.paidAt)}</Row>
            <Row label="失败时间">{time(w.failedAt)}</Row>
            <Row label="渠道资金单号">{orDash(w.channelTransferNo)}</Row>
            <Row label="失败详情">
              {w.failureMessage || w.failureCode
                ? `${orDash(w.failureMessage)}${w.failureCode ? `（${w.failureCode}）` : ''}`
                : '—'}
            </Row>
            <Row label="业务版本">{`v${w.version}`}</Row>
          </dl>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" onPress={onClose}>
            关闭
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

const TITLES = { approve: '批准提现', 'second-approve': '提现独立复核', reject: '驳回提现' } as const;

export function WithdrawalDecisionDialog({
  command,
  onClose,
}: {
  command: WithdrawalDecision;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const { kind, withdrawal: w } = command;
  const [text, setText] = useState('');
  const shortfall = rejectionShortfall(kind, text);
  const refresh = () => queryClient.invalidateQueries({ queryKey: paymentCenterKeys.all });
  const decide = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => commissionWithdrawals.decide(kind, w.documentId, decisionBody(kind, w, text)),
    onSuccess: async (reply) => {
      messageBus.success(decisionSuccessText(kind, reply));
      await refresh();
      onClose();
    },
    onError: (error) => {
      if (isApiError(error) && error.code === 'WITHDRAWAL_STATE_CONFLICT') {
        void refresh();
        onClose();
        messageBus.warning('提现状态或版本已变化，已刷新列表，请重新核对');
        return;
      }
      messageBus.error(error instanceof Error && error.message ? error.message : '提现审批失败');
    },
  });
  const submit = () => {
    const problem = validateDecision(kind, text);
    if (problem) {
      messageBus.error(problem);
      return;
    }
    decide.mutate();
  };
  const reject = kind === 'reject';
  return (
    <Dialog open onOpenChange={(open) => !open && !decide.isPending && onClose()}>
      <DialogContent className="sm:max-w-xl" dismissable={!decide.isPending} showCloseButton={!decide.isPending}>
        <DialogHeader>
          <DialogTitle>{TITLES[kind]}</DialogTitle>
          <DialogDescription>{`${w.withdrawalNo} · 到账 ${formatCents(w.netAmountMinor)}`}</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <dl className="grid grid-cols-2 gap-3 rounded-md border p-3">
            <Row label="申请人">
              {partyLabel(w.requester)} · <Label code="ACCOUNT_TYPE" value={w.ownerType} />
            </Row>
            <Row label="当前版本">{`v${w.version}`}</Row>
            <Row label="申请金额 / 手续费 / 实际打款">
              {`${formatCents(w.amountMinor)} / ${formatCents(w.feeAmountMinor)} / ${formatCents(w.netAmountMinor)}`}
            </Row>
            <Row label="脱敏收款身份">{`支付宝 · ${w.payoutIdentityMasked}`}</Row>
          </dl>
          <FormField id="withdrawal-decision-text" label={reject ? '驳回原因' : '审核备注（可选）'}>
            <Textarea
              id="withdrawal-decision-text"
              maxLength={decisionLimit(kind)}
              placeholder={reject ? '请填写 5-3000 个字符的具体驳回原因' : '可填写审批依据，最多 2000 个字符'}
              value={text}
              onChange={(event) => setText(event.target.value)}
            />
          </FormField>
          {shortfall !== null && (
            <p className="text-sm text-destructive">{`驳回原因至少填写 5 个字符，当前 ${shortfall} 个。`}</p>
          )}
          {kind === 'approve' && (
            <p className="text-sm text-muted-foreground">
              提交时后端会读取实时财务配置与申请金额，决定直接进入打款队列或转交另一位管理员独立复核。
            </p>
          )}
          {kind === 'second-approve' && (
            <p className="text-sm text-muted-foreground">
              {`第一位审批人：${w.firstApprovedByNameSnapshot || '未知'}。当前复核管理员必须与第一位审批人不同。`}
            </p>
          )}
        </DialogBody>
        <DialogFooter>
          <Button
            variant={reject ? 'destructive' : 'default'}
            isDisabled={decide.isPending || shortfall !== null}
            onPress={submit}
          >
            确认
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
