// 首单佣金: first-order commissions from the relations' snapshots, exported with the owner filter.
import { useMutation } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { DictionaryBadge } from '@/dictionaries';
import { formatBasisPoints, formatCents, formatDateTime } from '@/lib/format';
import { exportFileName, saveExportFile } from '@/lib/list-page';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import {
  FinanceDateTimeRangeAndActions,
  FinanceListArea,
  FinanceRefreshButton,
  FinanceSelectFilter,
  FinanceTextFilter,
} from './FinanceListArea';
import { useFinanceListQuery, type FinanceListRules } from './finance-list';
import { failureText } from './settlement-parts';
import { referralKeys, referrals } from './referrals-api';
import { commissionExportQuery, commissionListQuery } from './referrals-model';
import { SETTLEMENT_STATUSES } from './settlements-model';
import type { ReferralCommission } from './settlements-types';

interface CommissionFilters {
  [key: string]: unknown;
  programId: string;
  ownerNo: string;
  status: string;
  from: string;
  to: string;
}

const rules: FinanceListRules<CommissionFilters> = {
  presets: { programId: '', ownerNo: '', status: 'ALL', from: '', to: '' },
  normalize: commissionListQuery,
  instant: { status: { toFirstPage: true } },
};

export function ReferralCommissionsPage() {
  const permissions = usePermissions();
  const canExport = permissions.has('settlement.export');
  const { list, query } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: referralKeys.commissions,
    read: referrals.commissions,
  });
  const exporting = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: async () => {
      const blob = await referrals.exportCommissions(commissionExportQuery(list.applied));
      saveExportFile(blob, exportFileName('推荐佣金'));
    },
    onSuccess: () => messageBus.success('推荐佣金已导出'),
    onError: (error) => messageBus.error(failureText(error, '导出失败')),
  });

  const columns: ColumnDef<ReferralCommission>[] = [
    {
      id: 'commissionNo',
      header: '佣金编号',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.commissionNo}</span>,
    },
    {
      id: 'orderNo',
      header: '订单编号',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.orderNo || '—'}</span>,
    },
    {
      id: 'base',
      header: '计算基数',
      meta: { headerClassName: 'w-[150px]' },
      cell: ({ row }) => <span className="tabular-nums">{formatCents(row.original.baseAmountMinor)}</span>,
    },
    {
      id: 'rate',
      header: '比例',
      meta: { headerClassName: 'w-[120px]' },
      cell: ({ row }) => <span className="tabular-nums">{formatBasisPoints(row.original.rateBps)}</span>,
    },
    {
      id: 'final',
      header: '最终金额',
      meta: { headerClassName: 'w-[140px]' },
      cell: ({ row }) => (
        <span className="font-semibold tabular-nums">{formatCents(row.original.finalAmountMinor)}</span>
      ),
    },
    {
      id: 'status',
      header: '状态 / 时间',
      meta: { headerClassName: 'w-[170px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex flex-col items-start gap-1 text-xs">
          <DictionaryBadge code="REFERRAL_COMMISSION_STATUS" value={row.status} />
          <span>{`生成：${formatDateTime(row.generatedAt)}`}</span>
          {row.settledAt && <span>{`结算：${formatDateTime(row.settledAt)}`}</span>}
        </span>
      ),
    },
  ];

  return (
    <section aria-label="首单佣金" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="首单佣金"
        description="按推荐关系历史快照记录首单佣金，规则调整不追溯既有佣金。"
        actions={
          <>
            <FinanceRefreshButton label="刷新首单佣金" query={query} />
            <Button
              variant="outline"
              isDisabled={!canExport || exporting.isPending}
              onPress={() => exporting.mutate()}
            >
              导出
            </Button>
          </>
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceTextFilter
          list={list}
          field="programId"
          id="referral-commissions-program"
          label="推荐计划 ID"
          placeholder="输入推荐计划文档 ID"
          className="w-44"
        />
        <FinanceTextFilter
          list={list}
          field="ownerNo"
          id="referral-commissions-owner"
          label="老板编号"
          placeholder="输入 V 开头老板编号"
          className="w-40"
        />
        <FinanceSelectFilter
          list={list}
          field="status"
          id="referral-commissions-status"
          label="状态"
          code="REFERRAL_COMMISSION_STATUS"
          allLabel="全部状态"
          className="w-36"
          values={SETTLEMENT_STATUSES}
        />
        <FinanceDateTimeRangeAndActions id="referral-commissions-range" label="生成时间" list={list} />
      </div>
      <FinanceListArea
        query={query}
        ariaLabel="首单佣金列表"
        tableClassName="min-w-[880px]"
        columns={columns}
        emptyText="暂无首单佣金"
        getRowId={(row) => row.documentId}
        footerId="referral-commissions"
        noun="条佣金记录"
        list={list}
      />
    </section>
  );
}
