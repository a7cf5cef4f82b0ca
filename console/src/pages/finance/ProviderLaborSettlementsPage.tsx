// 打手劳务: each provider's labour settlement per order, its adjustments and its freeze.
import { useState, type ReactNode } from 'react';
import type { ColumnDef } from '@tanstack/react-table';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { CopyButton } from '@/components/ui/copy-button';
import { PageHeader } from '@/components/ui/page-header';
import { DictionaryBadge } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
import { exportFileName } from '@/lib/list-page';
import { cn } from '@/lib/utils';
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
import {
  providerExportQuery,
  rateText,
  SETTLEMENT_STATUSES,
  settlementListQuery,
  signedDirection,
} from './settlements-model';
import type { ServiceProviderSettlement } from './settlements-types';
import { SignedAmount, useSettlementExport } from './settlement-parts';
import { ProviderSettlementDialog, type ProviderSettlementCommand } from './SettlementDialogs';

interface ProviderFilters {
  [key: string]: unknown;
  serviceProviderNo: string;
  status: string;
  from: string;
  to: string;
}

const rules: FinanceListRules<ProviderFilters> = {
  presets: { serviceProviderNo: '', status: 'ALL', from: '', to: '' },
  normalize: settlementListQuery,
  instant: { status: { toFirstPage: false } },
};

function Muted({ children }: { children: ReactNode }) {
  return <span className="text-xs text-muted-foreground">{children}</span>;
}

export function ProviderLaborSettlementsPage() {
  const permissions = usePermissions();
  const canExport = permissions.has('settlement.export');
  const canAdjust = permissions.has('settlement.manage');
  const canFreeze = permissions.has('settlement.freeze.manage');
  const [command, setCommand] = useState<(ProviderSettlementCommand & { serial: number }) | null>(null);
  const { list, query } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: settlementKeys.providers,
    read: settlements.providers,
  });
  const exporting = useSettlementExport('打手劳务结算已导出');
  const open = (kind: ProviderSettlementCommand['kind'], row: ServiceProviderSettlement) =>
    setCommand((current) => ({ kind, row, serial: (current?.serial ?? 0) + 1 }));

  const columns: ColumnDef<ServiceProviderSettlement>[] = [
    {
      id: 'settlement',
      header: '结算单 / 关联订单',
      meta: { headerClassName: 'w-[210px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex min-w-0 flex-col gap-0.5">
          <span className="flex items-center gap-1 font-mono text-xs">
            {row.settlementNo}
            <CopyButton text={row.settlementNo} label="结算单号" />
          </span>
          <span className="flex items-center gap-1 text-xs text-muted-foreground">
            {`订单: ${row.orderNo}`}
            <CopyButton text={row.orderNo} label="订单编号" />
          </span>
        </span>
      ),
    },
    {
      id: 'provider',
      header: '打手信息',
      meta: { headerClassName: 'w-[170px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex min-w-0 flex-col gap-0.5">
          <span className="truncate">{row.serviceProvider?.displayName || '—'}</span>
          {row.serviceProvider?.serviceProviderNo ? (
            <span className="flex items-center gap-1 font-mono text-xs text-muted-foreground">
              {row.serviceProvider.serviceProviderNo}
              <CopyButton text={row.serviceProvider.serviceProviderNo} label="打手编号" />
            </span>
          ) : (
            <Muted>无编号</Muted>
          )}
        </span>
      ),
    },
    {
      id: 'base',
      header: '分成基数与费率',
      meta: { headerClassName: 'w-[160px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex flex-col gap-0.5">
          <span className="tabular-nums">{formatCents(row.orderBaseAmountMinor)}</span>
          <Muted>{`协作 ${rateText(row.collaborationRateBps)}% · 方案 ${rateText(row.onboardingRateBps)}%`}</Muted>
        </span>
      ),
    },
    {
      id: 'amount',
      header: '劳务金额明细',
      meta: { headerClassName: 'w-[170px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex flex-col gap-0.5">
          <span className="font-semibold tabular-nums">{formatCents(row.finalAmountMinor)}</span>
          <Muted>{`基础 ${formatCents(row.baseAmountMinor)}`}</Muted>
          {signedDirection(row.adjustmentAmountMinor) !== 'none' && (
            <SignedAmount minor={row.adjustmentAmountMinor} className="text-xs" />
          )}
        </span>
      ),
    },
    {
      id: 'status',
      header: '结算状态',
      meta: { headerClassName: 'w-[130px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex flex-col items-start gap-1">
          <DictionaryBadge code="SETTLEMENT_STATUS" value={row.status} />
          {row.financialApprovalStatus === 'PENDING_SECOND' && <Badge variant="outline">待二审</Badge>}
        </span>
      ),
    },
    {
      id: 'times',
      header: '时间节点',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex flex-col gap-0.5 text-xs">
          <span>{`生成: ${formatDateTime(row.generatedAt)}`}</span>
          {row.settledAt && <span>{`结算: ${formatDateTime(row.settledAt)}`}</span>}
          {row.effectiveFreezeUntil && (
            <span
              className={cn(row.status === 'FROZEN' && 'font-medium text-amber-600 dark:text-amber-400')}
            >{`释放: ${formatDateTime(row.effectiveFreezeUntil)}`}</span>
          )}
        </span>
      ),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[150px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex gap-2">
          <Button
            size="sm"
            variant="outline"
            isDisabled={!canAdjust || !row.canAdjust}
            onPress={() => open('adjust', row)}
          >
            调账
          </Button>
          <Button
            size="sm"
            variant="outline"
            isDisabled={!canFreeze || !row.canManageFreeze}
            onPress={() => open('freeze', row)}
          >
            管理冻结
          </Button>
        </span>
      ),
    },
  ];

  return (
    <section aria-label="打手劳务" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="打手劳务"
        description="维护打手劳务结算、调账与钱包佣金冻结；可操作能力和释放时间以后端返回为准。"
        actions={
          <>
            <FinanceRefreshButton disabledWhileFetching label="刷新打手劳务" query={query} />
            <Button
              variant="outline"
              isDisabled={!canExport || exporting.isPending}
              onPress={() =>
                exporting.mutate({
                  query: providerExportQuery(list.applied),
                  fileName: exportFileName('打手劳务结算'),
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
          field="serviceProviderNo"
          id="provider-settlements-no"
          label="打手编号"
          placeholder="输入 D 开头打手编号"
        />
        <FinanceSelectFilter
          list={list}
          field="status"
          id="provider-settlements-status"
          label="状态"
          code="SETTLEMENT_STATUS"
          allLabel="全部状态"
          values={SETTLEMENT_STATUSES}
        />
        <FinanceDateTimeRangeAndActions id="provider-settlements-range" label="生成时间" list={list} />
      </div>
      <FinanceListArea
        query={query}
        ariaLabel="打手劳务结算"
        tableClassName="min-w-[1180px]"
        columns={columns}
        emptyText="暂无打手结算"
        getRowId={(row) => row.documentId}
        footerId="settlement-provider-labor"
        noun="条劳务结算"
        list={list}
      />
      {command && (
        <ProviderSettlementDialog key={command.serial} command={command} onClose={() => setCommand(null)} />
      )}
    </section>
  );
}
