// The payment centre's dialogs: the payment password, a new transfer, the second approval or
// rejection of one, and a payment order's details.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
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
import { TreeSelect, type TreeSelectOption } from '@/components/ui/tree-select';
import { DictionaryLabel, DictionarySelect } from '@/dictionaries';
import { newIdempotencyKey } from '@/api/client';
import { formatCents, formatDateTime } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { loadAllServiceProviderOptions } from '@/pages/accounts/service-providers-api';
import { paymentCenter, paymentCenterKeys } from './payment-center-api';
import {
  emptyFundTransferDraft,
  fundTransferSignature,
  pairAfterFailure,
  pairFor,
  partyLabel,
  paymentPasswordInput,
  transferPartyLabel,
  validateFundTransfer,
  validatePaymentPasswordChange,
  validateTransferDecision,
  type FundTransferDraft,
  type TransferKeyPair,
} from './payment-center-model';
import type { DestinationType, FundTransfer, PaymentOrder } from './payment-center-types';

function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/** A hidden six-digit field: digits only while typing, never filled in by the browser. */
function PaymentPasswordInput({
  id,
  value,
  onChange,
  placeholder,
}: {
  id: string;
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
}) {
  return (
    <Input
      id={id}
      type="password"
      inputMode="numeric"
      autoComplete="new-password"
      placeholder={placeholder}
      value={value}
      onChange={(event) => onChange(paymentPasswordInput(event.target.value))}
    />
  );
}

export function PaymentPasswordDialog({ configured, onClose }: { configured: boolean; onClose: () => void }) {
  const queryClient = useQueryClient();
  const verb = configured ? '重置' : '设置';
  const [current, setCurrent] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const clear = () => {
    setCurrent('');
    setPassword('');
    setConfirmation('');
  };
  const update = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: paymentCenter.updatePassword,
    onSettled: clear,
    onSuccess: async () => {
      messageBus.success(`支付密码已${verb}`);
      await queryClient.invalidateQueries({ queryKey: paymentCenterKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '支付密码更新失败')),
  });
  const submit = () => {
    const input = {
      currentAdminPassword: current,
      paymentPassword: password,
      paymentPasswordConfirmation: confirmation,
    };
    const problem = validatePaymentPasswordChange(input);
    if (problem) {
      clear();
      messageBus.error(problem);
      return;
    }
    update.mutate(input);
  };
  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open && !update.isPending) {
          clear();
          onClose();
        }
      }}
    >
      <DialogContent dismissable={!update.isPending} showCloseButton={!update.isPending}>
        <DialogHeader>
          <DialogTitle>{`${verb}支付密码`}</DialogTitle>
          <DialogDescription>
            支付密码独立于登录密码。提交前需使用当前管理员登录密码确认本人身份。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <FormField id="payment-password-admin" label="当前管理员登录密码">
            <Input
              id="payment-password-admin"
              type="password"
              autoComplete="off"
              value={current}
              onChange={(event) => setCurrent(event.target.value)}
            />
          </FormField>
          <FormField id="payment-password-new" label="新支付密码">
            <PaymentPasswordInput
              id="payment-password-new"
              value={password}
              onChange={setPassword}
              placeholder="6 位数字"
            />
          </FormField>
          <FormField id="payment-password-confirm" label="确认支付密码">
            <PaymentPasswordInput
              id="payment-password-confirm"
              value={confirmation}
              onChange={setConfirmation}
              placeholder="再次输入 6 位数字"
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button isDisabled={update.isPending} onPress={submit}>{`确认${verb}`}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function FundTransferCreateDialog({ onClose }: { onClose: () => void }) {
  const queryClient = useQueryClient();
  const [draft, setDraft] = useState<FundTransferDraft>(emptyFundTransferDraft);
  const [pair, setPair] = useState<TransferKeyPair | null>(null);
  const providers = useQuery({
    queryKey: ['service-provider-options', 'fund-transfer'],
    queryFn: ({ signal }) => loadAllServiceProviderOptions(signal),
    staleTime: 60_000,
  });
  const options: TreeSelectOption[] = (providers.data ?? []).map((provider) => ({
    value: provider.documentId,
    label: `${provider.displayName} · ${provider.serviceProviderNo}`,
    textValue: `${provider.displayName} · ${provider.serviceProviderNo}`,
  }));
  const create = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: ({
      key,
      request,
    }: {
      key: string;
      request: Parameters<typeof paymentCenter.createFundTransfer>[0];
    }) => paymentCenter.createFundTransfer(request, key),
    onSettled: () => setDraft((current) => ({ ...current, paymentPassword: '' })),
    onSuccess: async (transfer) => {
      setPair(null);
      messageBus.success(
        transfer.status === 'PENDING_SECOND' ? '划转申请已提交，资金已冻结并等待独立复核' : '资金划转已完成',
      );
      await queryClient.invalidateQueries({ queryKey: paymentCenterKeys.all });
      onClose();
    },
    onError: (error) => {
      setPair((held) => pairAfterFailure(held, error));
      messageBus.error(failureText(error, '资金划转失败'));
    },
  });
  const submit = () => {
    const checked = validateFundTransfer(draft);
    if ('error' in checked) {
      setDraft((current) => ({ ...current, paymentPassword: '' }));
      messageBus.error(checked.error);
      return;
    }
    const next = pairFor(pair, fundTransferSignature(checked.request), newIdempotencyKey);
    setPair(next);
    create.mutate({ key: next.key, request: checked.request });
  };
  const close = () => {
    if (create.isPending) return;
    setDraft(emptyFundTransferDraft);
    setPair(null);
    onClose();
  };
  const set = <K extends keyof FundTransferDraft>(field: K, value: FundTransferDraft[K]) =>
    setDraft((current) => ({ ...current, [field]: value }));
  const providerPlaceholder = providers.isError ? '打手列表读取失败' : '搜索并选择打手';
  return (
    <Dialog open onOpenChange={(open) => !open && close()}>
      <DialogContent
        className="sm:max-w-xl"
        dismissable={!create.isPending}
        showCloseButton={!create.isPending}
      >
        <DialogHeader>
          <DialogTitle>新建资金划转</DialogTitle>
          <DialogDescription>
            从打手可用余额划转至另一名打手或平台；达到当前阈值的申请会先冻结资金并进入独立复核。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <FormField id="transfer-source" label="划出打手">
            <TreeSelect
              id="transfer-source"
              aria-label="划出打手"
              searchable
              options={options}
              placeholder={providerPlaceholder}
              disabled={providers.isPending}
              value={draft.sourceId || null}
              onValueChange={(value) => set('sourceId', value ?? '')}
            />
          </FormField>
          <FormField id="transfer-destination-type" label="收款方类型">
            <DictionarySelect
              id="transfer-destination-type"
              aria-label="收款方类型"
              code="FUND_TRANSFER_DESTINATION_TYPE"
              values={['SERVICE_PROVIDER', 'PLATFORM']}
              value={draft.destinationType}
              onValueChange={(value) =>
                setDraft((current) => ({
                  ...current,
                  destinationType: (value ?? 'SERVICE_PROVIDER') as DestinationType,
                  destinationId: value === 'PLATFORM' ? '' : current.destinationId,
                }))
              }
            />
          </FormField>
          {draft.destinationType === 'SERVICE_PROVIDER' && (
            <FormField id="transfer-destination" label="收款打手">
              <TreeSelect
                id="transfer-destination"
                aria-label="收款打手"
                searchable
                options={options.map((option) => ({ ...option, disabled: option.value === draft.sourceId }))}
                placeholder={providerPlaceholder}
                disabled={providers.isPending}
                value={draft.destinationId || null}
                onValueChange={(value) => set('destinationId', value ?? '')}
              />
            </FormField>
          )}
          <FormField id="transfer-amount" label="划转金额（元）">
            <Input
              id="transfer-amount"
              inputMode="decimal"
              placeholder="例如 1000.00"
              value={draft.amount}
              onChange={(event) => set('amount', event.target.value)}
            />
          </FormField>
          <FormField id="transfer-reason" label="划转原因">
            <Textarea
              id="transfer-reason"
              maxLength={200}
              placeholder="必填 5-200 个字符，打手资金流水将展示该原因"
              value={draft.reason}
              onChange={(event) => set('reason', event.target.value)}
            />
            <span className="self-end text-xs tabular-nums text-muted-foreground">{`${draft.reason.trim().length}/200`}</span>
          </FormField>
          <FormField id="transfer-password" label="支付密码">
            <PaymentPasswordInput
              id="transfer-password"
              value={draft.paymentPassword}
              onChange={(value) => set('paymentPassword', value)}
              placeholder="输入当前管理员的 6 位支付密码"
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button isDisabled={create.isPending || providers.isPending || providers.isError} onPress={submit}>
            确认划转
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export interface TransferDecision {
  kind: 'approve' | 'reject';
  transfer: FundTransfer;
}

function SummaryRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col gap-0.5">
      <dt className="text-xs text-muted-foreground">{label}</dt>
      <dd className="break-all text-sm">{value}</dd>
    </div>
  );
}

export function FundTransferDecisionDialog({
  command,
  onClose,
}: {
  command: TransferDecision;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const { kind, transfer } = command;
  const approve = kind === 'approve';
  const [reason, setReason] = useState('');
  const [password, setPassword] = useState('');
  // Another transfer opened here starts with empty fields.
  const [shownFor, setShownFor] = useState(transfer.documentId);
  if (shownFor !== transfer.documentId) {
    setShownFor(transfer.documentId);
    setReason('');
    setPassword('');
  }
  const decide = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () =>
      approve
        ? paymentCenter.approveFundTransfer(transfer.documentId, {
            expectedVersion: transfer.version,
            reason: reason.trim(),
            paymentPassword: password,
          })
        : paymentCenter.rejectFundTransfer(transfer.documentId, {
            expectedVersion: transfer.version,
            reason: reason.trim(),
          }),
    onSettled: () => setPassword(''),
    onSuccess: async () => {
      messageBus.success(approve ? '资金划转已复核通过' : '资金划转已驳回');
      await queryClient.invalidateQueries({ queryKey: paymentCenterKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failureText(error, '资金划转复核失败')),
  });
  const submit = () => {
    const problem = validateTransferDecision(kind, reason, password);
    if (problem) {
      setPassword('');
      messageBus.error(problem);
      return;
    }
    decide.mutate();
  };
  const destination = transfer.destination
    ? `${transferPartyLabel(transfer.destination)}（${transfer.destination.accountNo}）`
    : '平台收款事实';
  return (
    <Dialog open onOpenChange={(open) => !open && !decide.isPending && onClose()}>
      <DialogContent
        className="sm:max-w-xl"
        dismissable={!decide.isPending}
        showCloseButton={!decide.isPending}
      >
        <DialogHeader>
          <DialogTitle>{approve ? '独立复核资金划转' : '驳回资金划转'}</DialogTitle>
          <DialogDescription>{transfer.transferNo}</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <dl className="grid grid-cols-2 gap-3 rounded-md border p-3">
            <SummaryRow
              label="划出账户"
              value={`${transferPartyLabel(transfer.source)}（${transfer.source.accountNo}）`}
            />
            <SummaryRow label="收款方" value={destination} />
            <SummaryRow
              label="划转金额 / 双审阈值快照"
              value={`${formatCents(transfer.amountMinor)} / ${formatCents(transfer.dualApprovalThresholdMinorSnapshot)}`}
            />
            <SummaryRow
              label="发起管理员 / 时间"
              value={`${transfer.initiatedByAdminName} / ${formatDateTime(transfer.initiatedAt)}`}
            />
            <div className="col-span-2">
              <SummaryRow label="原始划转原因" value={transfer.reason} />
            </div>
          </dl>
          <FormField id="transfer-decision-reason" label={approve ? '复核原因' : '驳回原因'}>
            <Textarea
              id="transfer-decision-reason"
              maxLength={2000}
              placeholder="必填 5-2000 个字符，说明本次复核依据"
              value={reason}
              onChange={(event) => setReason(event.target.value)}
            />
          </FormField>
          {approve && (
            <FormField id="transfer-decision-password" label="复核人支付密码">
              <PaymentPasswordInput
                id="transfer-decision-password"
                value={password}
                onChange={setPassword}
                placeholder="输入复核管理员的 6 位支付密码"
              />
            </FormField>
          )}
        </DialogBody>
        <DialogFooter>
          <Button
            variant={approve ? 'default' : 'destructive'}
            isDisabled={decide.isPending}
            onPress={submit}
          >
            {approve ? '确认通过' : '确认驳回'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function orDash(value: string | null | undefined): string {
  return value ? value : '—';
}

function DictionaryText({ code, value }: { code: string; value: string | null | undefined }) {
  return value ? <DictionaryLabel code={code} value={value} /> : <>—</>;
}

export function PaymentOrderDetailDialog({
  payment,
  onClose,
}: {
  payment: PaymentOrder;
  onClose: () => void;
}) {
  const time = (value: string | null | undefined) => (value ? formatDateTime(value) : '—');
  const rows: [string, React.ReactNode][] = [
    ['支付单号', payment.paymentNo],
    ['状态', <DictionaryText key="s" code="PAYMENT_ORDER_STATUS" value={payment.status} />],
    ['支付标题', orDash(payment.subjectSnapshot)],
    ['支付场景', <DictionaryText key="sc" code="PAYMENT_ORDER_SCENE" value={payment.scene} />],
    ['关联订单', payment.order ? `${payment.order.orderNo} · ${payment.order.title}` : '余额充值'],
    [
      '付款人',
      payment.payer ? (
        <span key="p">
          {partyLabel(payment.payer)}{' '}
          {payment.payer.accountType && (
            <DictionaryLabel code="ACCOUNT_TYPE" value={payment.payer.accountType} />
          )}
        </span>
      ) : (
        '—'
      ),
    ],
    [
      '请求 / 实际渠道',
      <span key="c">
        <DictionaryText code="PAYMENT_REQUEST_CHANNEL" value={payment.requestedChannel} /> /{' '}
        <DictionaryText code="PAYMENT_CHANNEL" value={payment.channel} />
      </span>,
    ],
    ['订单总额', formatCents(payment.totalAmountMinor)],
    ['本渠道支付金额', formatCents(payment.amountMinor)],
    ['钱包余额承担', formatCents(payment.balanceAmountMinor)],
    ['支付宝承担', formatCents(payment.externalAmountMinor)],
    ['累计退款', formatCents(payment.refundedAmountMinor)],
    ['币种', <DictionaryText key="cu" code="CURRENCY" value={payment.currency} />],
    ['发起时间', time(payment.initiatedAt)],
    ['支付截止时间', time(payment.expiresAt)],
    ['支付完成时间', time(payment.paidAt)],
    ['关闭时间', time(payment.closedAt)],
    ['最近退款时间', time(payment.lastRefundedAt)],
    [
      '最近有效通知',
      payment.lastNotifiedAt ? `${time(payment.lastNotifiedAt)} · ${payment.notifyCount} 次` : '—',
    ],
    [
      '付款端可用操作',
      payment.availableActions.length === 0 ? (
        '无'
      ) : (
        <span key="a">
          {payment.availableActions.map((action, index) => (
            <span key={action}>
              {index > 0 && '、'}
              <DictionaryLabel code="PAYMENT_AVAILABLE_ACTION" value={action} />
            </span>
          ))}
        </span>
      ),
    ],
    ['支付宝交易号', orDash(payment.channelTradeNo)],
    [
      '失败详情',
      payment.failureMessage
        ? `${payment.failureMessage}${payment.failureCode ? `（${payment.failureCode}）` : ''}`
        : '—',
    ],
  ];
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>支付单详情</DialogTitle>
        </DialogHeader>
        <DialogBody className="max-h-[70vh] overflow-auto">
          <dl className="grid grid-cols-2 gap-3">
            {rows.map(([label, value]) => (
              <div key={label} className="flex flex-col gap-0.5">
                <dt className="text-xs text-muted-foreground">{label}</dt>
                <dd className="break-all text-sm">{value}</dd>
              </div>
            ))}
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
