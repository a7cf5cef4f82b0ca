// 资金流水: every wallet movement with the balances after it and its business source, read
// only; the owner account page opens it for one wallet through ?accountId=.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { useSearchParams } from 'react-router';
import { Button } from '@/components/ui/button';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { PageHeader } from '@/components/ui/page-header';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryLabel } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import {
  FinanceDayRangeAndActions,
  FinanceListArea,
  FinanceRefreshButton,
  FinanceSelectFilter,
} from './FinanceListArea';
import { useFinanceList, type FinanceListRules } from './finance-list';
import { paymentCenter, paymentCenterKeys } from './payment-center-api';
import { dayRangeWarning, paymentListQuery } from './payment-center-model';
import type { LedgerEntry } from './payment-center-types';

interface LedgerFilters {
  [key: string]: unknown;
  accountId: string;
  businessNo: string;
  entryType: string;
  businessType: string;
  from: string;
  to: string;
}

export const LEDGER_ENTRY_TYPES = [
  'RECHARGE',
  'ORDER_PAYMENT_HOLD',
  'ORDER_PAYMENT_RELEASE',
  'ORDER_PAYMENT',
  'ORDER_REFUND',
  'COMMISSION_CREDIT',
  'COMMISSION_REVERSAL',
  'COMMISSION_RELEASE',
  'WITHDRAWAL_HOLD',
  'WITHDRAWAL_RELEASE',
  'WITHDRAWAL_DEBIT',
  'FUND_TRANSFER_HOLD',
  'FUND_TRANSFER_RELEASE',
  'FUND_TRANSFER_OUT',
  'FUND_TRANSFER_IN',
];
export const LEDGER_BUSINESS_TYPES = [
  'PAYMENT_ORDER',
  'ORDER',
  'SERVICE_PROVIDER_SETTLEMENT',
  'WITHDRAWAL',
  'FUND_TRANSFER',
];

function ledgerRules(accountId: string): FinanceListRules<LedgerFilters> {
  return {
    presets: { accountId, businessNo: '', entryType: 'ALL', businessType: 'ALL', from: '', to: '' },
    normalize: paymentListQuery,
    validate: (draft) => dayRangeWarning(draft.from, draft.to, '发生开始日期不能晚于结束日期'),
  };
}

/** Red for a decrease; a rise is green for the available part and amber for the frozen one. */
function Delta({ value, rise }: { value: string; rise: string }) {
  return (
    <span className={cn('tabular-nums', value.startsWith('-') ? 'text-red-600 dark:text-red-400' : rise)}>
      {formatCents(value)}
    </span>
  );
}

export function LedgerPage() {
  const [params] = useSearchParams();
  const accountId = (params.get('accountId') ?? '').trim();
  const rules = ledgerRules(accountId);
  const [pageCount, setPageCount] = useState<number | undefined>(undefined);
  const list = useFinanceList(rules, (text) => messageBus.warning(text), {
    presetsKey: accountId,
    pageCount,
    clamp: true,
  });
  const ledger = useQuery({
    queryKey: paymentCenterKeys.ledger(list.applied, list.page, list.pageSize),
    queryFn: ({ signal }) =>
      paymentCenter.ledger({ ...list.applied, page: list.page, pageSize: list.pageSize }, signal),
  });
  if (ledger.data && ledger.data.pageCount !== pageCount) setPageCount(ledger.data.pageCount);
  // "重置" clears the account too, even while the URL still names one.
  const reset = () => list.reset({ accountId: '' });

  const columns: ColumnDef<LedgerEntry>[] = [
    {
      id: 'entryNo',
      header: '流水编号',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.entryNo}</span>,
    },
    {
      id: 'type',
      header: '资金动作 / 说明',
      meta: { headerClassName: 'w-[250px]' },
      cell: ({ row }) => (
        <span className="flex min-w-0 flex-col">
          <DictionaryLabel code="PAYMENT_LEDGER_ENTRY_TYPE" value={row.original.entryType} />
          <TooltipTrigger>
            <Button
              variant="ghost"
              className="h-auto justify-start p-0 text-xs font-normal text-muted-foreground"
            >
              <span className="truncate">{row.original.description}</span>
            </Button>
            <TooltipContent>{row.original.description}</TooltipContent>
          </TooltipTrigger>
        </span>
      ),
    },
    {
      id: 'account',
      header: '账户',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => (
        <span className="flex flex-col">
          <span className="font-mono text-xs">{row.original.account?.accountNo ?? '—'}</span>
          <span className="text-xs text-muted-foreground">
            {row.original.account ? (
              <>
                <DictionaryLabel code="ACCOUNT_TYPE" value={row.original.account.ownerType} />
                账户
              </>
            ) : (
              '未知账户'
            )}
          </span>
        </span>
      ),
    },
    {
      id: 'available',
      header: '可用变动',
      meta: { headerClassName: 'w-[150px]' },
      cell: ({ row }) => (
        <Delta value={row.original.availableDeltaMinor} rise="text-green-600 dark:text-green-400" />
      ),
    },
    {
      id: 'frozen',
      header: '冻结变动',
      meta: { headerClassName: 'w-[150px]' },
      cell: ({ row }) => (
        <Delta value={row.original.frozenDeltaMinor} rise="text-amber-600 dark:text-amber-400" />
      ),
    },
    {
      id: 'after',
      header: '变动后余额',
      meta: { headerClassName: 'w-[220px]' },
      cell: ({ row }) => (
        <span className="flex flex-col text-xs tabular-nums">
          <span>{`可用 ${formatCents(row.original.availableBalanceAfterMinor)}`}</span>
          <span className="text-muted-foreground">{`冻结 ${formatCents(row.original.frozenBalanceAfterMinor)}`}</span>
        </span>
      ),
    },
    {
      id: 'business',
      header: '业务类型 / 编号',
      meta: { headerClassName: 'w-[210px]' },
      cell: ({ row }) => (
        <span className="flex flex-col">
          <DictionaryLabel code="PAYMENT_LEDGER_BUSINESS_TYPE" value={row.original.businessType} />
          <span className="font-mono text-xs text-muted-foreground">{row.original.businessNo}</span>
        </span>
      ),
    },
    {
      id: 'occurredAt',
      header: '发生时间',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => formatDateTime(row.original.occurredAt),
    },
  ];

  return (
    <section aria-label="资金流水" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="资金流水"
        description="只读追溯每一笔余额动作、变动后余额及其业务来源。"
        actions={
          <FinanceRefreshButton
            label="刷新资金流水"
            isFetching={ledger.isFetching}
            onRefresh={() => void ledger.refetch()}
          />
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FormField id="ledger-account" label="钱包资料 ID" className="w-64">
          <Input
            id="ledger-account"
            placeholder="从老板详情自动带入"
            value={list.draft.accountId}
            onChange={(event) => list.edit({ accountId: event.target.value })}
          />
        </FormField>
        <FormField id="ledger-business-no" label="业务编号" className="w-56">
          <Input
            id="ledger-business-no"
            placeholder="输入订单、支付或提现编号"
            value={list.draft.businessNo}
            onChange={(event) => list.edit({ businessNo: event.target.value })}
          />
        </FormField>
        <FinanceSelectFilter
          id="ledger-entry-type"
          label="资金动作"
          code="PAYMENT_LEDGER_ENTRY_TYPE"
          allLabel="全部动作"
          values={LEDGER_ENTRY_TYPES}
          value={list.draft.entryType}
          onChange={(value) => list.edit({ entryType: value })}
          className="w-44"
        />
        <FinanceSelectFilter
          id="ledger-business-type"
          label="业务类型"
          code="PAYMENT_LEDGER_BUSINESS_TYPE"
          allLabel="全部业务"
          values={LEDGER_BUSINESS_TYPES}
          value={list.draft.businessType}
          onChange={(value) => list.edit({ businessType: value })}
          className="w-44"
        />
        <FinanceDayRangeAndActions
          id="ledger-dates"
          label="发生日期"
          from={list.draft.from}
          to={list.draft.to}
          onRange={(from, to) => list.edit({ from, to })}
          onSearch={list.search}
          onReset={reset}
        />
      </div>
      <FinanceListArea
        query={ledger}
        ariaLabel="资金流水"
        tableClassName="min-w-[1380px]"
        columns={columns}
        emptyText="暂无资金流水"
        getRowId={(row) => row.entryNo}
        footerId="payment-ledger"
        noun="条流水"
        page={list.page}
        pageSize={list.pageSize}
        onPageChange={list.setPage}
        onPageSizeChange={list.setPageSize}
      />
    </section>
  );
}
