// The accessible-domains page: the domains this operator may read, with their versions and
// whether he may change them; a card or row opens the domain in the editor.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useNavigate } from 'react-router';
import { LayoutGrid, List, LoaderCircle, RefreshCw, Search, X } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Input } from '@/components/ui/input';
import { PageHeader } from '@/components/ui/page-header';
import { formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import { configurationKeys, fetchConfigurationDomains } from './configuration-api';
import {
  accessFigures,
  accessibleDomains,
  filterAccessible,
  noAccessFilters,
  type AccessFilters,
  type AccessibleDomain,
} from './configuration-centre-models';
import { domainGroups } from './configuration-navigation';
import { TableHead } from './TableHead';

const categoryColours = {
  'business-operations': 'bg-blue-500/10 text-blue-600 dark:text-blue-400',
  'capital-growth': 'bg-amber-500/10 text-amber-600 dark:text-amber-400',
  'security-content': 'bg-purple-500/10 text-purple-600 dark:text-purple-400',
  'system-governance': 'bg-emerald-500/10 text-emerald-600 dark:text-emerald-400',
} as const;

const openPath = (code: string) => `/system-management/configuration-domains/management?activeDomain=${code}`;

function Figure({ title, value, tag, note }: { title: string; value: string; tag?: string; note?: string }) {
  return (
    <div className="flex flex-col gap-1 rounded-xl border bg-card p-4">
      <span className="text-xs text-muted-foreground">{title}</span>
      <span className="text-xl font-semibold tabular-nums">{value}</span>
      {tag && (
        <Badge variant="secondary" className="self-start">
          {tag}
        </Badge>
      )}
      {note && <span className="text-xs text-muted-foreground">{note}</span>}
    </div>
  );
}

export function AccessibleDomainsPage() {
  const navigate = useNavigate();
  const permissions = usePermissions();
  const query = useQuery({
    queryKey: configurationKeys.accessibleDomains,
    queryFn: ({ signal }) => fetchConfigurationDomains(signal),
  });
  const [filters, setFilters] = useState<AccessFilters>(noAccessFilters);
  const [view, setView] = useState<'grid' | 'list'>('grid');
  const items = query.data ? accessibleDomains(query.data.items, permissions.has) : [];
  const shown = filterAccessible(items, filters);
  const figures = accessFigures(items);
  const filtered = filters.category !== 'all' || filters.search.trim() !== '' || filters.permission !== 'all';
  const manageCount = figures.manageable;

  return (
    <div className="flex flex-col gap-4 p-6">
      <PageHeader
        title="可访问配置域"
        description="当前管理员账户的配置域独立访问授权矩阵、版本状态及管控字段全景"
        actions={
          <Button
            variant="outline"
            isDisabled={query.isFetching}
            onPress={() => void query.refetch()}
            aria-label="刷新权限"
          >
            <RefreshCw className={cn('size-4', query.isFetching && 'animate-spin')} aria-hidden="true" />
            <span title="从服务端重新拉取当前管理员已授权的配置域清单">刷新权限</span>
          </Button>
        }
      />
      {query.isPending ? (
        <div className="flex items-center gap-2 text-sm text-muted-foreground" role="status">
          <LoaderCircle className="size-4 animate-spin" aria-hidden="true" />
          正在校验管理员配置域权限与版本数据…
        </div>
      ) : !query.data ? (
        <div className="flex flex-col items-start gap-2">
          <p className="text-sm text-muted-foreground">未获取到可访问配置域数据</p>
          <Button variant="outline" onPress={() => void query.refetch()}>
            重新读取
          </Button>
        </div>
      ) : (
        <>
          <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
            <div className="flex flex-col gap-1 rounded-xl border bg-card p-4">
              <span className="text-xs text-muted-foreground">可访问域覆盖度</span>
              <span className="text-xl font-semibold tabular-nums">
                {figures.coverage}{' '}
                <span className="text-sm text-muted-foreground">{figures.coveragePercent}%</span>
              </span>
              <div className="h-1.5 rounded-full bg-muted">
                <div
                  className="h-full rounded-full bg-primary"
                  style={{ width: `${figures.coveragePercent}%` }}
                />
              </div>
            </div>
            <Figure
              title="具备修改权限"
              value={`${figures.manageable} 个配置域`}
              tag="读写可控"
              note="具备发布及回滚权限"
            />
            <Figure
              title="仅只读权限"
              value={`${figures.readOnly} 个配置域`}
              tag="受限浏览"
              note="仅读取已发布配置"
            />
            <Figure
              title="管辖配置字段"
              value={`${figures.keys} 项键值`}
              tag="全域生效"
              note="包含业务、安全与治理"
            />
          </div>
          <div className="flex flex-wrap items-center gap-2">
            {[{ id: 'all' as const, label: '全部领域' }, ...domainGroups].map((group) => (
              <Button
                key={group.id}
                size="sm"
                variant={filters.category === group.id ? 'default' : 'outline'}
                onPress={() => setFilters({ ...filters, category: group.id })}
              >
                {group.label} (
                {group.id === 'all' ? items.length : items.filter((i) => i.category.id === group.id).length})
              </Button>
            ))}
            <div className="relative ml-auto w-64">
              <Search
                className="absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground"
                aria-hidden="true"
              />
              <Input
                aria-label="搜索配置域"
                className="px-8"
                placeholder="搜索领域名称或代码..."
                value={filters.search}
                onChange={(event) => setFilters({ ...filters, search: event.target.value })}
              />
              {filters.search && (
                <button
                  type="button"
                  aria-label="清除搜索"
                  className="absolute top-1/2 right-2 -translate-y-1/2 text-muted-foreground"
                  onClick={() => setFilters({ ...filters, search: '' })}
                >
                  <X className="size-4" aria-hidden="true" />
                </button>
              )}
            </div>
          </div>
          <div className="flex flex-wrap items-center gap-2 text-sm">
            <span className="text-muted-foreground">权限：</span>
            {(
              [
                ['all', `全部 (${items.length})`],
                ['manage', `可修改 (${manageCount})`],
                ['read', `仅只读 (${items.length - manageCount})`],
              ] as const
            ).map(([id, label]) => (
              <Button
                key={id}
                size="sm"
                variant={filters.permission === id ? 'secondary' : 'ghost'}
                onPress={() => setFilters({ ...filters, permission: id })}
              >
                {label}
              </Button>
            ))}
            <span className="ml-auto text-muted-foreground">视图：</span>
            <Button
              size="sm"
              variant={view === 'grid' ? 'secondary' : 'ghost'}
              onPress={() => setView('grid')}
            >
              <LayoutGrid className="size-4" aria-hidden="true" />
              紧凑卡片矩阵视图
            </Button>
            <Button
              size="sm"
              variant={view === 'list' ? 'secondary' : 'ghost'}
              onPress={() => setView('list')}
            >
              <List className="size-4" aria-hidden="true" />
              清单明细列表
            </Button>
          </div>
          {shown.length === 0 ? (
            <div className="flex flex-col items-center gap-2 py-10 text-sm text-muted-foreground">
              未找到匹配条件的配置域
              {filtered && (
                <Button variant="outline" size="sm" onPress={() => setFilters(noAccessFilters)}>
                  重置所有筛选
                </Button>
              )}
            </div>
          ) : view === 'grid' ? (
            <ul className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-3" aria-label="可访问配置域">
              {shown.map((item) => (
                <li key={item.domainCode}>
                  <DomainCard item={item} onOpen={() => void navigate(openPath(item.domainCode))} />
                </li>
              ))}
            </ul>
          ) : (
            <DomainTable items={shown} onOpen={(code) => void navigate(openPath(code))} />
          )}
        </>
      )}
    </div>
  );
}

function DomainCard({ item, onOpen }: { item: AccessibleDomain; onOpen: () => void }) {
  return (
    <button
      type="button"
      data-domain-code={item.domainCode}
      onClick={onOpen}
      className="flex h-full w-full flex-col gap-2 rounded-xl border bg-card p-4 text-left transition-colors hover:border-primary/50 hover:bg-accent/40"
    >
      <span className="flex items-center gap-2">
        <span className={cn('rounded-md px-2 py-1 text-xs font-medium', categoryColours[item.category.id])}>
          {item.category.label}
        </span>
        <span className="font-semibold">{item.name}</span>
        <Badge variant={item.manageable ? 'default' : 'outline'} className="ml-auto">
          {item.manageable ? '可改' : '只读'}
        </Badge>
      </span>
      <code className="text-xs text-muted-foreground">{item.domainCode}</code>
      <span className="line-clamp-2 text-xs text-muted-foreground">{item.description}</span>
      <span className="text-xs tabular-nums">
        数据 v{item.version} · 结构 v{item.schemaVersion} · {item.keyCount} 项字段
      </span>
      <span className="flex items-center justify-between text-xs text-muted-foreground">
        <span title={formatDateTime(item.updatedAtBusiness)}>
          {item.updatedByNameSnapshot || '系统初始化'}
        </span>
        <span className="text-primary">配置</span>
      </span>
    </button>
  );
}

function DomainTable({ items, onOpen }: { items: AccessibleDomain[]; onOpen: (code: string) => void }) {
  return (
    <table className="w-full text-sm">
      <TableHead columns={['配置域', '所属大类', '访问权限', '版本与字段', '最近更新审计', '操作']} />
      <tbody>
        {items.map((item) => (
          <tr key={item.domainCode} className="border-b">
            <td className="px-3 py-2">
              <div className="font-medium">{item.name}</div>
              <code className="text-xs text-muted-foreground">{item.domainCode}</code>
              <div className="line-clamp-1 text-xs text-muted-foreground">{item.description}</div>
            </td>
            <td className="px-3 py-2">{item.category.label}</td>
            <td className="px-3 py-2">{item.manageable ? '可修改' : '只读'}</td>
            <td className="px-3 py-2 tabular-nums">
              <div>
                数据 v{item.version} · 结构 v{item.schemaVersion}
              </div>
              <div className="text-xs text-muted-foreground">包含 {item.keyCount} 项字段</div>
            </td>
            <td className="px-3 py-2">
              <div>{formatDateTime(item.updatedAtBusiness)}</div>
              <div className="text-xs text-muted-foreground">
                {item.updatedByNameSnapshot || '系统默认初始化'}
              </div>
            </td>
            <td className="px-3 py-2">
              <Button size="sm" variant="outline" onPress={() => onOpen(item.domainCode)}>
                {item.manageable ? '编辑' : '查看'}
              </Button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
