// The change-history page: every saved version of the readable domains, newest first.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { LoaderCircle, RefreshCw } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { TreeSelect } from '@/components/ui/tree-select';
import { usePermissions } from '@/permissions/permission-store';
import { configurationKeys, fetchConfigurationHistory } from './configuration-api';
import {
  clampedPage,
  effectiveDomain,
  formatHistoryTime,
  historyPageSizes,
  readableDomains,
} from './configuration-centre-models';
import { canReadConfigurationDomain } from './configuration-permissions';
import { configurationDomainSchemas } from './configuration-schema';
import type { ConfigurationDomainCode } from './configuration-types';
import { TableHead } from './TableHead';

export function ConfigurationHistoryPage() {
  const permissions = usePermissions();
  const ready = permissions.status === 'ready';
  const readable = readableDomains((code) => canReadConfigurationDomain(permissions.has, code));
  const [chosen, setChosen] = useState<ConfigurationDomainCode | null>(null);
  const [appliedRaw, setApplied] = useState<ConfigurationDomainCode | null>(null);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(20);
  const applied = effectiveDomain(appliedRaw, readable);
  const query = useQuery({
    queryKey: configurationKeys.history(applied, page, pageSize),
    queryFn: ({ signal }) => fetchConfigurationHistory(applied, page, pageSize, signal),
    enabled: ready && readable.length > 0,
    placeholderData: keepPreviousData,
  });
  const totalPages = query.data?.totalPages ?? 0;
  // A reply with fewer pages than the current one moves to its last page.
  const clamped = clampedPage(page, totalPages);
  if (clamped !== null) setPage(clamped);

  // Applying what is already applied on page 1 asks the server again.
  const apply = (domain: ConfigurationDomainCode | null) => {
    if (domain === applied && page === 1) void query.refetch();
    setApplied(domain);
    setPage(1);
  };
  const fetching = query.isFetching;
  const shownPage = totalPages > 0 ? (query.data?.page ?? page) : 1;

  return (
    <div className="flex flex-col gap-4 p-6">
      <PageHeader
        title="配置变更历史"
        description="查看系统全域配置项的调整审计记录、历史版本快照与操作人员轨迹。"
      />
      <div className="flex flex-wrap items-end gap-2">
        <label className="flex flex-col gap-1 text-sm">
          配置域
          <TreeSelect
            aria-label="配置域"
            className="w-56"
            placeholder="全部配置域"
            clearable
            value={effectiveDomain(chosen, readable)}
            options={readable.map((code) => ({
              value: code,
              label: configurationDomainSchemas[code].name,
              textValue: configurationDomainSchemas[code].name,
            }))}
            onValueChange={(value) => setChosen(value as ConfigurationDomainCode | null)}
          />
        </label>
        <Button isDisabled={fetching} onPress={() => apply(effectiveDomain(chosen, readable))}>
          查询
        </Button>
        <Button
          variant="outline"
          isDisabled={fetching}
          onPress={() => {
            setChosen(null);
            apply(null);
          }}
        >
          重置
        </Button>
        <Button variant="ghost" size="icon" aria-label="刷新" onPress={() => void query.refetch()}>
          <RefreshCw className={fetching ? 'size-4 animate-spin' : 'size-4'} aria-hidden="true" />
        </Button>
      </div>
      {query.isPending ? (
        <div className="flex items-center gap-2 text-sm text-muted-foreground" role="status">
          <LoaderCircle className="size-4 animate-spin" aria-hidden="true" />
          正在读取配置变更历史…
        </div>
      ) : !query.data ? (
        <Button variant="outline" className="self-start" onPress={() => void query.refetch()}>
          重新加载历史记录
        </Button>
      ) : query.data.items.length === 0 ? (
        <p className="py-10 text-center text-sm text-muted-foreground">当前筛选条件下暂无变更历史</p>
      ) : (
        <table className="w-full text-sm" aria-label="配置变更历史">
          <TableHead columns={['版本', '配置域', '操作人', '修改时间', '配置快照']} />
          <tbody>
            {query.data.items.map((item) => (
              <tr key={item.historyNo} className="border-b">
                <td className="flex gap-1 px-3 py-2">
                  <Badge>v{item.version}</Badge>
                  <Badge variant="outline">结构 v{item.schemaVersion}</Badge>
                </td>
                <td className="px-3 py-2">
                  {configurationDomainSchemas[item.domainCode as ConfigurationDomainCode]?.name ??
                    item.domainCode}
                </td>
                <td className="px-3 py-2">
                  <div>{item.updatedByNameSnapshot || '系统'}</div>
                  <div className="text-xs text-muted-foreground">
                    {item.updatedByAdminId ? `ID ${item.updatedByAdminId}` : '系统初始化'}
                  </div>
                </td>
                <td className="px-3 py-2 tabular-nums">{formatHistoryTime(item.updatedAtBusiness)}</td>
                <td className="px-3 py-2">{Object.keys(item.settings ?? {}).length} 项</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <footer className="flex flex-wrap items-center gap-3 text-sm">
        <span>共 {query.data?.total ?? 0} 条记录</span>
        <span className="flex items-center gap-1">
          每页
          <TreeSelect
            aria-label="每页条数"
            className="w-24"
            value={String(pageSize)}
            options={historyPageSizes.map((size) => ({
              value: String(size),
              label: `${size} 条`,
              textValue: `${size} 条`,
            }))}
            onValueChange={(value) => {
              if (value === null) return;
              setPageSize(Number(value));
              setPage(1);
            }}
          />
        </span>
        <span className="ml-auto tabular-nums">
          {shownPage} / {Math.max(totalPages, 1)} 页
        </span>
        <Button
          variant="outline"
          size="sm"
          isDisabled={page <= 1 || fetching}
          onPress={() => setPage(page - 1)}
        >
          上一页
        </Button>
        <Button
          variant="outline"
          size="sm"
          isDisabled={totalPages === 0 || page >= totalPages || fetching}
          onPress={() => setPage(page + 1)}
        >
          下一页
        </Button>
      </footer>
    </div>
  );
}
