// All orders: search over every status, export, and the row actions of the action model.
import { useEffect } from 'react';
import { useMutation, useQuery } from '@tanstack/react-query';
import { ClipboardCheck, Download, Wrench } from 'lucide-react';
import { Navigate, useLocation, useNavigate } from 'react-router';
import { Button } from '@/components/ui/button';
import { DateTimeRangePicker } from '@/components/ui/date-picker';
import { DropdownMenu } from '@/components/ui/dropdown-menu';
import { FormField } from '@/components/ui/form-field';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionarySelect } from '@/dictionaries/DictionarySelect';
import { exportFileName, saveExportFile, useClampPage, useListPage } from '@/lib/list-page';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { dispatchActionTitles, hasOrderAction, resolveOrderActions, toDialogActions } from './dispatch-model';
import type { DispatchActionId } from './dispatch-model';
import { parseDesktopOrderSearchIntent } from './desktop-order-search-intent';
import {
  ORDER_TYPE_OPTIONS,
  addressOrderFilters,
  checkOrdersDraft,
  emptyOrdersDraft,
  normalizeOrdersDraft,
  type OrdersDraft,
} from './order-list-filters';
import { ORDER_STATUSES } from './order-statuses';
import type { OrderListRow } from './OrderListTable';
import {
  ListRefresh,
  OrderListFrame,
  PagedOrderTable,
  TextFilter,
  useDispatchDialog,
  type OpenDispatch,
} from './OrderListFrame';
import { useVisibleOrderViews } from './OrderManagementTabList';
import { orderOperations } from './orders-api';
import type { PagedResult } from '@/lib/list-page';

const ACCEPTANCE_PENDING_PATH = '/order-operations/customer-acceptance/pending';
const KEYWORD_FIELD_ID = 'orders-filter-1';
const ALL_STATUSES = [{ value: 'ALL', label: '全部状态' }];

export function OrdersRowActions({
  row,
  onOpen,
}: {
  row: OrderListRow;
  onOpen: (open: OpenDispatch) => void;
}) {
  const permissions = usePermissions();
  const navigate = useNavigate();
  const codes = resolveOrderActions(row, permissions.has);
  const dialogActions = toDialogActions(codes);
  const label = `处理订单 ${row.orderNo}`;
  return (
    <>
      {hasOrderAction(codes, 'REVIEW_COMPLETION') && (
        <TooltipTrigger>
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label={`审核订单 ${row.orderNo} 的完工申请`}
            onPress={() => void navigate(ACCEPTANCE_PENDING_PATH)}
          >
            <ClipboardCheck aria-hidden />
          </Button>
          <TooltipContent>审核完工申请</TooltipContent>
        </TooltipTrigger>
      )}
      {dialogActions.length > 0 && (
        <DropdownMenu
          aria-label={label}
          items={dialogActions.map((action) => ({ id: action, label: dispatchActionTitles[action] }))}
          onAction={(id) => onOpen({ order: row, action: id as DispatchActionId })}
          trigger={({ ref, toggle, expanded, controls, onKeyDown }) => (
            <TooltipTrigger>
              <Button
                ref={ref}
                variant="outline"
                size="sm"
                aria-label={label}
                aria-haspopup="menu"
                aria-expanded={expanded}
                aria-controls={controls}
                onPress={toggle}
                onKeyDown={onKeyDown}
              >
                <Wrench data-icon="inline-start" />
                处理
              </Button>
              <TooltipContent>派单与履约处理</TooltipContent>
            </TooltipTrigger>
          )}
        />
      )}
    </>
  );
}

export function OrdersPage() {
  const permissions = usePermissions();
  const location = useLocation();
  const navigate = useNavigate();
  const { views } = useVisibleOrderViews();
  const canRead = permissions.has('order.read');
  const ready = permissions.status === 'ready';
  const list = useListPage<OrdersDraft>({
    defaultFilters: emptyOrdersDraft,
    normalize: normalizeOrdersDraft,
    validate: checkOrdersDraft,
  });
  const { draft, setDraft, applied, page, pageSize } = list;
  const orders = useQuery({
    queryKey: ['orders', applied, page, pageSize],
    queryFn: ({ signal }) =>
      orderOperations.ordersList(
        { ...(applied as Record<string, string>), page, pageSize },
        signal,
      ) as Promise<PagedResult<OrderListRow>>,
    enabled: ready && canRead,
  });
  useClampPage(orders.data?.pageCount, page, list.setPage);
  const dialog = useDispatchDialog();

  // Filters carried by the address apply once per address.
  const searchWith = list.searchWith;
  useEffect(() => {
    const fromAddress = addressOrderFilters(location.search);
    if (fromAddress) searchWith({ ...emptyOrdersDraft, ...fromAddress });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new address applies
  }, [location.search]);

  // The desktop's "查找订单" task: focus the search field, then drop the state so it acts once.
  const intent = parseDesktopOrderSearchIntent(location.state);
  const showsPage = ready && canRead;
  useEffect(() => {
    if (!intent || !showsPage) return;
    const field = document.getElementById(KEYWORD_FIELD_ID);
    if (field instanceof HTMLInputElement) {
      field.focus();
      field.select();
    }
    void navigate({ pathname: location.pathname, search: location.search }, { replace: true, state: null });
  }, [intent, showsPage, navigate, location.pathname, location.search]);

  const exporter = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () => orderOperations.ordersExport(applied as Record<string, string>),
    onSuccess: (blob) => {
      saveExportFile(blob, exportFileName('订单管理'));
      messageBus.success('订单 Excel 已导出');
    },
    onError: (error) =>
      messageBus.error(error instanceof Error && error.message ? error.message : '订单导出失败'),
  });

  if (ready && !canRead) {
    const fallback = views[0];
    return fallback ? <Navigate to={fallback.path} replace /> : null;
  }

  return (
    <OrderListFrame
      tab="all"
      dialog={dialog.host}
      title="订单管理"
      description="默认展示全部状态订单；可按订单、老板、打手、商品与时间组合检索并导出。"
      actions={
        <>
          <Button
            variant="outline"
            isDisabled={!permissions.has('order.export') || exporter.isPending}
            onPress={() => exporter.mutate()}
          >
            <Download data-icon="inline-start" />
            导出 Excel
          </Button>
          <ListRefresh label="刷新订单列表" tooltip="刷新" query={orders} />
        </>
      }
      filters={
        <>
          <TextFilter
            id="orders-filter-1"
            label="订单编号 / 标题"
            placeholder="输入订单编号或标题"
            className="w-52"
            value={draft.keyword}
            onChange={(value) => setDraft({ ...draft, keyword: value })}
          />
          <TextFilter
            id="orders-filter-2"
            label="老板编号"
            placeholder="输入 V 开头老板编号"
            value={draft.ownerNo}
            onChange={(value) => setDraft({ ...draft, ownerNo: value })}
          />
          <TextFilter
            id="orders-filter-3"
            label="打手编号"
            placeholder="输入 D 开头打手编号"
            value={draft.serviceProviderNo}
            onChange={(value) => setDraft({ ...draft, serviceProviderNo: value })}
          />
          <TextFilter
            id="orders-filter-4"
            label="游戏 ID"
            placeholder="输入游戏文档 ID"
            value={draft.gameId}
            onChange={(value) => setDraft({ ...draft, gameId: value })}
          />
          <TextFilter
            id="orders-filter-5"
            label="服务类型 ID"
            placeholder="输入服务类型文档 ID"
            value={draft.serviceTypeId}
            onChange={(value) => setDraft({ ...draft, serviceTypeId: value })}
          />
          <FormField id="orders-filter-6" label="订单类型">
            <TreeSelect
              id="orders-filter-6"
              aria-label="订单类型"
              className="w-36"
              options={ORDER_TYPE_OPTIONS}
              value={draft.orderType}
              onValueChange={(value) => setDraft({ ...draft, orderType: value ?? 'ALL' })}
            />
          </FormField>
          <FormField id="orders-filter-7" label="订单状态">
            <DictionarySelect
              id="orders-filter-7"
              code="ORDER_STATUS"
              aria-label="订单状态"
              className="w-44"
              searchable
              prependOptions={ALL_STATUSES}
              values={ORDER_STATUSES}
              value={draft.status}
              onValueChange={(value) => setDraft({ ...draft, status: value ?? 'ALL' })}
            />
          </FormField>
          <FormField id="orders-filter-8" label="创建时间范围">
            <DateTimeRangePicker
              id="orders-filter-8"
              aria-label="创建时间范围"
              className="w-80"
              startLabel="创建开始"
              endLabel="创建结束"
              invalid={checkOrdersDraft(draft) !== null}
              value={{ start: draft.from, end: draft.to }}
              onChange={(range) => setDraft({ ...draft, from: range.start, to: range.end })}
            />
          </FormField>
          <ListSearchActions
            isFetching={orders.isFetching}
            onSearch={() => list.search(() => void orders.refetch())}
            onReset={() => list.reset(() => void orders.refetch())}
          />
        </>
      }
    >
      <PagedOrderTable
        query={orders}
        footerId="orders"
        noun="个订单"
        paging={list}
        emptyText="当前筛选条件下暂无订单"
        renderActions={(row) => <OrdersRowActions row={row} onOpen={dialog.open} />}
      />
    </OrderListFrame>
  );
}
