// The home page: the operator's to-do counts as cards into their workbenches, and a line
// that says whether the admin API process answers.
import { useEffect, useRef } from 'react';
import { useQuery } from '@tanstack/react-query';
import { CircleCheck, CircleX, LoaderCircle, RefreshCw } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { PageHeader } from '@/components/ui/page-header';
import { formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { checkHealth, fetchDashboardTodos } from './home-api';
import { visibleTodoCards } from './home-todo-cards';

export const dashboardTodosKey = ['dashboard', 'todos'] as const;
export const dashboardHealthKey = ['dashboard', 'health'] as const;
export const HEALTH_PROBE_INTERVAL_MS = 30_000;

/** The one to-dos query of the page; every part reads the same cache entry. */
function useDashboardTodos() {
  return useQuery({
    queryKey: dashboardTodosKey,
    queryFn: ({ signal }) => fetchDashboardTodos(signal),
  });
}

function TodoCards() {
  const todos = useDashboardTodos();

  if (todos.isPending) {
    return (
      <div
        className="flex h-40 items-center justify-center text-muted-foreground"
        role="status"
        aria-label="正在读取运营待办"
      >
        <LoaderCircle className="size-5 animate-spin" aria-hidden="true" />
      </div>
    );
  }
  if (todos.isError) {
    return (
      <Button variant="outline" className="self-start" onPress={() => void todos.refetch()}>
        待办读取失败，点击重试
      </Button>
    );
  }
  return (
    <ul className="grid grid-cols-2 gap-3 md:grid-cols-3 xl:grid-cols-4" aria-label="运营待办">
      {visibleTodoCards(todos.data.todos ?? {}).map(({ card, count }) => {
        const Icon = card.icon;
        return (
          <li key={card.key}>
            <a
              href={`#${card.path}`}
              data-todo-key={card.key}
              className="home-todo-card flex h-full flex-col gap-2 rounded-xl border bg-card p-4 text-card-foreground shadow-xs transition-colors hover:border-primary/50 hover:bg-accent/40"
            >
              <span className="flex items-center justify-between">
                <span className="flex size-8 items-center justify-center rounded-lg bg-sidebar-primary/10 text-sidebar-primary">
                  <Icon className="size-4" aria-hidden="true" />
                </span>
                <span className="text-2xl font-semibold tabular-nums">{count}</span>
              </span>
              <span className="text-sm font-semibold">{card.label}</span>
              <span className="text-xs text-muted-foreground">{card.description}</span>
            </a>
          </li>
        );
      })}
    </ul>
  );
}

function StatusLine() {
  const todos = useDashboardTodos();
  const health = useQuery({
    queryKey: dashboardHealthKey,
    queryFn: ({ signal }) => checkHealth(signal),
    refetchInterval: HEALTH_PROBE_INTERVAL_MS,
  });
  // The to-dos failing or recovering says the server may have gone or come back: probe now
  // rather than show the old answer until the next 30 s tick.
  const todosFailed = todos.isError;
  const { refetch: probeAgain } = health;
  const seenFailed = useRef<boolean | null>(null);
  useEffect(() => {
    if (seenFailed.current !== null && seenFailed.current !== todosFailed)
      void probeAgain({ cancelRefetch: false });
    seenFailed.current = todosFailed;
  }, [todosFailed, probeAgain]);
  const state = health.isPending ? 'checking' : health.data === true ? 'online' : 'unreachable';
  const generatedAt = todos.data?.generatedAt;
  return (
    <p className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground" data-health={state}>
      {state === 'checking' ? (
        <LoaderCircle className="size-3.5 animate-spin" aria-hidden="true" />
      ) : state === 'online' ? (
        <CircleCheck className="size-3.5 text-emerald-600" aria-hidden="true" />
      ) : (
        <CircleX className="size-3.5 text-destructive" aria-hidden="true" />
      )}
      <span>Strapi 进程 {state === 'checking' ? '检查中' : state === 'online' ? '在线' : '不可达'}</span>
      <span aria-hidden="true">·</span>
      <span>此状态仅表示进程存活；依赖就绪请查看“配置域 → 依赖就绪状态”。</span>
      {generatedAt ? <span>统计时间：{formatDateTime(generatedAt)}</span> : null}
    </p>
  );
}

export function HomeDashboard() {
  const todos = useDashboardTodos();
  return (
    <section aria-label="首页内容区域" className="flex flex-col gap-5 p-6">
      <PageHeader
        title="运营待办"
        description="后端按当前管理员权限返回可见待办，点击卡片进入对应工作台。"
        actions={
          <Button
            variant="outline"
            size="icon"
            aria-label="刷新运营待办"
            isDisabled={todos.isFetching}
            onPress={() => void todos.refetch()}
          >
            <RefreshCw className={cn(todos.isFetching && 'animate-spin')} aria-hidden="true" />
          </Button>
        }
      />
      <TodoCards />
      <StatusLine />
    </section>
  );
}
