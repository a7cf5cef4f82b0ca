// 支付单: order payments and balance recharges, read only, with the split between the wallet
// and 支付宝.
import { useState } from 'react';
import type { ColumnDef } from '@tanstack/react-table';
import { EyeIcon } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { DictionaryBadge, DictionaryLabel } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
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
import { dayRangeWarning, partyLabel, paymentListQuery } from './payment-center-model';
import type { PaymentOrder } from './payment-center-types';
import { PaymentOrderDetailDialog } from './PaymentDialogs';

interface PaymentFilters {
  [key: string]: unknown;
  paymentNo: string;
  status: string;
  scene: string;
  channel: string;
  from: string;
  to: string;
}

const rules: FinanceListRules<PaymentFilters> = {
  presets: { paymentNo: '', status: 'ALL', scene: 'ALL', channel: 'ALL', from: '', to: '' },
  normalize: paymentListQuery,
  validate: (draft) => dayRangeWarning(draft.from, draft.to, '发起开始日期不能晚于结束日期'),
};

export function PaymentOrdersPage() {
  const [detail, setDetail] = useState<PaymentOrder | null>(null);
  const { list, query: payments } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: paymentCenterKeys.payments,
    read: paymentCenter.paymentOrders,
    clamp: true,
  });

  const columns: ColumnDef<PaymentOrder>[] = [
    {
      id: 'paymentNo',
      header: '支付单号',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.paymentNo}</span>,
    },
    {
      id: 'subject',
      header: '场景 / 业务对象',
      meta: { headerClassName: 'w-[240px]' },
      cell: ({ row }) => (
        <span className="flex min-w-0 flex-col">
          <span>
            <DictionaryLabel code="PAYMENT_ORDER_SCENE" value={row.original.scene} />
            {' · '}
            {row.original.order?.orderNo ?? '余额充值'}
          </span>
          <span className="truncate text-xs text-muted-foreground">
            {row.original.order?.title ?? row.original.subjectSnapshot}
          </span>
        </span>
      ),
    },
    {
      id: 'channel',
      header: '请求 / 实际渠道',
      meta: { headerClassName: 'w-[170px]' },
      cell: ({ row }) => (
        <span className="flex flex-col">
          <DictionaryLabel code="PAYMENT_REQUEST_CHANNEL" value={row.original.requestedChannel} />
          <span className="text-xs text-muted-foreground">
            实际 <DictionaryLabel code="PAYMENT_CHANNEL" value={row.original.channel} />
          </span>
        </span>
      ),
    },
    {
      id: 'amounts',
      header: '总额 / 钱包 / 支付宝 / 退款',
      meta: { headerClassName: 'w-[250px]' },
      cell: ({ row }) => (
        <span className="flex flex-col tabular-nums">
          <span>{`总额 ${formatCents(row.original.totalAmountMinor)}`}</span>
          <span className="text-xs text-muted-foreground">
            {`钱包 ${formatCents(row.original.balanceAmountMinor)} · 支付宝 ${formatCents(row.original.amountMinor)} · 已退 ${formatCents(row.original.refundedAmountMinor)}`}
          </span>
        </span>
      ),
    },
    {
      id: 'status',
      header: '状态',
      meta: { headerClassName: 'w-[170px]' },
      cell: ({ row }) => (
        <span className="flex flex-col items-start gap-1">
          <DictionaryBadge code="PAYMENT_ORDER_STATUS" value={row.original.status} />
          {row.original.failureMessage && (
            <span className="text-xs text-red-600 dark:text-red-400">{row.original.failureMessage}</span>
          )}
        </span>
      ),
    },
    {
      id: 'times',
      header: '发起 / 完成 / 关闭',
      meta: { headerClassName: 'w-[200px]' },
      cell: ({ row }) => (
        <span className="flex flex-col text-xs">
          <span className="text-sm">{formatDateTime(row.original.initiatedAt)}</span>
          <span className="text-muted-foreground">
            {`支付 ${row.original.paidAt ? formatDateTime(row.original.paidAt) : '—'} · 关闭 ${row.original.closedAt ? formatDateTime(row.original.closedAt) : '—'}`}
          </span>
        </span>
      ),
    },
    {
      id: 'payer',
      header: '付款人',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => (
        <span className="flex flex-col">
          <span>{partyLabel(row.original.payer)}</span>
          <span className="font-mono text-xs text-muted-foreground">
            {row.original.channelTradeNo ?? '无渠道单号'}
          </span>
        </span>
      ),
    },
    {
      id: 'detail',
      header: '详情',
      meta: { headerClassName: 'w-[80px]' },
      cell: ({ row }) => (
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={`查看 ${row.original.paymentNo}`}
          onPress={() => setDetail(row.original)}
        >
          <EyeIcon />
        </Button>
      ),
    },
  ];

  return (
    <section aria-label="支付单" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="支付单"
        description="只读核对订单支付与余额充值，完整展示请求渠道、实际渠道和组合支付分摊。"
        actions={<FinanceRefreshButton label="刷新支付单" query={payments} />}
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceTextFilter
          list={list}
          field="paymentNo"
          id="payments-no"
          label="支付单号"
          placeholder="输入完整或部分支付单号"
        />
        <FinanceSelectFilter
          list={list}
          field="status"
          id="payments-status"
          label="状态"
          code="PAYMENT_ORDER_STATUS"
          allLabel="全部状态"
          values={['PENDING', 'SUCCEEDED', 'PARTIALLY_REFUNDED', 'REFUNDED', 'FAILED', 'CLOSED']}
        />
        <FinanceSelectFilter
          list={list}
          field="scene"
          id="payments-scene"
          label="支付场景"
          code="PAYMENT_ORDER_SCENE"
          allLabel="全部场景"
          values={['ORDER_PAYMENT', 'RECHARGE']}
        />
        <FinanceSelectFilter
          list={list}
          field="channel"
          id="payments-channel"
          label="实际渠道"
          code="PAYMENT_CHANNEL"
          allLabel="全部渠道"
          values={['BALANCE', 'ALIPAY']}
        />
        <FinanceDayRangeAndActions id="payments-dates" label="发起日期" list={list} />
      </div>
      <FinanceListArea
        query={payments}
        ariaLabel="支付单"
        tableClassName="min-w-[1420px]"
        columns={columns}
        emptyText="暂无支付单"
        getRowId={(row) => row.documentId}
        footerId="payment-orders"
        noun="个支付单"
        list={list}
      />
      {detail && <PaymentOrderDetailDialog payment={detail} onClose={() => setDetail(null)} />}
    </section>
  );
}
