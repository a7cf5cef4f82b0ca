// 资金划转: transfers between provider wallets or to the platform, their second approval, and
// the operator's own payment password.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryBadge } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { useAdminSession } from '@/session/session-store';
import {
  FinanceDayRangeAndActions,
  FinanceListArea,
  FinanceRefreshButton,
  FinanceSelectFilter,
  FinanceTextFilter,
} from './FinanceListArea';
import { useFinanceListQuery, type FinanceListRules } from './finance-list';
import { paymentCenter, paymentCenterKeys } from './payment-center-api';
import { dayRangeWarning, isOwnTransfer, paymentListQuery, transferPartyLabel } from './payment-center-model';
import type { FundTransfer } from './payment-center-types';
import {
  FundTransferCreateDialog,
  FundTransferDecisionDialog,
  PaymentPasswordDialog,
  type TransferDecision,
} from './PaymentDialogs';

interface TransferFilters {
  [key: string]: unknown;
  transferNo: string;
  status: string;
  destinationType: string;
  from: string;
  to: string;
}

const rules: FinanceListRules<TransferFilters> = {
  presets: { transferNo: '', status: 'ALL', destinationType: 'ALL', from: '', to: '' },
  normalize: paymentListQuery,
  validate: (draft) => dayRangeWarning(draft.from, draft.to, '发起开始日期不能晚于结束日期'),
};

function PartyCell({ label, account }: { label: string; account?: string }) {
  return (
    <span className="flex min-w-0 flex-col">
      <span className="truncate">{label}</span>
      {account && <span className="font-mono text-xs text-muted-foreground">{account}</span>}
    </span>
  );
}

export function FundTransfersPage() {
  const permissions = usePermissions();
  const session = useAdminSession();
  const canTransfer = permissions.has('payment.transfer');
  const canManagePassword = permissions.has('payment.credential.manage');
  const canDecide = permissions.has('financial.dual-approve');
  const [dialog, setDialog] = useState<
    { kind: 'password' } | { kind: 'create' } | { kind: 'decision'; command: TransferDecision } | null
  >(null);
  const status = useQuery({
    queryKey: paymentCenterKeys.passwordStatus(),
    queryFn: ({ signal }) => paymentCenter.passwordStatus(signal),
    staleTime: 30_000,
    enabled: canTransfer || canManagePassword,
  });
  const { list, query: transfers } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: paymentCenterKeys.transfers,
    read: paymentCenter.fundTransfers,
    clamp: true,
  });

  const startTransfer = () => {
    if (status.isError) {
      messageBus.error('无法确认支付密码状态，请刷新后重试');
      return;
    }
    if (!status.data?.configured) {
      messageBus.warning('请先设置当前管理员的支付密码');
      setDialog({ kind: 'password' });
      return;
    }
    setDialog({ kind: 'create' });
  };

  const columns: ColumnDef<FundTransfer>[] = [
    {
      id: 'transferNo',
      header: '划转单号',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.transferNo}</span>,
    },
    {
      id: 'source',
      header: '划出打手',
      meta: { headerClassName: 'w-[220px]' },
      cell: ({ row }) => (
        <PartyCell label={transferPartyLabel(row.original.source)} account={row.original.source.accountNo} />
      ),
    },
    {
      id: 'destination',
      header: '收款方',
      meta: { headerClassName: 'w-[220px]' },
      cell: ({ row }) =>
        row.original.destination ? (
          <PartyCell
            label={transferPartyLabel(row.original.destination)}
            account={row.original.destination.accountNo}
          />
        ) : (
          <PartyCell label="平台收款事实" />
        ),
    },
    {
      id: 'amount',
      header: '金额',
      meta: { headerClassName: 'w-[150px]' },
      cell: ({ row }) => <span className="tabular-nums">{formatCents(row.original.amountMinor)}</span>,
    },
    {
      id: 'status',
      header: '状态 / 阈值快照',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => (
        <span className="flex flex-col items-start gap-1">
          {row.original.status === 'REJECTED' ? (
            <DictionaryBadge code="FUND_TRANSFER_STATUS" value={row.original.status} variant="destructive" />
          ) : (
            <DictionaryBadge code="FUND_TRANSFER_STATUS" value={row.original.status} />
          )}
          <span className="text-xs text-muted-foreground">
            {`双审阈值 ${formatCents(row.original.dualApprovalThresholdMinorSnapshot)}`}
          </span>
        </span>
      ),
    },
    {
      id: 'reason',
      header: '原因',
      meta: { headerClassName: 'w-[250px]' },
      cell: ({ row }) => (
        <span className="flex flex-col gap-0.5">
          <TooltipTrigger>
            <Button
              variant="ghost"
              className="h-auto justify-start p-0 text-left font-normal whitespace-normal"
            >
              <span className="line-clamp-2">{row.original.reason}</span>
            </Button>
            <TooltipContent>{row.original.reason}</TooltipContent>
          </TooltipTrigger>
          {row.original.decisionReason && (
            <span className="text-xs text-muted-foreground">{`复核：${row.original.decisionReason}`}</span>
          )}
        </span>
      ),
    },
    {
      id: 'people',
      header: '发起 / 复核',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row }) => (
        <span className="flex flex-col text-xs">
          <span className="text-sm">{row.original.initiatedByAdminName}</span>
          <span className="text-muted-foreground">{formatDateTime(row.original.initiatedAt)}</span>
          {row.original.reviewedByAdminName && <span>{`复核 ${row.original.reviewedByAdminName}`}</span>}
        </span>
      ),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[230px]' },
      cell: ({ row }) => {
        const transfer = row.original;
        if (transfer.status !== 'PENDING_SECOND') return null;
        if (isOwnTransfer(transfer, session?.user.id))
          return <span className="text-xs text-muted-foreground">本人发起，等待其他管理员复核</span>;
        if (!canDecide) return null;
        return (
          <span className="flex gap-2">
            <Button
              size="sm"
              onPress={() => setDialog({ kind: 'decision', command: { kind: 'approve', transfer } })}
            >
              独立复核
            </Button>
            <Button
              size="sm"
              variant="destructive"
              onPress={() => setDialog({ kind: 'decision', command: { kind: 'reject', transfer } })}
            >
              驳回
            </Button>
          </span>
        );
      },
    },
  ];

  return (
    <section aria-label="资金划转" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="资金划转"
        description="打手余额可划转至其他打手或平台；高额申请冻结后由另一位管理员独立复核。"
        actions={
          <>
            {(canTransfer || canManagePassword) && status.data?.lockedUntil && (
              <Badge variant="destructive">{`支付密码锁定至 ${formatDateTime(status.data.lockedUntil)}`}</Badge>
            )}
            {canManagePassword && (
              <Button variant="outline" onPress={() => setDialog({ kind: 'password' })}>
                {status.data?.configured ? '重置支付密码' : '设置支付密码'}
              </Button>
            )}
            {canTransfer && (
              <Button isDisabled={status.isPending} onPress={startTransfer}>
                新建划转
              </Button>
            )}
            <FinanceRefreshButton label="刷新资金划转" query={transfers} />
          </>
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceTextFilter
          list={list}
          field="transferNo"
          id="transfers-no"
          label="划转单号"
          placeholder="输入完整或部分划转单号"
        />
        <FinanceSelectFilter
          list={list}
          field="status"
          id="transfers-status"
          label="状态"
          code="FUND_TRANSFER_STATUS"
          allLabel="全部状态"
          values={['PENDING_SECOND', 'COMPLETED', 'REJECTED']}
        />
        <FinanceSelectFilter
          list={list}
          field="destinationType"
          id="transfers-destination"
          label="收款方"
          code="FUND_TRANSFER_DESTINATION_TYPE"
          allLabel="全部收款方"
          values={['SERVICE_PROVIDER', 'PLATFORM']}
        />
        <FinanceDayRangeAndActions id="transfers-dates" label="发起日期" list={list} />
      </div>
      <FinanceListArea
        query={transfers}
        ariaLabel="资金划转"
        tableClassName="min-w-[1500px]"
        columns={columns}
        emptyText="暂无资金划转记录"
        getRowId={(row) => row.documentId}
        footerId="fund-transfers"
        noun="笔划转"
        list={list}
      />
      {dialog?.kind === 'password' && (
        <PaymentPasswordDialog
          configured={status.data?.configured ?? false}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'create' && <FundTransferCreateDialog onClose={() => setDialog(null)} />}
      {dialog?.kind === 'decision' && (
        <FundTransferDecisionDialog command={dialog.command} onClose={() => setDialog(null)} />
      )}
    </section>
  );
}
