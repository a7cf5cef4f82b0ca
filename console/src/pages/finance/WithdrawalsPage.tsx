// 提现审批: withdrawals with their fee, approvals and channel result; manual ones are approved,
// passed to an independent second review, or rejected here.
import { useState } from 'react';
import type { ColumnDef } from '@tanstack/react-table';
import { EyeIcon } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { DictionaryLabel } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import {
  FinanceDayRangeAndActions,
  FinanceListArea,
  FinanceRefreshButton,
  FinanceSelectFilter,
  FinanceTextFilter,
} from './FinanceListArea';
import { useFinanceListQuery, type FinanceListRules } from './finance-list';
import { commissionWithdrawalKeys, commissionWithdrawals } from './commission-withdrawal-api';
import { approverLines, withdrawalActions } from './commission-withdrawal-model';
import { dayRangeWarning, partyLabel, paymentListQuery } from './payment-center-model';
import type { Withdrawal, WithdrawalDecision } from './commission-withdrawal-types';
import { WithdrawalDecisionDialog, WithdrawalDetailDialog, WithdrawalStatusBadge } from './WithdrawalDialogs';

interface WithdrawalFilters {
  [key: string]: unknown;
  withdrawalNo: string;
  status: string;
  ownerType: string;
  approvalMode: string;
  from: string;
  to: string;
}

const rules: FinanceListRules<WithdrawalFilters> = {
  presets: { withdrawalNo: '', status: 'ALL', ownerType: 'ALL', approvalMode: 'ALL', from: '', to: '' },
  normalize: paymentListQuery,
  validate: (draft) => dayRangeWarning(draft.from, draft.to, '申请开始日期不能晚于结束日期'),
};

const time = (value: string | null | undefined) => (value ? formatDateTime(value) : '—');

export function WithdrawalsPage() {
  const permissions = usePermissions();
  const can = { approve: permissions.has('withdrawal.approve'), dualApprove: permissions.has('financial.dual-approve') };
  const [dialog, setDialog] = useState<
    { kind: 'detail'; withdrawal: Withdrawal } | { kind: 'decision'; command: WithdrawalDecision } | null
  >(null);
  const { list, query: withdrawals } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: commissionWithdrawalKeys.withdrawals,
    read: commissionWithdrawals.withdrawals,
    clamp: true,
  });

  const columns: ColumnDef<Withdrawal>[] = [
    {
      id: 'withdrawalNo',
      header: '提现单号',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.withdrawalNo}</span>,
    },
    {
      id: 'requester',
      header: '申请人 / 账户',
      meta: { headerClassName: 'w-[210px]' },
      cell: ({ row }) => (
        <span className="flex min-w-0 flex-col">
          <span className="truncate">{partyLabel(row.original.requester)}</span>
          <span className="truncate text-xs text-muted-foreground">
            {row.original.account?.accountNo || '—'}
            {' · '}
            <DictionaryLabel code="ACCOUNT_TYPE" value={row.original.ownerType} />
            账户
          </span>
        </span>
      ),
    },
    {
      id: 'amounts',
      header: '申请 / 手续费 / 打款',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row }) => (
        <span className="flex flex-col tabular-nums">
          <span>{formatCents(row.original.amountMinor)}</span>
          <span className="text-xs text-muted-foreground">
            {`手续费 ${formatCents(row.original.feeAmountMinor)} · 打款${formatCents(row.original.netAmountMinor)}`}
          </span>
        </span>
      ),
    },
    {
      id: 'payee',
      header: '收款身份',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row }) => <span className="block truncate">{`支付宝 · ${row.original.payoutIdentityMasked}`}</span>,
    },
    {
      id: 'status',
      header: '状态 / 审批模式',
      meta: { headerClassName: 'w-[210px]' },
      cell: ({ row }) => (
        <span className="flex flex-col items-start gap-1">
          <WithdrawalStatusBadge status={row.original.status} />
          <span className="text-xs text-muted-foreground">
            <DictionaryLabel code="WITHDRAWAL_APPROVAL_MODE" value={row.original.approvalMode} />
            {' · '}
            <DictionaryLabel code="WITHDRAWAL_APPROVAL_STAGE" value={row.original.approvalStage} />
          </span>
          {row.original.failureMessage && (
            <span className="text-xs text-destructive">{row.original.failureMessage}</span>
          )}
        </span>
      ),
    },
    {
      id: 'times',
      header: '申请 / 审批时间',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row }) => (
        <span className="flex flex-col text-xs">
          <span>{time(row.original.requestedAt)}</span>
          <span className="text-muted-foreground">{time(row.original.reviewedAt)}</span>
        </span>
      ),
    },
    {
      id: 'approvers',
      header: '审批人员',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => {
        const [first, second] = approverLines(row.original);
        return (
          <span className="flex flex-col text-xs">
            <span className="text-sm">{first}</span>
            <span className="text-muted-foreground">{second}</span>
          </span>
        );
      },
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[280px]' },
      cell: ({ row }) => (
        <span className="flex items-center gap-2">
          <Button
            variant="ghost"
            size="icon"
            aria-label={`查看 ${row.original.withdrawalNo}`}
            onPress={() => setDialog({ kind: 'detail', withdrawal: row.original })}
          >
            <EyeIcon />
          </Button>
          {withdrawalActions(row.original, can).map((action) => (
            <Button
              key={action.kind}
              size="sm"
              variant={action.kind === 'reject' ? 'destructive' : 'default'}
              isDisabled={!action.enabled}
              onPress={() =>
                setDialog({ kind: 'decision', command: { kind: action.kind, withdrawal: row.original } })
              }
            >
              {action.label}
            </Button>
          ))}
        </span>
      ),
    },
  ];

  return (
    <section aria-label="提现审批" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="提现审批"
        description="按自动、单人审批和独立复核规则处理提现，并保留手续费、审批与渠道结果。"
        actions={<FinanceRefreshButton label="刷新提现审批" query={withdrawals} />}
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceTextFilter
          list={list}
          field="withdrawalNo"
          id="withdrawals-no"
          label="提现单号"
          placeholder="输入完整或部分提现单号"
        />
        <FinanceSelectFilter
          list={list}
          field="status"
          id="withdrawals-status"
          label="状态"
          code="WITHDRAWAL_STATUS"
          allLabel="全部状态"
          values={['PENDING_APPROVAL', 'PAYOUT_PENDING', 'REJECTED', 'PAID', 'FAILED']}
        />
        <FinanceSelectFilter
          list={list}
          field="ownerType"
          id="withdrawals-owner-type"
          label="账户类型"
          code="ACCOUNT_TYPE"
          allLabel="全部账户"
          values={['OWNER', 'SERVICE_PROVIDER']}
        />
        <FinanceSelectFilter
          list={list}
          field="approvalMode"
          id="withdrawals-mode"
          label="审批模式"
          code="WITHDRAWAL_APPROVAL_MODE"
          allLabel="全部模式"
          values={['AUTO', 'MANUAL']}
        />
        <FinanceDayRangeAndActions id="withdrawals-dates" label="申请日期" list={list} />
      </div>
      <FinanceListArea
        query={withdrawals}
        ariaLabel="提现审批"
        tableClassName="min-w-[1640px]"
        columns={columns}
        emptyText="暂无提现申请"
        getRowId={(row) => row.documentId}
        footerId="payment-withdrawals"
        noun="笔提现"
        list={list}
      />
      {dialog?.kind === 'detail' && (
        <WithdrawalDetailDialog withdrawal={dialog.withdrawal} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === 'decision' && (
        <WithdrawalDecisionDialog command={dialog.command} onClose={() => setDialog(null)} />
      )}
    </section>
  );
}
