// The audit trail of administrative operations, with the masked field difference of each entry.
import { useState } from 'react';
import { useMutation, useQuery } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { Bot, Cpu, Download, RefreshCw } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { CopyButton } from '@/components/ui/copy-button';
import { DateTimeRangePicker } from '@/components/ui/date-picker';
import { Dialog, DialogBody, DialogContent, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { DictionaryLabel } from '@/dictionaries';
import { DEFAULT_PAGE_SIZE, exportFileName, saveExportFile, useClampPage } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { PagedList } from './PagedList';
import {
  actorStyle,
  applyAuditFilter,
  auditTargetLabel,
  canCopyAuditTarget,
  computeAuditDiff,
  diffKindLabels,
  emptyAuditDraft,
  formatDiffValue,
  type AuditFilter,
  type AuditFilterDraft,
} from './audit-model';
import { exportAuditLogs, listAuditLogs, systemKeys, type AuditRecord } from './system-api';

/** "YYYY/MM/DD HH:mm:ss" in 24 hours, or "—". */
function auditTime(value: string): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '—';
  const text = new Intl.DateTimeFormat('zh-CN', {
    timeZone: 'Asia/Shanghai',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  }).format(date);
  return text.replace(/-/g, '/');
}

function ActorCell({ record }: { record: AuditRecord }) {
  const Icon = record.actorType === 'SYSTEM' ? Bot : record.actorType === 'INTEGRATION' ? Cpu : null;
  return (
    <span className="flex items-center gap-2">
      <span
        className={cn(
          'flex size-7 items-center justify-center rounded-full text-xs font-semibold',
          actorStyle(record.actorType),
        )}
      >
        {Icon ? <Icon className="size-4" /> : record.actorNameSnapshot.charAt(0) || '客'}
      </span>
      <span className="flex flex-col">
        <span>{record.actorNameSnapshot}</span>
        <Badge className={cn('border-transparent', actorStyle(record.actorType))}>
          <DictionaryLabel code="ACTOR_TYPE" value={record.actorType} />
        </Badge>
      </span>
    </span>
  );
}

function AuditDetailDialog({ record, onClose }: { record: AuditRecord; onClose: () => void }) {
  const diffs = computeAuditDiff(record.beforeSummary, record.afterSummary);
  const rows: [string, string][] = [
    ['操作时间', auditTime(record.occurredAt)],
    ['操作主体', record.actorNameSnapshot],
    [
      '模块 / 动作',
      record.actionLabel && record.action
        ? `${record.actionLabel}（${record.action}）`
        : (record.actionLabel ?? record.action),
    ],
    ['业务目标', auditTargetLabel(record)],
    ['审计编号', record.auditNo],
    ['请求 ID', record.requestId || '—'],
    ['变更原因', record.reason ?? '未记录变更原因'],
  ];
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="sm:max-w-3xl">
        <DialogHeader>
          <DialogTitle>操作审计详情</DialogTitle>
        </DialogHeader>
        <DialogBody className="flex max-h-[70vh] flex-col gap-3 overflow-auto">
          <dl className="grid grid-cols-2 gap-2 text-sm">
            {rows.map(([label, value]) => (
              <div key={label}>
                <dt className="text-xs text-muted-foreground">{label}</dt>
                <dd className="break-all">{value}</dd>
              </div>
            ))}
          </dl>
          <h3 className="text-sm font-semibold">
            字段差异{' '}
            <span className="text-xs font-normal text-muted-foreground">{`共 ${diffs.length} 项变化`}</span>
          </h3>
          {diffs.length === 0 ? (
            <p className="text-sm text-muted-foreground">该记录没有可展示的字段变化</p>
          ) : (
            <table className="w-full text-left text-xs" aria-label="字段差异">
              <thead>
                <tr className="border-b">
                  <th className="p-1">字段路径</th>
                  <th className="p-1">类型</th>
                  <th className="p-1">操作前</th>
                  <th className="p-1">操作后</th>
                </tr>
              </thead>
              <tbody>
                {diffs.map((diff) => (
                  <tr key={diff.path} className="border-b align-top" data-diff-path={diff.path}>
                    <td className="p-1 font-mono">{diff.path}</td>
                    <td className="p-1">{diffKindLabels[diff.kind]}</td>
                    <td className="p-1">
                      <pre className="whitespace-pre-wrap break-all">{formatDiffValue(diff.before)}</pre>
                    </td>
                    <td className="p-1">
                      <pre className="whitespace-pre-wrap break-all">{formatDiffValue(diff.after)}</pre>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}

export function AuditLogsPage() {
  const permissions = usePermissions();
  const canExport = permissions.has('audit.export');
  const [draft, setDraft] = useState<AuditFilterDraft>(emptyAuditDraft);
  const [filter, setFilter] = useState<AuditFilter>({});
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(DEFAULT_PAGE_SIZE);
  const [detail, setDetail] = useState<AuditRecord | null>(null);
  const list = useQuery({
    queryKey: systemKeys.audit(filter, page, pageSize),
    queryFn: ({ signal }) => listAuditLogs({ ...filter, page, pageSize }, signal),
  });
  useClampPage(list.data?.pageCount, page, setPage);
  const exporter = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => exportAuditLogs(filter),
    onSuccess: (blob) => {
      saveExportFile(blob, exportFileName('操作审计'));
      messageBus.success('操作审计 Excel 已导出');
    },
    onError: (error) =>
      messageBus.error(error instanceof Error && error.message ? error.message : '导出操作审计失败'),
  });
  const apply = (next: AuditFilterDraft) => {
    const step = applyAuditFilter(next, filter, page);
    if (step.kind === 'refused') {
      messageBus.warning(step.warning);
      return;
    }
    setFilter(step.filter);
    setPage(1);
    if (step.reload) void list.refetch();
  };
  const columns: ColumnDef<AuditRecord>[] = [
    {
      id: 'time',
      header: '操作时间 / 审计编号',
      cell: ({ row }) => (
        <span className="flex flex-col">
          <span>{auditTime(row.original.occurredAt)}</span>
          <span className="flex items-center gap-1 font-mono text-xs text-muted-foreground">
            {row.original.auditNo}
            <CopyButton text={row.original.auditNo} label="审计编号" />
          </span>
        </span>
      ),
    },
    { id: 'actor', header: '操作主体', cell: ({ row }) => <ActorCell record={row.original} /> },
    {
      id: 'module',
      header: '所属模块',
      cell: ({ row }) => <DictionaryLabel code="AUDIT_MODULE" value={row.original.module} />,
    },
    {
      id: 'target',
      header: '业务目标',
      cell: ({ row }) => (
        <span className="flex flex-col gap-0.5">
          <span className="flex items-center gap-1">
            {auditTargetLabel(row.original)}
            {canCopyAuditTarget(row.original) && (
              <CopyButton text={auditTargetLabel(row.original)} label="业务目标" />
            )}
          </span>
          <Badge variant="outline">{row.original.targetTypeLabel ?? row.original.targetType}</Badge>
        </span>
      ),
    },
    { id: 'reason', header: '变更原因', cell: ({ row }) => row.original.reason ?? '未记录变更原因' },
    {
      id: 'detail',
      header: '详情',
      cell: ({ row }) => (
        <Button variant="outline" size="sm" onPress={() => setDetail(row.original)}>
          查看差异
        </Button>
      ),
    },
  ];
  return (
    <section aria-label="操作审计" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="操作审计"
        description="串联配置、安全、权限和字典等管理操作，查看脱敏前后摘要并按当前条件导出。"
        actions={
          <>
            {canExport && (
              <Button variant="outline" isDisabled={exporter.isPending} onPress={() => exporter.mutate()}>
                <Download data-icon="inline-start" />
                导出 Excel
              </Button>
            )}
            <Button
              variant="outline"
              size="icon"
              aria-label="刷新操作审计"
              onPress={() => void list.refetch()}
            >
              <RefreshCw className={cn(list.isFetching && 'animate-spin')} />
            </Button>
          </>
        }
      />
      <div className="flex flex-wrap items-end gap-2">
        <Input
          aria-label="操作人"
          className="w-40"
          placeholder="姓名或账号"
          value={draft.actor}
          onChange={(e) => setDraft({ ...draft, actor: e.target.value })}
        />
        <Input
          aria-label="所属模块"
          className="w-44"
          placeholder="例如 CONFIGURATION"
          value={draft.module}
          onChange={(e) => setDraft({ ...draft, module: e.target.value })}
        />
        <Input
          aria-label="业务编号"
          className="w-56"
          placeholder="订单编号 / 配置域等业务编号"
          value={draft.targetBusinessNo}
          onChange={(e) => setDraft({ ...draft, targetBusinessNo: e.target.value })}
        />
        <DateTimeRangePicker
          aria-label="操作时间"
          className="w-80"
          value={{ start: draft.from, end: draft.to }}
          onChange={(range) => setDraft({ ...draft, from: range.start, to: range.end })}
        />
        <ListSearchActions
          onSearch={() => apply(draft)}
          onReset={() => {
            setDraft(emptyAuditDraft);
            apply(emptyAuditDraft);
          }}
        />
      </div>
      <PagedList
        query={list}
        readingText="正在读取操作审计…"
        failureText="无法读取操作审计"
        ariaLabel="操作审计"
        columns={columns}
        emptyText="当前筛选条件下暂无操作审计"
        getRowId={(row) => row.auditNo}
        footerId="audit-logs"
        noun="条记录"
        page={1}
        pageSize={pageSize}
        onPageChange={setPage}
        onPageSizeChange={setPageSize}
      />
      {detail && <AuditDetailDialog record={detail} onClose={() => setDetail(null)} />}
    </section>
  );
}
