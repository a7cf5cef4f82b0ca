// 推荐佣金: the first-order referral commissions and their adjustments.
import { useState } from 'react';
import type { ColumnDef } from '@tanstack/react-table';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { DictionaryBadge } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
import { exportFileName } from '@/lib/list-page';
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
import { settlementKeys, settlements } from './settlements-api';
import { referralExportQuery, SETTLEMENT_STATUSES, settlementListQuery } from './settlements-model';
import type { ReferralCommission } from './settlements-types';
import { useSettlementExport } from './settlement-parts';
import { ReferralCommissionAdjustDialog } from './SettlementDialogs';

interface ReferralFilters {
  [key: string]: unknown;
  programId: string;
  ownerNo: string;
  status: string;
  from: string;
  to: string;
}

const rules: FinanceListRules<ReferralFilters> = {
  presets: { programId: '', ownerNo: '', status: 'ALL', from: '', to: '' },
  normalize: settlementListQuery,
  instant: { status: { toFirstPage: false } },
};

export function ReferralCommissionSettlementsPage() {
  const permissions = usePermissions();
  const canExport = permissions.has('settlement.export');
  const canAdjust = permissions.has('settlement.manage');
  const [adjusting, setAdjusting] = useState<{ row: ReferralCommission; serial: number } | null>(null);
  const { list, query } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: settlementKeys.referrals,
    read: settlements.referrals,
  });
  const exporting = useSettlementExport('推荐佣金结算已导出');
  // The export has no owner condition: with an owner applied it would cover more than the list.
  const ownerApplied = typeof list.applied.ownerNo === 'string';

  const columns: ColumnDef<ReferralCommission>[] = [
    {
      id: 'commissionNo',
      header: '佣金编号',
      meta: { headerClassName: 'w-[200px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.commissionNo}</span>,
    },
    {
      id: 'orderNo',
      header: '订单编号',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.orderNo || '—'}</span>,
    },
    {
      id: 'base',
      header: '计算基数',
      meta: { headerClassName: 'w-[150px]' },
      cell: ({ row }) => <span className="tabular-nums">{formatCents(row.original.baseAmountMinor)}</span>,
    },
    {
      id: 'final',
      header: '最终金额',
      meta: { headerClassName: 'w-[130px]' },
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
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[120px]' },
      cell: ({ row: { original: row } }) => (
        <Button
          size="sm"
          variant="outline"
          isDisabled={!canAdjust || (row.status !== 'PENDING' && row.status !== 'FROZEN')}
          onPress={() => setAdjusting((current) => ({ row, serial: (current?.serial ?? 0) + 1 }))}
        >
          调账
        </Button>
      ),
    },
  ];

  return (
    <section aria-label="推荐佣金" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="推荐佣金"
        description="维护推荐佣金结算与调账；高额调账二审通过后才改变金额。"
        actions={
          <>
            <FinanceRefreshButton disabledWhileFetching label="刷新推荐佣金结算" query={query} />
            <Button
              variant="outline"
              isDisabled={!canExport || exporting.isPending || ownerApplied}
              onPress={() =>
                exporting.mutate({
                  query: referralExportQuery(list.applied),
                  fileName: exportFileName('推荐佣金结算'),
                })
              }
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
          id="referral-settlements-program"
          label="推荐计划 ID"
          placeholder="输入推荐计划文档 ID"
        />
        <FinanceTextFilter
          list={list}
          field="ownerNo"
          id="referral-settlements-owner"
          label="老板编号"
          placeholder="输入 V 开头老板编号"
          className="w-48"
        />
        <FinanceSelectFilter
          list={list}
          field="status"
          id="referral-settlements-status"
          label="状态"
          code="REFERRAL_COMMISSION_STATUS"
          allLabel="全部状态"
          values={SETTLEMENT_STATUSES}
        />
        <FinanceDateTimeRangeAndActions
          id="referral-settlements-range"
          label="生成时间范围"
          startLabel="生成时间从"
          endLabel="生成时间至"
          list={list}
        />
        {ownerApplied && (
          <p className="basis-full text-sm text-muted-foreground">
            结算导出接口没有老板编号条件；为避免导出范围大于当前列表，按老板筛选时暂不允许导出。
          </p>
        )}
      </div>
      <FinanceListArea
        query={query}
        ariaLabel="推荐佣金结算"
        tableClassName="min-w-[900px]"
        columns={columns}
        emptyText="暂无推荐佣金"
        getRowId={(row) => row.documentId}
        footerId="settlement-referral-commissions"
        noun="条推荐佣金"
        list={list}
      />
      {adjusting && (
        <ReferralCommissionAdjustDialog
          key={adjusting.serial}
          row={adjusting.row}
          onClose={() => setAdjusting(null)}
        />
      )}
    </section>
  );
}
