// 财务二审: large adjustments waiting for, or past, a second administrator's decision.
import { useState } from 'react';
import type { ColumnDef } from '@tanstack/react-table';
import { Button } from '@/components/ui/button';
import { FormField } from '@/components/ui/form-field';
import { PageHeader } from '@/components/ui/page-header';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryBadge, DictionaryLabel, DictionarySelect } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
import { checkTimeRange, TIME_RANGE_START_AFTER_END } from '@/lib/list-page';
import { messageBus } from '@/messages/message-bus';
import {
  FinanceDateTimeRangeAndActions,
  FinanceListArea,
  FinanceRefreshButton,
  FinanceSelectFilter,
  FinanceTextFilter,
} from './FinanceListArea';
import { useFinanceListQuery, type FinanceListRules } from './finance-list';
import { settlementKeys, settlements } from './settlements-api';
import { settlementListQuery } from './settlements-model';
import type { FinancialApproval } from './settlements-types';
import { SignedAmount } from './settlement-parts';
import { FinancialApprovalDetailDialog } from './SettlementDialogs';

interface ApprovalFilters {
  [key: string]: unknown;
  approvalNo: string;
  targetType: string;
  status: string;
  from: string;
  to: string;
}

// Every filter waits for "查询"; the status has no "all" choice, so it is always sent.
const rules: FinanceListRules<ApprovalFilters> = {
  presets: { approvalNo: '', targetType: 'ALL', status: 'PENDING_SECOND', from: '', to: '' },
  normalize: settlementListQuery,
  validate: (draft) => checkTimeRange(draft.from, draft.to, TIME_RANGE_START_AFTER_END),
};

export function FinancialApprovalsPage() {
  const [opened, setOpened] = useState<{ id: string; serial: number } | null>(null);
  const { list, query } = useFinanceListQuery(rules, (text) => messageBus.error(text), {
    key: settlementKeys.approvals,
    read: settlements.approvals,
  });

  const columns: ColumnDef<FinancialApproval>[] = [
    {
      id: 'approvalNo',
      header: '审批编号',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => <span className="font-mono text-xs">{row.original.approvalNo}</span>,
    },
    {
      id: 'target',
      header: '目标',
      meta: { headerClassName: 'w-[210px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex min-w-0 flex-col gap-0.5">
          <span className="text-xs text-muted-foreground">
            <DictionaryLabel code="SETTLEMENT_ADJUSTMENT_TARGET_TYPE" value={row.targetType} />
          </span>
          <span className="truncate font-mono text-xs">
            {row.target ? row.target.businessNo || '—' : row.targetDocumentId}
          </span>
        </span>
      ),
    },
    {
      id: 'before',
      header: '调整前',
      meta: { headerClassName: 'w-[130px]' },
      cell: ({ row }) => <span className="tabular-nums">{formatCents(row.original.beforeAmountMinor)}</span>,
    },
    {
      id: 'delta',
      header: '调整额',
      meta: { headerClassName: 'w-[130px]' },
      cell: ({ row }) => <SignedAmount minor={row.original.deltaAmountMinor} />,
    },
    {
      id: 'after',
      header: '调整后',
      meta: { headerClassName: 'w-[130px]' },
      cell: ({ row }) => (
        <span className="font-semibold tabular-nums">{formatCents(row.original.afterAmountMinor)}</span>
      ),
    },
    {
      id: 'first',
      header: '第一审批 / 原因',
      meta: { headerClassName: 'min-w-[220px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex min-w-0 flex-col gap-0.5">
          <span>{row.firstApprovedByName || '—'}</span>
          <TooltipTrigger>
            <Button
              variant="ghost"
              className="h-auto justify-start p-0 text-left text-xs font-normal text-muted-foreground"
            >
              <span className="truncate">{row.reason || '—'}</span>
            </Button>
            <TooltipContent>{row.reason || '—'}</TooltipContent>
          </TooltipTrigger>
        </span>
      ),
    },
    {
      id: 'status',
      header: '状态 / 时间',
      meta: { headerClassName: 'w-[190px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex flex-col items-start gap-1 text-xs">
          <DictionaryBadge code="FINANCIAL_APPROVAL_STATUS" value={row.status} />
          <span>{formatDateTime(row.firstApprovedAt)}</span>
        </span>
      ),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[110px]' },
      cell: ({ row: { original: row } }) => (
        <Button
          size="sm"
          variant="outline"
          onPress={() => setOpened((current) => ({ id: row.documentId, serial: (current?.serial ?? 0) + 1 }))}
        >
          查看
        </Button>
      ),
    },
  ];

  return (
    <section aria-label="财务二审" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="财务二审"
        description="高额调账由不同管理员完成二审；批准后才实际改变结算金额。"
        actions={<FinanceRefreshButton disabledWhileFetching label="刷新财务二审" query={query} />}
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceTextFilter
          list={list}
          field="approvalNo"
          id="approvals-no"
          label="审批编号"
          placeholder="输入审批编号"
        />
        <FinanceSelectFilter
          list={list}
          field="targetType"
          id="approvals-target-type"
          label="目标类型"
          code="SETTLEMENT_ADJUSTMENT_TARGET_TYPE"
          allLabel="全部类型"
          values={['SERVICE_PROVIDER_SETTLEMENT', 'REFERRAL_COMMISSION']}
        />
        <FormField id="approvals-status" label="状态" className="w-40">
          <DictionarySelect
            id="approvals-status"
            aria-label="状态"
            code="FINANCIAL_APPROVAL_STATUS"
            values={['PENDING_SECOND', 'APPROVED', 'REJECTED']}
            value={list.draft.status}
            onValueChange={(value) => list.edit({ status: value ?? 'PENDING_SECOND' })}
          />
        </FormField>
        <FinanceDateTimeRangeAndActions
          id="approvals-range"
          label="第一审批时间"
          startLabel="第一审批开始时间"
          endLabel="第一审批结束时间"
          blockInverted={false}
          list={list}
        />
      </div>
      <FinanceListArea
        query={query}
        ariaLabel="财务二审"
        tableClassName="min-w-[1250px]"
        columns={columns}
        emptyText="暂无财务二审记录"
        getRowId={(row) => row.documentId}
        footerId="settlement-financial-approvals"
        noun="条财务二审"
        list={list}
      />
      {opened && (
        <FinancialApprovalDetailDialog
          key={opened.serial}
          approvalId={opened.id}
          onClose={() => setOpened(null)}
        />
      )}
    </section>
  );
}
