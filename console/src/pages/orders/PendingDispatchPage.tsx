// The dispatch queue: orders waiting for a provider, the longest waiting first.
import { useQuery } from '@tanstack/react-query';
import { Button } from '@/components/ui/button';
import { DateTimeRangePicker } from '@/components/ui/date-picker';
import { FormField } from '@/components/ui/form-field';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { TreeSelect } from '@/components/ui/tree-select';
import { TIME_RANGE_END_BEFORE_START, useClampPage, useListPage } from '@/lib/list-page';
import { usePermissions } from '@/permissions/permission-store';
import { isEndBeforeStart } from './dispatch-model';
import { emptyPendingDraft, normalizePendingDraft, type PendingDraft } from './order-list-filters';
import {
  ListRefresh,
  OrderListFrame,
  PagedOrderTable,
  TextFilter,
  useDispatchDialog,
} from './OrderListFrame';
import { orderOperations } from './orders-api';
import type { OrderListRow } from './OrderListTable';
import type { PagedResult } from '@/lib/list-page';

const DESIGNATED_OPTIONS = [
  { value: 'ALL', label: '全部订单' },
  { value: 'ONLY', label: '仅老板指定' },
];

export function PendingDispatchPage() {
  const permissions = usePermissions();
  const list = useListPage<PendingDraft>({
    defaultFilters: emptyPendingDraft,
    normalize: normalizePendingDraft,
  });
  const { draft, setDraft, applied, page, pageSize } = list;
  const pending = useQuery({
    queryKey: ['dispatch', 'pending', applied, page, pageSize],
    queryFn: ({ signal }) =>
      orderOperations.dispatchPending(
        { ...(applied as Record<string, string>), page, pageSize },
        signal,
      ) as Promise<PagedResult<OrderListRow>>,
  });
  useClampPage(pending.data?.pageCount, page, list.setPage);
  const dialog = useDispatchDialog();
  const rangeInvalid = isEndBeforeStart(draft.from, draft.to);
  const canAssign = permissions.hasAll(['assignment.manage', 'order.read']);

  return (
    <OrderListFrame
      tab="pending"
      dialog={dialog.host}
      title="待派单"
      description="处理待派单订单，写操作始终使用最新订单版本和幂等命令。"
      actions={<ListRefresh label="刷新待派单" tooltip="刷新当前队列" query={pending} />}
      filters={
        <>
          <FormField id="pending-designated" label="指定打手">
            <TreeSelect
              id="pending-designated"
              aria-label="指定打手"
              className="w-36"
              options={DESIGNATED_OPTIONS}
              value={draft.designatedOnly}
              onValueChange={(value) =>
                setDraft({ ...draft, designatedOnly: value === 'ONLY' ? 'ONLY' : 'ALL' })
              }
            />
          </FormField>
          <TextFilter
            id="pending-game"
            label="游戏 ID"
            placeholder="输入游戏文档 ID"
            value={draft.gameId}
            onChange={(value) => setDraft({ ...draft, gameId: value })}
          />
          <TextFilter
            id="pending-type"
            label="服务类型 ID"
            placeholder="输入服务类型文档 ID"
            value={draft.serviceTypeId}
            onChange={(value) => setDraft({ ...draft, serviceTypeId: value })}
          />
          <FormField id="pending-created" label="创建时间">
            <DateTimeRangePicker
              id="pending-created"
              aria-label="创建时间"
              className="w-80"
              startLabel="创建开始时间"
              endLabel="创建结束时间"
              invalid={rangeInvalid}
              value={{ start: draft.from, end: draft.to }}
              onChange={(range) => setDraft({ ...draft, from: range.start, to: range.end })}
            />
          </FormField>
          <ListSearchActions
            isFetching={pending.isFetching || rangeInvalid}
            onSearch={() => list.search(() => void pending.refetch())}
            onReset={() => list.reset(() => void pending.refetch())}
          />
          {rangeInvalid && (
            <p role="alert" className="self-center text-sm text-destructive">
              {TIME_RANGE_END_BEFORE_START}
            </p>
          )}
        </>
      }
    >
      <PagedOrderTable
        query={pending}
        footerId="pending-dispatch"
        noun="个订单"
        paging={list}
        emptyText="当前没有待派单订单"
        renderActions={(row) =>
          canAssign && row.status === 'PENDING_ASSIGNMENT' ? (
            <Button size="sm" onPress={() => dialog.open({ order: row, action: 'assign' })}>
              处理
            </Button>
          ) : null
        }
      />
    </OrderListFrame>
  );
}
