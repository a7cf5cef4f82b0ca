// 佣金方案: the plans with their rates, the default one marked, edited in a dialog.
import { useState } from 'react';
import type { ColumnDef } from '@tanstack/react-table';
import { PencilIcon } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { DictionaryBadge } from '@/dictionaries';
import { formatBasisPoints } from '@/lib/format';
import type { FilterRecord } from '@/lib/list-page';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import {
  FinanceListArea,
  FinanceRefreshButton,
  FinanceSearchButtons,
  FinanceSelectFilter,
  FinanceTextFilter,
} from './FinanceListArea';
import { useFinanceListQuery, type FinanceListRules } from './finance-list';
import { CommissionPlanDialog } from './CommissionPlanDialog';
import { commissionWithdrawalKeys, commissionWithdrawals } from './commission-withdrawal-api';
import { paymentListQuery } from './payment-center-model';
import type { CommissionRatePlan } from './commission-withdrawal-types';

interface PlanFilters {
  [key: string]: unknown;
  keyword: string;
  status: string;
  from: string;
  to: string;
}

const rules: FinanceListRules<PlanFilters> = {
  presets: { keyword: '', status: 'ALL', from: '', to: '' },
  normalize: paymentListQuery,
  instant: { status: { toFirstPage: true } },
};

const planKey = (applied: FilterRecord, page: number, pageSize: number) =>
  commissionWithdrawalKeys.plans(
    typeof applied.keyword === 'string' ? applied.keyword : '',
    typeof applied.status === 'string' ? applied.status : 'ALL',
    page,
    pageSize,
  );

export function CommissionPlansPage() {
  const permissions = usePermissions();
  const canManage = permissions.has('commission-rate.manage');
  const [dialog, setDialog] = useState<{ plan: CommissionRatePlan | null } | null>(null);
  const { list, query: plans } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: planKey,
    read: commissionWithdrawals.plans,
    clamp: true,
  });

  const columns: ColumnDef<CommissionRatePlan>[] = [
    {
      id: 'planCode',
      header: '方案代码',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.planCode}</span>,
    },
    {
      id: 'name',
      header: '名称',
      cell: ({ row }) => (
        <span className="flex min-w-0 items-center gap-2">
          <span className="truncate">{row.original.name}</span>
          {row.original.isDefault && <Badge>默认</Badge>}
        </span>
      ),
    },
    {
      id: 'rate',
      header: '打手比例',
      meta: { headerClassName: 'w-[140px]' },
      cell: ({ row }) => <span className="tabular-nums">{formatBasisPoints(row.original.rateBps)}</span>,
    },
    {
      id: 'status',
      header: '状态',
      meta: { headerClassName: 'w-[130px]' },
      cell: ({ row }) => <DictionaryBadge code="COMMISSION_RATE_PLAN_STATUS" value={row.original.status} />,
    },
    {
      id: 'version',
      header: '版本',
      meta: { headerClassName: 'w-[130px]' },
      cell: ({ row }) => <span className="tabular-nums">{`v${row.original.version}`}</span>,
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[100px]' },
      cell: ({ row }) => (
        <Button
          variant="ghost"
          size="icon"
          aria-label={`编辑 ${row.original.name}`}
          isDisabled={!canManage}
          onPress={() => setDialog({ plan: row.original })}
        >
          <PencilIcon />
        </Button>
      ),
    },
  ];

  return (
    <section aria-label="佣金方案" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="佣金方案"
        description="配置打手佣金比例和默认方案，已有方案按版本更新。"
        actions={
          <>
            <FinanceRefreshButton label="刷新佣金方案" query={plans} />
            <Button isDisabled={!canManage} onPress={() => setDialog({ plan: null })}>
              新建方案
            </Button>
          </>
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceTextFilter
          list={list}
          field="keyword"
          id="commission-plans-keyword"
          label="方案名称 / 代码"
          placeholder="输入方案名称或方案代码"
          className="w-64"
        />
        <FinanceSelectFilter
          list={list}
          field="status"
          id="commission-plans-status"
          label="状态"
          code="COMMISSION_RATE_PLAN_STATUS"
          allLabel="全部状态"
          values={['ENABLED', 'DISABLED']}
        />
        <FinanceSearchButtons list={list} />
      </div>
      <FinanceListArea
        query={plans}
        ariaLabel="佣金方案"
        tableClassName="min-w-[900px]"
        columns={columns}
        emptyText="暂无佣金方案"
        getRowId={(row) => row.documentId}
        footerId="payment-commission-plans"
        noun="个方案"
        list={list}
      />
      {dialog && <CommissionPlanDialog plan={dialog.plan} onClose={() => setDialog(null)} />}
    </section>
  );
}
