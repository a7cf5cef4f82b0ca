// 推荐主体: referral subjects with their codes, first-order rates and validity windows.
import { useState } from 'react';
import type { ColumnDef } from '@tanstack/react-table';
import { PencilIcon } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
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
import { ReferralProgramDialog, ReferralProgramStatusDialog } from './ReferralProgramDialogs';
import { referralKeys, referrals, type ReferralProgram } from './referrals-api';

interface ProgramFilters {
  [key: string]: unknown;
  keyword: string;
  status: string;
}

const rules: FinanceListRules<ProgramFilters> = {
  presets: { keyword: '', status: 'ALL' },
  normalize: (draft) => normalizeListFilters(draft),
  instant: { status: { toFirstPage: true } },
};

type Opened =
  | { kind: 'edit'; program: ReferralProgram | null; serial: number }
  | { kind: 'status'; program: ReferralProgram; serial: number };

function subjectText(program: ReferralProgram): string {
  if (program.subjectType === 'SERVICE_PROVIDER') {
    return program.serviceProvider?.displayName || program.serviceProvider?.serviceProviderNo || '—';
  }
  return program.subjectName || '—';
}

export function ReferralProgramsPage() {
  const permissions = usePermissions();
  const canManage = permissions.has('referral.manage');
  const [opened, setOpened] = useState<Opened | null>(null);
  const open = (next: Omit<Opened, 'serial'>) =>
    setOpened((current) => ({ ...next, serial: (current?.serial ?? 0) + 1 }) as Opened);
  const { list, query } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: referralKeys.programs,
    read: referrals.programs,
  });

  const columns: ColumnDef<ReferralProgram>[] = [
    {
      id: 'code',
      header: '代码',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex flex-col">
          <span className="font-mono font-semibold">{row.code}</span>
          <span className="font-mono text-xs text-muted-foreground">{row.programNo ?? '—'}</span>
        </span>
      ),
    },
    {
      id: 'subject',
      header: '推荐主体',
      meta: { headerClassName: 'min-w-[220px]' },
      cell: ({ row }) => <span className="block truncate">{subjectText(row.original)}</span>,
    },
    {
      id: 'type',
      header: '类型',
      meta: { headerClassName: 'w-[150px]' },
      cell: ({ row }) => <DictionaryLabel code="REFERRAL_SUBJECT_TYPE" value={row.original.subjectType} />,
    },
    {
      id: 'rate',
      header: '比例',
      meta: { headerClassName: 'w-[120px]' },
      cell: ({ row }) => <span className="tabular-nums">{formatBasisPoints(row.original.rateBps)}</span>,
    },
    {
      id: 'status',
      header: '状态 / 有效期',
      meta: { headerClassName: 'w-[160px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex flex-col items-start gap-1 text-xs">
          <DictionaryBadge code="REFERRAL_PROGRAM_STATUS" value={row.status} />
          <span>
            <span className="whitespace-nowrap">
              {row.effectiveFrom ? formatDateTime(row.effectiveFrom) : '立即生效'}
            </span>
            {' — '}
            <span className="whitespace-nowrap">
              {row.effectiveTo ? formatDateTime(row.effectiveTo) : '长期有效'}
            </span>
          </span>
        </span>
      ),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[160px]' },
      cell: ({ row: { original: row } }) => (
        <span className="flex items-center gap-2">
          <Button
            size="icon"
            variant="ghost"
            aria-label="编辑"
            isDisabled={!canManage}
            onPress={() => open({ kind: 'edit', program: row })}
          >
            <PencilIcon />
          </Button>
          <Button
            size="sm"
            variant="outline"
            isDisabled={!canManage}
            onPress={() => open({ kind: 'status', program: row })}
          >
            {row.status === 'ENABLED' ? '停用' : '启用'}
          </Button>
        </span>
      ),
    },
  ];

  return (
    <section aria-label="推荐主体" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="推荐主体"
        description="管理推荐码和首单提成规则；规则调整不追溯既有关系。"
        actions={
          <>
            <FinanceRefreshButton label="刷新推荐主体" query={query} />
            {canManage && <Button onPress={() => open({ kind: 'edit', program: null })}>新建推荐主体</Button>}
          </>
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceTextFilter
          list={list}
          field="keyword"
          id="referral-programs-keyword"
          label="代码 / 主体名称"
          placeholder="输入推荐码或主体名称"
          className="w-64"
        />
        <FinanceSelectFilter
          list={list}
          field="status"
          id="referral-programs-status"
          label="状态"
          code="REFERRAL_PROGRAM_STATUS"
          allLabel="全部状态"
          values={['ENABLED', 'DISABLED']}
        />
        <FinanceSearchButtons list={list} />
      </div>
      <FinanceListArea
        query={query}
        ariaLabel="推荐主体列表"
        tableClassName="min-w-[900px]"
        columns={columns}
        emptyText="暂无推荐主体"
        getRowId={(row) => row.documentId}
        footerId="referral-programs"
        noun="个推荐主体"
        list={list}
      />
      {opened?.kind === 'edit' && (
        <ReferralProgramDialog key={opened.serial} program={opened.program} onClose={() => setOpened(null)} />
      )}
      {opened?.kind === 'status' && (
        <ReferralProgramStatusDialog
          key={opened.serial}
          program={opened.program}
          onClose={() => setOpened(null)}
        />
      )}
    </section>
  );
}
