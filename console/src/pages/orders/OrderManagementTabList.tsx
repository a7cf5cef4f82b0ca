// The tab strip over the order views; selecting a tab goes to its page.
import type { Key, ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { Tabs, TabsList, TabsTrigger } from '@/components/ui/tabs';
import { usePermissions } from '@/permissions/permission-store';
import { routeTable } from '@/router/route-table';
import { visibleOrderViews, type OrderViewKey } from './order-views';

export const runningRoutePaths: ReadonlySet<string> = new Set(
  routeTable.flatMap((route) => (route.component ? [route.path] : [])),
);

export function useVisibleOrderViews(runningPaths: ReadonlySet<string> = runningRoutePaths) {
  const permissions = usePermissions();
  return {
    ready: permissions.status === 'ready',
    views: visibleOrderViews(permissions.hasAny, runningPaths),
  };
}

export interface OrderManagementTabListProps {
  activeKey: OrderViewKey;
  children: ReactNode;
  /** The pages that run in this build; the running route table unless a test says otherwise. */
  runningPaths?: ReadonlySet<string>;
}

export function OrderManagementTabList({ activeKey, children, runningPaths }: OrderManagementTabListProps) {
  const navigate = useNavigate();
  const { ready, views } = useVisibleOrderViews(runningPaths);
  if (!ready || views.length === 0) return null;
  const select = (key: Key) => {
    const view = views.find((entry) => entry.key === key);
    if (view && view.key !== activeKey) void navigate(view.path);
  };
  return (
    <Tabs selectedKey={activeKey} onSelectionChange={select} className="min-h-0 flex-1">
      <TabsList aria-label="订单视图" variant="line">
        {views.map((view) => (
          <TabsTrigger key={view.key} id={view.key} className="px-3">
            {view.label}
          </TabsTrigger>
        ))}
      </TabsList>
      <div className="flex min-h-0 flex-1 flex-col gap-4">{children}</div>
    </Tabs>
  );
}
