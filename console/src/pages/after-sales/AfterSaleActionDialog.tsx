// One action on a case: accept, add a record, decide without a refund, preview and decide a
// refund, or approve it a second time. The form is a reducer; every refund input change voids
// the preview, and the decision cites the preview's own planHash.
import { useCallback, useReducer, useState, type ReactNode } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { CalculatorIcon, InfoIcon, LockIcon, ShieldCheckIcon } from 'lucide-react';
import { isApiError } from '@/api/api-error';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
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
import { InputGroup, InputGroupAddon, InputGroupInput } from '@/components/ui/input-group';
import { Textarea } from '@/components/ui/textarea';
import { DictionarySelect } from '@/dictionaries/DictionarySelect';
import { formatCents } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { useAdminSession } from '@/session/session-store';
import { afterSales, afterSalesKeys, type RefundPreviewBody } from './after-sales-api';
import {
  actionFormReducer,
  caseVersion,
  initialActionForm,
  planActionSubmit,
  planRefundPreview,
  RECORD_NEXT_STATUSES,
  type ActionCall,
  type ActionKind,
} from './after-sales-model';
import {
  ACCEPT_VISIBILITIES,
  APPROVAL_DECISIONS,
  LIABILITIES,
  POST_REFUND_ACTIONS,
  RECORD_TYPES,
  RECORD_VISIBILITIES,
  RESOLUTIONS_WITH_REFUND,
  RESOLUTIONS_WITHOUT_REFUND,
  type AfterSaleCase,
  type ApprovalDecision,
  type RefundPreview,
  type RefundRateEntry,
  type Resolution,
} from './after-sales-types';
import { RefundRatesEditor } from './RefundRatesEditor';
import { rateEntryIds } from './refund-rates';

const TITLES: Record<ActionKind, string> = {
  accept: '受理售后工单',
  record: '追加售后处理记录',
  decision: '提交售后处理结论',
  refund: '退款预演与结论决策',
  approval: '高额退款二次复核',
};

const TEXT_FIELDS: Record<ActionKind, { label: string; placeholder: string }> = {
  accept: { label: '受理备注说明', placeholder: '请输入受理相关备注信息...' },
  record: { label: '处理记录详细内容', placeholder: '请输入需要追加的关键沟通或调查记录...' },
  decision: { label: '售后结论及处理依据', placeholder: '请详细填写售后问题的判定说明、各方责任及依据...' },
  refund: { label: '售后结论及处理依据', placeholder: '请详细填写售后问题的判定说明、各方责任及依据...' },
  approval: { label: '复核意见与原因', placeholder: '请详细说明复核决定理由...' },
};

const failure = (error: unknown, fallback: string) =>
  isApiError(error) && error.message ? error.message : fallback;

function send(caseId: string, call: ActionCall) {
  switch (call.kind) {
    case 'accept':
      return afterSales.accept(caseId, call.body);
    case 'record':
      return afterSales.record(caseId, call.body);
    case 'decision':
      return afterSales.decision(caseId, call.body);
    case 'approval':
      return afterSales.financialApproval(caseId, call.body);
  }
}

function Notice({
  title,
  children,
  tone = 'info',
}: {
  title: string;
  children: ReactNode;
  tone?: 'info' | 'warn';
}) {
  const Icon = tone === 'warn' ? ShieldCheckIcon : InfoIcon;
  return (
    <div
      className={
        tone === 'warn'
          ? 'flex gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 p-3 text-sm text-amber-900 dark:text-amber-200'
          : 'flex gap-2 rounded-md border border-sky-500/40 bg-sky-500/10 p-3 text-sm text-sky-900 dark:text-sky-200'
      }
    >
      <Icon aria-hidden className="mt-0.5 size-4 shrink-0" />
      <div className="flex flex-col gap-1">
        <p className="font-medium">{title}</p>
        <p className="text-xs leading-relaxed opacity-90">{children}</p>
      </div>
    </div>
  );
}

function Select({
  id,
  label,
  code,
  values,
  value,
  disabled,
  onChange,
}: {
  id: string;
  label: string;
  code: string;
  values: readonly string[];
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <FormField id={id} label={label}>
      <DictionarySelect
        id={id}
        aria-label={label}
        code={code}
        values={values}
        value={value}
        disabled={disabled}
        onValueChange={(next) => {
          if (next) onChange(next);
        }}
      />
    </FormField>
  );
}

export interface AfterSaleActionDialogProps {
  kind: ActionKind;
  caseItem: AfterSaleCase;
  onClose: () => void;
}

export function AfterSaleActionDialog({ kind, caseItem, onClose }: AfterSaleActionDialogProps) {
  const queryClient = useQueryClient();
  const user = useAdminSession()?.user;
  const [form, dispatch] = useReducer(actionFormReducer, undefined, () => initialActionForm(kind, caseItem));
  const [nextId] = useState(() => rateEntryIds());

  const previewing = useMutation({
    mutationFn: ({ body }: { body: RefundPreviewBody; inputsVersion: number }) =>
      afterSales.refundPreview(caseItem.documentId, body),
    onSuccess: (preview: RefundPreview, { inputsVersion }) => {
      dispatch({ type: 'previewed', preview, inputsVersion });
      messageBus.success('退款预演已生成，资金事实尚未改变');
    },
    onError: (error) => messageBus.error(failure(error, '退款预演失败')),
  });
  const submitting = useMutation({
    mutationFn: (call: ActionCall) => send(caseItem.documentId, call),
    onSuccess: async () => {
      messageBus.success('售后处理已提交');
      await queryClient.invalidateQueries({ queryKey: afterSalesKeys.all });
      onClose();
    },
    onError: (error) => messageBus.error(failure(error, '售后处理失败')),
  });
  const sending = submitting.isPending;
  const busy = sending || previewing.isPending;

  const preview = () => {
    const planned = planRefundPreview(caseItem, form);
    if (!planned.ok) {
      messageBus.warning(planned.message);
      return;
    }
    previewing.mutate({ body: planned.value, inputsVersion: form.inputsVersion });
  };
  const submit = () => {
    const planned = planActionSubmit(kind, caseItem, form, String(user?.id ?? ''));
    if (!planned.ok) {
      messageBus.warning(planned.message);
      return;
    }
    submitting.mutate(planned.value);
  };
  const setRates = useCallback((entries: RefundRateEntry[]) => dispatch({ type: 'rates', entries }), []);
  const fillRates = useCallback(
    (entries: RefundRateEntry[]) => dispatch({ type: 'fill-rates', entries }),
    [],
  );

  const deciding = kind === 'decision' || kind === 'refund';
  const partial = kind === 'refund' && form.resolution === 'PARTIAL_REFUND';
  const textField = TEXT_FIELDS[kind];

  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open && !sending) onClose();
      }}
    >
      <DialogContent dismissable={!sending} className="sm:max-w-3xl">
        <DialogHeader>
          <DialogTitle>{TITLES[kind]}</DialogTitle>
          <DialogDescription>
            {`售后单号：${caseItem.caseNo ?? ''} • 关联订单：${caseItem.orderNo || '—'} • v${caseVersion(caseItem)}`}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-4 py-1">
          {kind === 'accept' && (
            <>
              <Notice title="受理须知">
                {`提交受理后，当前客服账号（${user?.username || '您'}）将被指派为该售后工单的责任客服，工单状态将自动推进为已受理。`}
              </Notice>
              <Select
                id="after-sale-accept-visibility"
                label="受理备注可见范围"
                code="AFTER_SALE_RECORD_VISIBILITY"
                values={ACCEPT_VISIBILITIES}
                value={form.visibility}
                disabled={busy}
                onChange={(visibility) => dispatch({ type: 'edit', patch: { visibility } })}
              />
            </>
          )}

          {kind === 'record' && (
            <div className="grid gap-3 sm:grid-cols-3">
              <Select
                id="after-sale-record-type"
                label="记录类型"
                code="AFTER_SALE_RECORD_TYPE"
                values={RECORD_TYPES}
                value={form.recordType}
                disabled={busy}
                onChange={(recordType) => dispatch({ type: 'edit', patch: { recordType } })}
              />
              <Select
                id="after-sale-record-visibility"
                label="可见范围"
                code="AFTER_SALE_RECORD_VISIBILITY"
                values={RECORD_VISIBILITIES}
                value={form.visibility}
                disabled={busy}
                onChange={(visibility) => dispatch({ type: 'edit', patch: { visibility } })}
              />
              <Select
                id="after-sale-record-next-status"
                label="推进工单状态"
                code="AFTER_SALE_STATUS"
                values={RECORD_NEXT_STATUSES}
                value={form.nextStatus}
                disabled={busy}
                onChange={(nextStatus) => dispatch({ type: 'edit', patch: { nextStatus } })}
              />
              <div className="sm:col-span-3">
                <FormField
                  id="after-sale-record-files"
                  label="附件文件 ID（多个请用英文逗号分隔，最多支持 9 个文件）"
                >
                  <Input
                    id="after-sale-record-files"
                    placeholder="例如: file_01, file_02"
                    disabled={busy}
                    value={form.attachmentIds}
                    onChange={(event) =>
                      dispatch({ type: 'edit', patch: { attachmentIds: event.target.value } })
                    }
                  />
                </FormField>
              </div>
            </div>
          )}

          {deciding && (
            <div className="grid gap-3 sm:grid-cols-2">
              <Select
                id="after-sale-resolution"
                label="处理结论"
                code="AFTER_SALE_RESOLUTION"
                values={kind === 'refund' ? RESOLUTIONS_WITH_REFUND : RESOLUTIONS_WITHOUT_REFUND}
                value={form.resolution}
                disabled={busy}
                onChange={(resolution) =>
                  dispatch({ type: 'refund', patch: { resolution: resolution as Resolution } })
                }
              />
              <Select
                id="after-sale-liability"
                label="责任归属划分"
                code="LIABILITY"
                values={LIABILITIES}
                value={form.liability}
                disabled={busy}
                onChange={(liability) => dispatch({ type: 'edit', patch: { liability } })}
              />
            </div>
          )}

          {partial && (
            <section
              aria-label="部分退款与打手冲正配置"
              className="flex flex-col gap-3 rounded-md border bg-muted/40 p-3"
            >
              <h4 className="text-sm font-medium">部分退款与打手冲正配置</h4>
              <div className="grid gap-3 sm:grid-cols-2">
                <FormField id="after-sale-refund-amount" label="拟退款金额（元）">
                  <InputGroup>
                    <InputGroupAddon>¥</InputGroupAddon>
                    <InputGroupInput
                      id="after-sale-refund-amount"
                      inputMode="decimal"
                      placeholder="请输入退款金额，如 50.00"
                      disabled={busy}
                      value={form.amount}
                      onChange={(event) =>
                        dispatch({ type: 'refund', patch: { amount: event.target.value } })
                      }
                    />
                  </InputGroup>
                </FormField>
                <Select
                  id="after-sale-post-refund"
                  label="退款后后续动作"
                  code="ORDER_REFUND_POST_ACTION"
                  values={POST_REFUND_ACTIONS}
                  value={form.postRefundAction}
                  disabled={busy}
                  onChange={(postRefundAction) => dispatch({ type: 'refund', patch: { postRefundAction } })}
                />
              </div>
              <RefundRatesEditor
                orderNo={caseItem.orderNo ?? ''}
                amount={form.amount}
                entries={form.rateEntries}
                onChange={setRates}
                onProvidersKnown={fillRates}
                nextId={nextId}
                disabled={busy}
              />
            </section>
          )}

          {kind === 'refund' && <PreviewBox preview={form.preview} disabled={busy} onPreview={preview} />}

          {kind === 'approval' && (
            <>
              <Notice title="高额退款二次复核" tone="warn">
                请核对一审计划 Hash 是否一致。通过二审后将正式进行资金冲正或发起外部退款。
              </Notice>
              <div className="grid gap-3 sm:grid-cols-2">
                <Select
                  id="after-sale-approval-decision"
                  label="复核决定"
                  code="REFUND_FINANCIAL_APPROVAL_DECISION"
                  values={APPROVAL_DECISIONS}
                  value={form.approvalDecision}
                  disabled={busy}
                  onChange={(decision) =>
                    dispatch({ type: 'edit', patch: { approvalDecision: decision as ApprovalDecision } })
                  }
                />
                <FormField id="after-sale-approval-hash" label="一审计划 planHash">
                  <Input
                    id="after-sale-approval-hash"
                    className="font-mono"
                    placeholder="与一审固化计划一致的 planHash"
                    disabled={busy}
                    value={form.planHash}
                    onChange={(event) => dispatch({ type: 'edit', patch: { planHash: event.target.value } })}
                  />
                </FormField>
              </div>
            </>
          )}

          <FormField id="after-sale-action-text" label={textField.label}>
            <Textarea
              id="after-sale-action-text"
              className="min-h-24"
              placeholder={textField.placeholder}
              disabled={busy}
              value={form.text}
              onChange={(event) => dispatch({ type: 'edit', patch: { text: event.target.value } })}
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={sending} onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={busy || (kind === 'refund' && !form.preview)} onPress={submit}>
            确定提交
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function PreviewBox({
  preview,
  disabled,
  onPreview,
}: {
  preview: RefundPreview | null;
  disabled: boolean;
  onPreview: () => void;
}) {
  return (
    <section aria-label="退款预演" className="flex flex-col gap-3 rounded-md border p-3">
      {preview ? (
        <div className="flex flex-col gap-2 text-sm">
          <p className="flex items-center gap-2 font-medium text-emerald-700 dark:text-emerald-400">
            退款预演计算完成（资金事实尚未改变）
            <Badge variant="outline" className="gap-1">
              <LockIcon aria-hidden />
              锁定中
            </Badge>
          </p>
          <dl className="grid gap-1 sm:grid-cols-[auto_1fr] sm:gap-x-3">
            <dt className="text-muted-foreground">订单编号：</dt>
            <dd className="font-mono">{preview.orderNo || '—'}</dd>
            <dt className="text-muted-foreground">退款金额：</dt>
            <dd className="tabular-nums">{formatCents(preview.refundAmountMinor)}</dd>
            <dt className="text-muted-foreground">结算池变动：</dt>
            <dd className="tabular-nums">
              {`${formatCents(preview.settlementPoolBeforeMinor)} → ${formatCents(preview.settlementPoolAfterMinor)}`}
            </dd>
          </dl>
          <p className="flex min-w-0 items-center gap-1 font-mono text-xs">
            <span className="truncate">{`PlanHash: ${preview.planHash}`}</span>
            <CopyButton text={preview.planHash} label="PlanHash" />
          </p>
        </div>
      ) : (
        <Notice title="预演前提醒" tone="warn">
          提交退款决策前必须先生成退款预演。生成预演将计算准确资金分配并生成固化 planHash，确保持效性。
        </Notice>
      )}
      <Button variant="secondary" className="self-start" isDisabled={disabled} onPress={onPreview}>
        <CalculatorIcon data-icon="inline-start" />
        {preview ? '重新生成退款预演' : '生成退款预演'}
      </Button>
    </section>
  );
}
