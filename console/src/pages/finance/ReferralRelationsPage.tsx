// 推荐关系: owners attributed to referral subjects, kept as snapshots, corrected without loss.
import { useState } from 'react';
import type { ColumnDef } from '@tanstack/react-table';
import { GitPullRequestArrowIcon } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryBadge, DictionaryLabel } from '@/dictionaries';
import { formatBasisPoints, formatDateTime } from '@/lib/format';
import { normalizeListFilters } from '@/lib/list-page';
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
import { ReferralRelationCorrectDialog } from './ReferralRelationCorrectDialog';
import { referralKeys, referrals, type ReferralRelation } from './referrals-api';
import { COMMISSION_CREATED, relationCorrectable } from './referrals-model';

interface RelationFilters {
  [key: string]: unknown;
  ownerNo: string;
  status: string;
}

const rules: FinanceListRules<RelationFilters> = {
  presets: { ownerNo: '', status: 'ALL' },
  normalize: (draft) => normalizeListFilters(draft),
  instant: { status: { toFirstPage: true } },
};

export function ReferralRelationsPage() {
  const permissions = usePermissions();
  const canCorrect = permissions.has('referral.correct');
  const [correcting, setCorrecting] = useState<{ relation: ReferralRelation; serial: number } | null>(null);
  const { list, query } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: referralKeys.relations,
    read: referrals.relations,
  });

  const columns: ColumnDef<ReferralRelation>[] = [
    {
      id: 'owner',
      header: '老板资料',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => <span className="font-mono">{row.original.owner?.ownerNo || '—'}</span>,
    },
    {
      id: 'program',
      header: '推荐计划',
      meta: { headerClassName: 'min-w-[220px]' },
      cell: ({ row }) => (
        <span className="block truncate">{row.original.referralProgram?.subjectName || '—'}</span>
      ),
    },
    {
      id: 'code',
      header: '代码快照',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => <span className="font-mono">{row.original.codeSnapshot}</span>,
    },
    {
      id: 'rate',
      header: '比例快照',
      meta: { headerClassName: 'w-[120px]' },
      cell: ({ row }) => (
        <span className="tabular-nums">{formatBasisPoints(row.original.rateBpsSnapshot)}</span>
      ),
    },
    {
      id: 'status',
      header: '建立时间 / 状态',
      meta: { headerClassName: 'w-[170px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex flex-col items-start gap-1 text-xs">
          <DictionaryBadge code="REFERRAL_RELATION_STATUS" value={row.status} />
          {row.firstOrderState && (
            <span className="text-muted-foreground">
              <DictionaryLabel code="REFERRAL_FIRST_ORDER_STATE" value={row.firstOrderState} />
            </span>
          )}
          <span>{formatDateTime(row.establishedAt)}</span>
        </span>
      ),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[100px]' },
      cell: ({ row: { original: row } }) => {
        const button = (
          <Button
            size="icon"
            variant="ghost"
            aria-label="纠错关系"
            isDisabled={!relationCorrectable(row, canCorrect)}
            onPress={() =>
              setCorrecting((current) => ({ relation: row, serial: (current?.serial ?? 0) + 1 }))
            }
          >
            <GitPullRequestArrowIcon />
          </Button>
        );
        if (row.firstOrderState !== COMMISSION_CREATED) return button;
        return (
          <TooltipTrigger>
            <span tabIndex={0} className="inline-flex">
              {button}
            </span>
            <TooltipContent>已生成佣金的关系不可纠错</TooltipContent>
          </TooltipTrigger>
        );
      },
    },
  ];

  return (
    <section aria-label="推荐关系" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="推荐关系"
        description="推荐归因按历史快照保存；纠错会保留原记录并创建新关系。"
        actions={<FinanceRefreshButton label="刷新推荐关系" query={query} />}
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceTextFilter
          list={list}
          field="ownerNo"
          id="referral-relations-owner"
          label="老板编号"
          placeholder="输入 V 开头老板编号"
        />
        <FinanceSelectFilter
          list={list}
          field="status"
          id="referral-relations-status"
          label="状态"
          code="REFERRAL_RELATION_STATUS"
          allLabel="全部状态"
          values={['ACTIVE', 'CORRECTED', 'VOIDED']}
        />
        <FinanceSearchButtons list={list} />
      </div>
      <FinanceListArea
        query={query}
        ariaLabel="推荐关系列表"
        tableClassName="min-w-[900px]"
        columns={columns}
        emptyText="暂无推荐关系"
        getRowId={(row) => row.documentId}
        footerId="referral-relations"
        noun="条推荐关系"
        list={list}
      />
      {correcting && (
        <ReferralRelationCorrectDialog
          key={correcting.serial}
          relation={correcting.relation}
          onClose={() => setCorrecting(null)}
        />
      )}
    </section>
  );
}
