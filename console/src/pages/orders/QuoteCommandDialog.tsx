// The four quote commands in one dialog: submit, replace, restore and cancel. A thin view over
// quote-model.ts; the order's context is read here so that replace and restore decide on the
// latest version and quote.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { isApiError } from '@/api/api-error';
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
import { TreeSelect } from '@/components/ui/tree-select';
import { dictionaryLabel, useDictionary } from '@/dictionaries';
import { formatCents } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import type { OrderRecord } from './order-types';
import { findOrderByNumber, orderOperations } from './orders-api';
import { quoteOperations, quoteQueryKeys } from './quote-api';
import {
  type QuoteCommandKind,
  type QuoteCommandRequest,
  checkQuoteCommand,
  contextMatches,
  isRestorableOrder,
  quoteCommandTitles,
  quoteSubmitBlocked,
  quoteSuccessToast,
  readQuoteSummary,
  restoreCandidates,
} from './quote-model';

export interface QuoteCommandDialogProps {
  kind: QuoteCommandKind;
  /** The queue row it was opened from; none for the header buttons. */
  row?: OrderRecord | null;
  onOpenChange: (open: boolean) => void;
}

function send(request: QuoteCommandRequest): Promise<OrderRecord> {
  switch (request.kind) {
    case 'submit':
      return quoteOperations.quotesSubmit(request.orderId, request.body);
    case 'replace':
      return quoteOperations.quotesReplace(request.orderId, request.body);
    case 'restore':
      return quoteOperations.quotesRestore(request.orderId, request.quoteId, request.body);
    case 'cancel':
      return quoteOperations.quotesCancel(request.orderId, request.body);
  }
}

const NO_READ_TEXT: Partial<Record<QuoteCommandKind, string>> = {
  replace: '当前账号没有 order.read，无法按订单编号精确解析订单，因此不能从此入口重新报价。',
  restore: '当前账号没有 order.read，无法按订单编号精确解析订单并核对最新状态和版本，因此不能提交恢复操作。',
};

const LOADING_TEXT: Partial<Record<QuoteCommandKind, string>> = {
  replace: '正在按订单编号读取最新上下文…',
  restore: '正在读取订单状态、最新版本和当前报价…',
};

export function QuoteCommandDialog({ kind, row, onOpenChange }: QuoteCommandDialogProps) {
  const permissions = usePermissions();
  const queryClient = useQueryClient();
  const canRead = permissions.has('order.read');
  const quoteStatuses = useDictionary('QUOTE_STATUS');
  const orderStatuses = useDictionary('ORDER_STATUS');
  const [orderNo, setOrderNo] = useState(row?.orderNo ?? '');
  const [lookedUp, setLookedUp] = useState(row?.orderNo ?? '');
  const [versionText, setVersionText] = useState(String(row?.version ?? 1));
  const [amountText, setAmountText] = useState('');
  const [durationText, setDurationText] = useState('60');
  const [costRateText, setCostRateText] = useState('0');
  const [description, setDescription] = useState('');
  const [reason, setReason] = useState('');
  const [quoteId, setQuoteId] = useState('');

  const wantsContext = (kind === 'replace' || kind === 'restore') && canRead;
  const rowId = row?.documentId ?? null;
  const context = useQuery({
    queryKey: quoteQueryKeys.context(rowId, lookedUp),
    queryFn: ({ signal }) =>
      rowId ? orderOperations.ordersGet(rowId, signal) : findOrderByNumber(lookedUp, signal),
    enabled: wantsContext && (rowId !== null || lookedUp.trim() !== ''),
    meta: { suppressGlobalError: true },
    retry: false,
  });
  const matched = context.data && contextMatches(orderNo, context.data) ? context.data : undefined;
  const candidates = kind === 'restore' ? restoreCandidates(matched ?? row) : [];
  const current = readQuoteSummary(matched ?? row);

  // A loaded context fixes the version; a single candidate is chosen by itself.
  const version = matched ? String(matched.version) : versionText;
  const onlyCandidate = candidates.length === 1 ? candidates[0]?.documentId : undefined;
  const chosenQuote = quoteId !== '' ? quoteId : (onlyCandidate ?? '');

  const input = {
    kind,
    canReadOrders: canRead,
    row,
    context: matched,
    versionText: version,
    amountText,
    durationText,
    costRateText,
    description,
    reason,
    quoteId: chosenQuote,
  };
  const command = useMutation({
    mutationFn: send,
    meta: { suppressGlobalError: true },
    onSuccess: async (_data, request) => {
      messageBus.success(quoteSuccessToast(kind));
      onOpenChange(false);
      await Promise.all(
        [quoteQueryKeys.all, ['orders'], ['order-detail', request.orderId], ['order-detail-by-number']].map(
          (queryKey) => queryClient.invalidateQueries({ queryKey }),
        ),
      );
    },
    onError: (error) => {
      messageBus.error(isApiError(error) && error.message ? error.message : '报价操作失败');
      // The operator decides again on what the order is now.
      if (isApiError(error) && (error.status === 409 || error.status === 422) && wantsContext) {
        void context.refetch();
      }
    },
  });
  const sending = command.isPending;
  const confirm = () => {
    const check = checkQuoteCommand(input);
    if ('message' in check) {
      messageBus.error(check.message);
      return;
    }
    command.mutate(check.request);
  };

  const prices = kind === 'submit' || kind === 'replace';
  const quoteLabel = (status: string) => dictionaryLabel(quoteStatuses, status);
  const orderLabel = (status: string) => dictionaryLabel(orderStatuses, status);
  const contextReady = !!matched;
  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open && sending) return;
        onOpenChange(open);
      }}
    >
      <DialogContent dismissable={!sending} className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>{quoteCommandTitles[kind]}</DialogTitle>
          <DialogDescription>
            {kind === 'restore'
              ? '恢复会创建新的 30 分钟报价版本，原报价不会被修改。'
              : '所有金额使用人民币元录入，提交时按分精确转换并校验订单版本。'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <div className="grid grid-cols-[1fr_10rem] items-end gap-2">
            <FormField id="quote-order-no" label="订单编号">
              <div className="flex gap-2">
                <Input
                  id="quote-order-no"
                  aria-label="订单编号"
                  readOnly={!!row}
                  value={orderNo}
                  onChange={(event) => {
                    setOrderNo(event.target.value);
                    setLookedUp('');
                    setQuoteId('');
                  }}
                />
                {!row && wantsContext && (
                  <Button
                    variant="outline"
                    isDisabled={orderNo.trim() === '' || context.isFetching}
                    onPress={() => {
                      setLookedUp(orderNo.trim());
                      if (lookedUp === orderNo.trim()) void context.refetch();
                    }}
                  >
                    读取订单上下文
                  </Button>
                )}
              </div>
            </FormField>
            <FormField id="quote-order-version" label="订单业务版本">
              <Input
                id="quote-order-version"
                aria-label="订单业务版本"
                type="number"
                min={1}
                readOnly={contextReady}
                value={version}
                onChange={(event) => setVersionText(event.target.value)}
              />
            </FormField>
          </div>

          {(kind === 'replace' || kind === 'restore') && (
            <ContextLine
              kind={kind}
              canRead={canRead}
              hasRow={!!row}
              state={
                !wantsContext || (!rowId && lookedUp === '')
                  ? 'idle'
                  : context.isPending
                    ? 'loading'
                    : context.isError
                      ? 'error'
                      : 'ready'
              }
              errorMessage={context.error?.message}
              order={matched}
              orderLabel={orderLabel}
            />
          )}

          {kind === 'restore' && (
            <div className="flex flex-col gap-2 text-sm">
              {current && (
                <p>
                  当前报价：{[current.quoteNo, `v${current.version}`, quoteLabel(current.status)].join(' · ')}
                </p>
              )}
              {matched && !isRestorableOrder(matched) && (
                <p role="alert" className="text-destructive">
                  当前订单不处于{orderLabel('PENDING_QUOTE')}或{orderLabel('PENDING_OWNER_CONFIRMATION')}
                  状态，后端会拒绝恢复。
                </p>
              )}
              {candidates.length > 0 ? (
                <FormField id="quote-restore-candidate" label="选择终态报价版本">
                  <TreeSelect
                    id="quote-restore-candidate"
                    aria-label="选择终态报价版本"
                    options={candidates.map((candidate) => ({
                      value: candidate.documentId,
                      label: `${candidate.quoteNo} · v${candidate.version} · ${quoteLabel(candidate.status)}`,
                      description: `原报价 ${formatCents(candidate.ownerAmountMinor)}`,
                    }))}
                    value={chosenQuote || null}
                    onValueChange={(value) => setQuoteId(value ?? '')}
                  />
                </FormField>
              ) : (
                matched && (
                  <>
                    <p className="text-muted-foreground">
                      当前 Admin API 只返回{quoteLabel('ACTIVE')}或{quoteLabel('ACCEPTED')}
                      的当前报价，不提供历史报价列表或终态报价资源标识，
                      因此无法在桌面端生成可靠的历史候选。请从已有审计记录取得本订单的{quoteLabel('EXPIRED')}
                      、{quoteLabel('SUPERSEDED')}或{quoteLabel('CANCELLED')}
                      报价资源标识；系统不会把当前报价伪装成可恢复版本。
                    </p>
                    <FormField id="quote-restore-manual" label="终态报价资源标识（受限手工回填）">
                      <Input
                        id="quote-restore-manual"
                        aria-label="终态报价资源标识（受限手工回填）"
                        placeholder="仅填写本订单的终态报价资源标识"
                        value={quoteId}
                        onChange={(event) => setQuoteId(event.target.value)}
                      />
                    </FormField>
                  </>
                )
              )}
            </div>
          )}

          {prices && (
            <>
              <div className="grid grid-cols-3 gap-2">
                <FormField id="quote-amount" label="报价金额（元）">
                  <Input
                    id="quote-amount"
                    aria-label="报价金额（元）"
                    inputMode="decimal"
                    value={amountText}
                    onChange={(event) => setAmountText(event.target.value)}
                  />
                </FormField>
                <FormField id="quote-duration" label="预计时长（分钟）">
                  <Input
                    id="quote-duration"
                    aria-label="预计时长（分钟）"
                    type="number"
                    min={1}
                    step={1}
                    value={durationText}
                    onChange={(event) => setDurationText(event.target.value)}
                  />
                </FormField>
                <FormField id="quote-cost-rate" label="成本扣减（%）">
                  <Input
                    id="quote-cost-rate"
                    aria-label="成本扣减（%）"
                    type="number"
                    min={0}
                    max={100}
                    step={0.01}
                    value={costRateText}
                    onChange={(event) => setCostRateText(event.target.value)}
                  />
                </FormField>
              </div>
              <FormField id="quote-description" label="报价说明">
                <Textarea
                  id="quote-description"
                  maxLength={3000}
                  value={description}
                  onChange={(event) => setDescription(event.currentTarget.value)}
                />
              </FormField>
            </>
          )}
          {kind !== 'submit' && (
            <FormField id="quote-reason" label={kind === 'replace' ? '调整原因' : '操作原因'}>
              <Textarea
                id="quote-reason"
                maxLength={3000}
                value={reason}
                onChange={(event) => setReason(event.currentTarget.value)}
              />
            </FormField>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={sending} onPress={() => onOpenChange(false)}>
            取消
          </Button>
          <Button
            variant={kind === 'cancel' ? 'destructive' : 'default'}
            isDisabled={sending || quoteSubmitBlocked(input)}
            onPress={confirm}
          >
            确认提交
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function ContextLine({
  kind,
  canRead,
  hasRow,
  state,
  errorMessage,
  order,
  orderLabel,
}: {
  kind: QuoteCommandKind;
  canRead: boolean;
  hasRow: boolean;
  state: 'idle' | 'loading' | 'error' | 'ready';
  errorMessage?: string;
  order?: OrderRecord;
  orderLabel: (status: string) => string;
}) {
  if (!canRead) {
    if (kind === 'restore' || !hasRow) {
      return (
        <p role="alert" className="text-sm text-destructive">
          {NO_READ_TEXT[kind]}
        </p>
      );
    }
    return null;
  }
  if (state === 'loading') return <p className="text-sm text-muted-foreground">{LOADING_TEXT[kind]}</p>;
  if (state === 'error') {
    return (
      <p role="alert" className="text-sm text-destructive">
        订单上下文读取失败：{errorMessage}
      </p>
    );
  }
  if (!order) return null;
  return (
    <p className="rounded-md border bg-muted/40 px-3 py-2 text-sm">
      {order.orderNo} · {order.title}
      <span className="ml-2 text-muted-foreground">
        {orderLabel(order.status)} · v{order.version}
      </span>
    </p>
  );
}
