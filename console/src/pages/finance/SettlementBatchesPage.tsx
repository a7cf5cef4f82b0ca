// 结算批次: drafts of records paid together outside the system, their members, confirmation
// with a voucher, and each batch's settlement list.
import { useState } from 'react';
import type { ColumnDef } from '@tanstack/react-table';
import { Button } from '@/components/ui/button';
import { CopyButton } from '@/components/ui/copy-button';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { PageHeader } from '@/components/ui/page-header';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryBadge, DictionaryLabel } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { BusinessFileEvidenceList } from '@/pages/orders/BusinessFileEvidenceList';
import type { BusinessFile } from '@/pages/orders/order-detail-model';
import {
  FinanceDateTimeRangeAndActions,
  FinanceListArea,
  FinanceRefreshButton,
  FinanceSelectFilter,
} from './FinanceListArea';
import { useFinanceListQuery, type FinanceListRules } from './finance-list';
import { settlementKeys, settlements } from './settlements-api';
import { settlementListQuery } from './settlements-model';
import type { SettlementBatch } from './settlements-types';
import { useSettlementExport } from './settlement-parts';
import { SettlementBatchDialog, type SettlementBatchCommand } from './SettlementBatchDialog';

interface BatchFilters {
  [key: string]: unknown;
  batchType: string;
  status: string;
  from: string;
  to: string;
}

const rules: FinanceListRules<BatchFilters> = {
  presets: { batchType: 'ALL', status: 'ALL', from: '', to: '' },
  normalize: settlementListQuery,
  instant: { status: { toFirstPage: false } },
};

function adminSuffix(id: string | number | null | undefined): string {
  return id === null || id === undefined || id === '' ? '' : `（${String(id)}）`;
}

export function VoucherDialog({ voucher, onClose }: { voucher: BusinessFile; onClose: () => void }) {
  const permissions = usePermissions();
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="sm:max-w-xl">
        <DialogHeader>
          <DialogTitle>结算凭证核验</DialogTitle>
        </DialogHeader>
        <DialogBody>
          <BusinessFileEvidenceList
            files={[voucher]}
            title="线下结算凭证"
            canAccess={permissions.has('order.sensitive.read')}
            permissionMessage="需要订单敏感信息读取权限才能查看结算凭证"
          />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" onPress={onClose}>
            关闭
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function SettlementBatchesPage() {
  const permissions = usePermissions();
  const canManage = permissions.has('settlement.manage');
  const canExport = permissions.has('settlement.export');
  const [command, setCommand] = useState<(SettlementBatchCommand & { serial: number }) | null>(null);
  const [voucher, setVoucher] = useState<BusinessFile | null>(null);
  const { list, query } = useFinanceListQuery(rules, (text) => messageBus.warning(text), {
    key: settlementKeys.batches,
    read: settlements.batches,
  });
  const exporting = useSettlementExport('批次结算清单已导出');
  const open = (next: SettlementBatchCommand) =>
    setCommand((current) => ({ ...next, serial: (current?.serial ?? 0) + 1 }));

  const columns: ColumnDef<SettlementBatch>[] = [
    {
      id: 'batchNo',
      header: '批次编号 / 来源',
      meta: { headerClassName: 'w-[210px]' },
      cell: ({ row: { original: batch } }) => (
        <span className="flex min-w-0 flex-col gap-0.5">
          <span className="flex items-center gap-1 font-mono text-xs">
            {batch.batchNo}
            <CopyButton text={batch.batchNo} label="批次编号" />
          </span>
          <span className="text-xs text-muted-foreground">
            来源:{' '}
            {batch.source ? (
              <DictionaryLabel code="SETTLEMENT_BATCH_SOURCE" value={batch.source} />
            ) : (
              '系统自建'
            )}
          </span>
        </span>
      ),
    },
    {
      id: 'type',
      header: '批次类型',
      meta: { headerClassName: 'w-[140px]' },
      cell: ({ row }) => (
        <DictionaryBadge
          className="max-w-full justify-start overflow-hidden"
          code="SETTLEMENT_BATCH_TYPE"
          value={row.original.batchType}
        />
      ),
    },
    {
      id: 'total',
      header: '规模与总金额',
      meta: { headerClassName: 'w-[150px]' },
      cell: ({ row: { original: batch } }) => (
        <span className="flex flex-col gap-0.5">
          <span className="font-semibold tabular-nums">{formatCents(batch.totalAmountMinor)}</span>
          <span className="text-xs text-muted-foreground">{`共 ${batch.recordCount} 笔记录`}</span>
        </span>
      ),
    },
    {
      id: 'status',
      header: '状态 / 方式',
      meta: { headerClassName: 'w-[130px]' },
      cell: ({ row: { original: batch } }) => (
        <span className="flex flex-col items-start gap-1 text-xs">
          <DictionaryBadge code="SETTLEMENT_BATCH_STATUS" value={batch.status} />
          {batch.settlementMethod ? (
            <DictionaryLabel code="SETTLEMENT_METHOD" value={batch.settlementMethod} />
          ) : (
            <span className="text-muted-foreground">待确认方式</span>
          )}
        </span>
      ),
    },
    {
      id: 'times',
      header: '创建 / 确认时间',
      meta: { headerClassName: 'w-[210px]' },
      cell: ({ row: { original: batch } }) => (
        <span className="flex flex-col gap-0.5 text-xs">
          <span>{`建: ${formatDateTime(batch.createdAtBusiness)}${adminSuffix(batch.createdByAdminId)}`}</span>
          <span className="text-muted-foreground">
            {batch.confirmedAt
              ? `确: ${formatDateTime(batch.confirmedAt)}${adminSuffix(batch.confirmedByAdminId)}`
              : '尚未确认'}
          </span>
        </span>
      ),
    },
    {
      id: 'voucher',
      header: '凭证与备注',
      meta: { headerClassName: 'w-[160px]' },
      cell: ({ row: { original: batch } }) => (
        <span className="flex min-w-0 flex-col items-start gap-0.5 text-xs">
          {batch.voucher ? (
            <Button
              variant="link"
              size="sm"
              className="h-auto p-0 font-mono text-xs"
              aria-label={`查看结算凭证 ${batch.voucher.fileNo ?? ''}`}
              onPress={() => setVoucher(batch.voucher ?? null)}
            >
              {batch.voucher.fileNo ?? batch.voucher.documentId}
            </Button>
          ) : (
            <span className="text-muted-foreground">无凭证</span>
          )}
          {batch.remark ? (
            <TooltipTrigger>
              <Button
                variant="ghost"
                className="h-auto max-w-full justify-start p-0 text-left text-xs font-normal"
              >
                <span className="truncate">{batch.remark}</span>
              </Button>
              <TooltipContent>{batch.remark}</TooltipContent>
            </TooltipTrigger>
          ) : (
            <span className="text-muted-foreground">暂无备注</span>
          )}
        </span>
      ),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'min-w-[220px]' },
      cell: ({ row: { original: batch } }) => (
        <span className="flex flex-wrap gap-2">
          <Button size="sm" variant="outline" onPress={() => open({ kind: 'members', batch })}>
            明细
          </Button>
          <Button
            size="sm"
            variant="outline"
            isDisabled={!canExport || exporting.isPending}
            onPress={() =>
              exporting.mutate({
                query: { type: batch.batchType, batchId: batch.documentId },
                fileName: `${batch.batchNo}-结算清单.xlsx`,
              })
            }
          >
            导出
          </Button>
          {batch.status === 'DRAFT' && (
            <>
              <Button
                size="sm"
                variant="outline"
                isDisabled={!canManage}
                onPress={() => open({ kind: 'add-items', batch })}
              >
                加入
              </Button>
              <Button
                size="sm"
                isDisabled={!canManage || batch.recordCount < 1}
                onPress={() => open({ kind: 'confirm', batch })}
              >
                确认结算
              </Button>
            </>
          )}
        </span>
      ),
    },
  ];

  return (
    <section aria-label="结算批次" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="结算批次"
        description="将待结算记录加入线下批次，草稿确认后记录不可继续修改。"
        actions={
          <>
            <FinanceRefreshButton disabledWhileFetching label="刷新结算批次" query={query} />
            <Button isDisabled={!canManage} onPress={() => open({ kind: 'create' })}>
              新建批次
            </Button>
          </>
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FinanceSelectFilter
          list={list}
          field="batchType"
          id="batches-type"
          label="批次类型"
          code="SETTLEMENT_BATCH_TYPE"
          allLabel="全部批次"
          values={['SERVICE_PROVIDER_LABOR', 'REFERRAL']}
        />
        <FinanceSelectFilter
          list={list}
          field="status"
          id="batches-status"
          label="状态"
          code="SETTLEMENT_BATCH_STATUS"
          allLabel="全部状态"
          values={['DRAFT', 'CONFIRMED', 'VOID']}
        />
        <FinanceDateTimeRangeAndActions id="batches-range" label="创建时间" list={list} />
      </div>
      <FinanceListArea
        query={query}
        ariaLabel="结算批次"
        tableClassName="min-w-[1220px]"
        columns={columns}
        emptyText="暂无结算批次"
        getRowId={(row) => row.documentId}
        footerId="settlement-batches"
        noun="个结算批次"
        list={list}
      />
      {command && (
        <SettlementBatchDialog key={command.serial} command={command} onClose={() => setCommand(null)} />
      )}
      {voucher && <VoucherDialog voucher={voucher} onClose={() => setVoucher(null)} />}
    </section>
  );
}
