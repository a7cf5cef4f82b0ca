// The anomaly monitor: running orders without progress, close to or past their deadline.
import { useQuery } from '@tanstack/react-query';
import { Button } from '@/components/ui/button';
import { FormField } from '@/components/ui/form-field';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { DictionaryBadge } from '@/dictionaries/DictionaryBadge';
import { DictionarySelect } from '@/dictionaries/DictionarySelect';
import { useClampPage, useListPage } from '@/lib/list-page';
import { usePermissions } from '@/permissions/permission-store';
import {
  MONITOR_RISK_TYPES,
  anomalyAction,
  emptyMonitorDraft,
  type MonitorDraft,
} from './order-list-filters';
import type { OrderListRow } from './OrderListTable';
import {
  ListRefresh,
  OrderListFrame,
  PagedOrderTable,
  TextFilter,
  useDispatchDialog,
} from './OrderListFrame';
import { orderOperations } from './orders-api';
import type { PagedResult } from '@/lib/list-page';

const ALL_ANOMALIES = [{ value: 'ALL', label: '全部异常' }];

function AnomalyDetails({ row }: { row: OrderListRow }) {
  const reason = typeof row.anomalyReason === 'string' ? row.anomalyReason.trim() : '';
  return (
    <span className="flex max-w-56 flex-col gap-1">
      {row.anomalyType && (
        <DictionaryBadge
          code="MONITOR_RISK_TYPE"
          value={row.anomalyType}
          variant={row.anomalyType === 'OVERDUE' ? 'destructive' : 'outline'}
        />
      )}
      <span className="line-clamp-2 text-xs text-muted-foreground">{reason || '后端未返回异常原因'}</span>
    </span>
  );
}

export function OrderAnomaliesPage() {
  const permissions = usePermissions();
  const list = useListPage<MonitorDraft>({ defaultFilters: emptyMonitorDraft });
  const { draft, setDraft, applied, page, pageSize } = list;
  const monitor = useQuery({
    queryKey: ['monitor-orders', applied, page, pageSize],
    queryFn: ({ signal }) =>
      orderOperations.dispatchMonitor(
        { ...(applied as Record<string, string>), page, pageSize },
        signal,
      ) as Promise<PagedResult<OrderListRow>>,
  });
  useClampPage(monitor.data?.pageCount, page, list.setPage);
  const dialog = useDispatchDialog();

  return (
    <OrderListFrame
      tab="anomalies"
      dialog={dialog.host}
      title="异常监控"
      description="集中处理长时间无进度、临近截止和逾期订单。"
      actions={<ListRefresh label="刷新异常监控" tooltip="刷新当前队列" query={monitor} />}
      filters={
        <>
          <FormField id="monitor-type" label="异常类型">
            <DictionarySelect
              id="monitor-type"
              code="MONITOR_RISK_TYPE"
              aria-label="异常类型"
              className="w-40"
              prependOptions={ALL_ANOMALIES}
              values={MONITOR_RISK_TYPES}
              value={draft.anomaly}
              onValueChange={(value) => setDraft({ ...draft, anomaly: value ?? 'ALL' })}
            />
          </FormField>
          <TextFilter
            id="monitor-provider"
            label="打手编号"
            placeholder="输入 D 开头打手编号"
            value={draft.serviceProviderNo}
            onChange={(value) => setDraft({ ...draft, serviceProviderNo: value })}
          />
          <TextFilter
            id="monitor-game"
            label="游戏 ID"
            placeholder="输入游戏文档 ID"
            value={draft.gameId}
            onChange={(value) => setDraft({ ...draft, gameId: value })}
          />
          <ListSearchActions
            isFetching={monitor.isFetching}
            onSearch={() => list.search(() => void monitor.refetch())}
            onReset={() => list.reset(() => void monitor.refetch())}
          />
        </>
      }
    >
      <PagedOrderTable
        query={monitor}
        footerId="order-anomalies"
        noun="个订单"
        paging={list}
        emptyText="当前没有进度异常订单"
        renderStatusDetails={(row) => <AnomalyDetails row={row} />}
        renderActions={(row) => {
          const action = anomalyAction(row.status, permissions.has);
          return action ? (
            <Button size="sm" variant="outline" onPress={() => dialog.open({ order: row, action })}>
              处理
            </Button>
          ) : null;
        }}
      />
    </OrderListFrame>
  );
}
