// 资金流水: every wallet movement with the balances after it and its business source, read
// only; the owner account page opens it for one wallet through ?accountId=.
import type { ColumnDef } from '@tanstack/react-table';
import { useSearchParams } from 'react-router';
import { Button } from '@/components/ui/button';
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
  FinanceTextFilter,
} from './FinanceListArea';
import { useFinanceListQuery, type FinanceListRules } from './finance-list';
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
  const { list, query: ledger } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: paymentCenterKeys.ledger,
    read: paymentCenter.ledger,
    presetsKey: accountId,
    clamp: true,
  });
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
        actions={<FinanceRefreshButton label="刷新资金流水" query={ledger} />}
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceTextFilter
          list={list}
          field="accountId"
          id="ledger-account"
          label="钱包资料 ID"
          placeholder="从老板详情自动带入"
          className="w-64"
        />
        <FinanceTextFilter
          list={list}
          field="businessNo"
          id="ledger-business-no"
          label="业务编号"
          placeholder="输入订单、支付或提现编号"
        />
        <FinanceSelectFilter
          list={list}
          field="entryType"
          id="ledger-entry-type"
          label="资金动作"
          code="PAYMENT_LEDGER_ENTRY_TYPE"
          allLabel="全部动作"
          values={LEDGER_ENTRY_TYPES}
          className="w-44"
        />
        <FinanceSelectFilter
          list={list}
          field="businessType"
          id="ledger-business-type"
          label="业务类型"
          code="PAYMENT_LEDGER_BUSINESS_TYPE"
          allLabel="全部业务"
          values={LEDGER_BUSINESS_TYPES}
          className="w-44"
        />
        <FinanceDayRangeAndActions id="ledger-dates" label="发生日期" list={list} onReset={reset} />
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
        list={list}
      />
    </section>
  );
}
