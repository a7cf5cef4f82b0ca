// The dependency-readiness page: the server's report on the thirteen dependencies, by group.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { LayoutGrid, List, LoaderCircle, RefreshCw } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { DictionaryLabel } from '@/dictionaries';
import { formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { configurationKeys, fetchReadiness, type DependencyStatus } from './configuration-api';
import {
  filterDependencies,
  readinessCounts,
  statusLines,
  type ReportedDependency,
  type StatusFilter,
} from './configuration-centre-models';
import { TableHead } from './TableHead';

const statusStyles: Record<DependencyStatus, { dot: string; tag: string }> = {
  READY: { dot: 'bg-emerald-500', tag: 'border-emerald-500/40 text-emerald-700 dark:text-emerald-400' },
  NOT_READY: { dot: 'bg-red-500 animate-pulse', tag: 'border-red-500/40 text-red-700 dark:text-red-400' },
  OPTIONAL: { dot: 'bg-slate-400', tag: 'border-slate-400/40 text-slate-600 dark:text-slate-300' },
  ENVIRONMENT_MANAGED: { dot: 'bg-blue-500', tag: 'border-blue-500/40 text-blue-700 dark:text-blue-400' },
  CONFIG_ONLY: { dot: 'bg-amber-500', tag: 'border-amber-500/40 text-amber-700 dark:text-amber-400' },
  DISABLED: { dot: 'bg-muted-foreground/50', tag: 'text-muted-foreground' },
};

function StatusTag({ status }: { status: DependencyStatus }) {
  const style = statusStyles[status];
  return (
    <Badge variant="outline" className={style.tag} data-status={status}>
      <span className={cn('size-1.5 rounded-full', style.dot)} aria-hidden="true" />
      <DictionaryLabel code="CONFIGURATION_DEPENDENCY_STATUS" value={status} />
    </Badge>
  );
}

const configuredText = (configured: boolean | undefined) =>
  configured === undefined ? '缺省' : configured ? '已声明' : '未配置';

function Figure({
  title,
  value,
  tag,
  note,
  tone,
}: {
  title: string;
  value: string;
  tag?: string;
  note: string;
  tone?: string;
}) {
  return (
    <div className="flex flex-col gap-1 rounded-xl border bg-card p-4">
      <span className="text-xs text-muted-foreground">{title}</span>
      <span className={cn('text-xl font-semibold tabular-nums', tone)}>{value}</span>
      {tag && (
        <Badge variant="secondary" className="self-start">
          {tag}
        </Badge>
      )}
      <span className="text-xs text-muted-foreground">{note}</span>
    </div>
  );
}

export function DependencyReadinessPage() {
  const query = useQuery({
    queryKey: configurationKeys.readiness,
    queryFn: ({ signal }) => fetchReadiness(signal),
  });
  const [filter, setFilter] = useState<StatusFilter>('all');
  const [view, setView] = useState<'grid' | 'list'>('grid');
  const report = query.data;

  return (
    <div className="flex flex-col gap-4 p-6">
      <PageHeader
        title="依赖就绪状态"
        description="实时巡检系统基础设施、网络网关及第三方外部服务连接就绪度"
        actions={
          <div className="flex items-center gap-3">
            {report && (
              <span className="text-xs text-muted-foreground">{formatDateTime(report.checkedAt)}</span>
            )}
            <Button variant="outline" isDisabled={query.isFetching} onPress={() => void query.refetch()}>
              <RefreshCw className={cn('size-4', query.isFetching && 'animate-spin')} aria-hidden="true" />
              <span title="向后端发起全量依赖健康探测">重新检测</span>
            </Button>
          </div>
        }
      />
      {query.isPending ? (
        <div className="flex items-center gap-2 text-sm text-muted-foreground" role="status">
          <LoaderCircle className="size-4 animate-spin" aria-hidden="true" />
          正在探测服务依赖与环境就绪状态…
        </div>
      ) : !report ? (
        <div className="flex flex-col items-start gap-2">
          <p className="text-sm text-muted-foreground">未获取到依赖就绪检测数据</p>
          <Button variant="outline" onPress={() => void query.refetch()}>
            重新检测
          </Button>
        </div>
      ) : (
        <ReadinessBody report={report} filter={filter} setFilter={setFilter} view={view} setView={setView} />
      )}
    </div>
  );
}

function ReadinessBody({
  report,
  filter,
  setFilter,
  view,
  setView,
}: {
  report: NonNullable<Awaited<ReturnType<typeof fetchReadiness>>>;
  filter: StatusFilter;
  setFilter: (filter: StatusFilter) => void;
  view: 'grid' | 'list';
  setView: (view: 'grid' | 'list') => void;
}) {
  const counts = readinessCounts(report);
  const groups = filterDependencies(report, filter);
  const filters: Array<[StatusFilter, string]> = [
    ['all', `全部 (${counts.total})`],
    ['not-ready', counts.notReady > 0 ? `未就绪 (${counts.notReady})` : '未就绪'],
    ['ready', `就绪 (${counts.ready})`],
    ['managed', `托管/配置 (${counts.managed})`],
  ];
  return (
    <>
      <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
        <Figure
          title="核心状态"
          value={`${counts.health}%`}
          tag={report.overallReady ? '运行正常' : '存在阻塞'}
          note={report.overallReady ? '基础与网络稳定可用' : `${counts.notReady} 项关键服务未就绪`}
          tone={
            report.overallReady ? 'text-emerald-600 dark:text-emerald-400' : 'text-red-600 dark:text-red-400'
          }
        />
        <Figure
          title="运行底座 (DB/Redis/OSS)"
          value={`${counts.infrastructureReady} / 4 就绪`}
          tag="核心必需"
          note="存储与缓存读写正常"
        />
        <Figure
          title="部署与网关环境"
          value={`${counts.networkDeclared} / 5 声明`}
          tag="网关托管"
          note="域名与安全端口策略"
        />
        <Figure title="外部扩展服务" value="4 项外设" tag="按需配置" note="短信与机审通道" />
      </div>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        {filters.map(([id, label]) => (
          <Button
            key={id}
            size="sm"
            variant={filter === id ? 'secondary' : 'ghost'}
            onPress={() => setFilter(id)}
          >
            {label}
          </Button>
        ))}
        <span className="ml-auto text-muted-foreground">视图：</span>
        <Button size="sm" variant={view === 'grid' ? 'secondary' : 'ghost'} onPress={() => setView('grid')}>
          <LayoutGrid className="size-4" aria-hidden="true" />
          紧凑卡片视图
        </Button>
        <Button size="sm" variant={view === 'list' ? 'secondary' : 'ghost'} onPress={() => setView('list')}>
          <List className="size-4" aria-hidden="true" />
          清单明细列表
        </Button>
      </div>
      {groups.length === 0 ? (
        <p className="py-10 text-center text-sm text-muted-foreground">没有匹配当前筛选条件的依赖项</p>
      ) : view === 'grid' ? (
        groups.map((group) => (
          <section key={group.id} className="flex flex-col gap-2" aria-label={group.title}>
            <header className="flex items-baseline gap-2">
              <h3 className="font-semibold">{group.title}</h3>
              <span className="text-xs text-muted-foreground">{group.description}</span>
              <span className="ml-auto text-xs text-muted-foreground tabular-nums">
                {group.entries.length} / {group.dependencies.length} 项
              </span>
            </header>
            <ul className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-4">
              {group.entries.map((entry) => (
                <li key={entry.key}>
                  <DependencyCard entry={entry} />
                </li>
              ))}
            </ul>
          </section>
        ))
      ) : (
        <table className="w-full text-sm">
          <TableHead columns={['依赖项目', '当前就绪状态', '配置情况', '状态说明']} />
          <tbody>
            {groups.flatMap((group) => [
              <tr key={group.id} className="bg-muted/40">
                <td colSpan={4} className="px-3 py-1.5 text-xs font-semibold">
                  {group.title} ({group.entries.length} 项)
                </td>
              </tr>,
              ...group.entries.map((entry) => (
                <tr key={entry.key} className="border-b">
                  <td className="px-3 py-2">
                    <div className="font-medium">{entry.label}</div>
                    <div className="text-xs text-muted-foreground">{entry.description}</div>
                  </td>
                  <td className="px-3 py-2">
                    <StatusTag status={entry.status} />
                  </td>
                  <td className="px-3 py-2">
                    {entry.configured === undefined ? (
                      '—'
                    ) : entry.configured ? (
                      <span className="text-emerald-600 dark:text-emerald-400">已配置</span>
                    ) : (
                      <span className="text-amber-600 dark:text-amber-400">未配置</span>
                    )}
                  </td>
                  <td className="px-3 py-2 text-xs">{statusLines[entry.status](entry.configured)}</td>
                </tr>
              )),
            ])}
          </tbody>
        </table>
      )}
    </>
  );
}

function DependencyCard({ entry }: { entry: ReportedDependency }) {
  return (
    <div
      data-dependency={entry.key}
      className={cn(
        'flex h-full flex-col gap-1.5 rounded-xl border bg-card p-4',
        entry.status === 'NOT_READY' && 'border-red-500',
        entry.status === 'DISABLED' && 'opacity-60',
      )}
    >
      <span className="flex items-center gap-2">
        <span className="font-medium">{entry.label}</span>
        <span className="ml-auto">
          <StatusTag status={entry.status} />
        </span>
      </span>
      <code className="text-xs text-muted-foreground">{entry.key}</code>
      <span className="text-xs text-muted-foreground">{entry.description}</span>
      <span className="text-xs">配置：{configuredText(entry.configured)}</span>
      <span className="text-xs">{statusLines[entry.status](entry.configured)}</span>
    </div>
  );
}
