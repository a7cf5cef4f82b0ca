// The arbitration queue: orders whose owner disputed the acceptance, in the shared order table.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Button } from '@/components/ui/button';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { useClampPage, useListPage, type PagedResult } from '@/lib/list-page';
import { usePermissions } from '@/permissions/permission-store';
import { AcceptanceArbitrationDialog, ARBITRATION_ORDERS_KEY } from './AcceptanceDialogs';
import { arbitrationListQuery, emptyArbitrationDraft, type ArbitrationDraft } from './acceptance-model';
import { ListRefresh, PagedOrderTable, TextFilter } from './OrderListFrame';
import type { OrderListRow } from './OrderListTable';
import { orderOperations } from './orders-api';

export function AcceptanceArbitrationPage() {
  const permissions = usePermissions();
  const canRead = permissions.has('order.read');
  const list = useListPage<ArbitrationDraft>({ defaultFilters: emptyArbitrationDraft });
  const { draft, setDraft, applied, page, pageSize } = list;
  const orders = useQuery({
    queryKey: [ARBITRATION_ORDERS_KEY, applied, page, pageSize],
    queryFn: ({ signal }) =>
      orderOperations.ordersList(arbitrationListQuery(applied, page, pageSize), signal) as Promise<
        PagedResult<OrderListRow>
      >,
    enabled: canRead,
  });
  useClampPage(orders.data?.pageCount, page, list.setPage);
  const [openId, setOpenId] = useState<string | null>(null);

  return (
    <section aria-label="验收仲裁" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="验收仲裁"
        description="读取订单与交付凭证后裁定返工或完成；职责隔离由后端强制校验。"
        actions={<ListRefresh label="刷新验收仲裁" tooltip="刷新当前队列" query={orders} />}
      />
      <form
        className="flex flex-wrap items-end gap-2"
        onSubmit={(event) => event.preventDefault()}
        aria-label="筛选条件"
      >
        <TextFilter
          id="arbitration-keyword"
          label="订单编号 / 标题"
          placeholder="输入订单编号或标题"
          value={draft.keyword}
          onChange={(value) => setDraft({ ...draft, keyword: value })}
        />
        <TextFilter
          id="arbitration-provider"
          label="打手编号"
          placeholder="输入 D 开头打手编号"
          value={draft.serviceProviderNo}
          onChange={(value) => setDraft({ ...draft, serviceProviderNo: value })}
        />
        <TextFilter
          id="arbitration-game"
          label="游戏 ID"
          placeholder="输入游戏文档 ID"
          value={draft.gameId}
          onChange={(value) => setDraft({ ...draft, gameId: value })}
        />
        <ListSearchActions
          isFetching={orders.isFetching}
          onSearch={() => list.search(() => void orders.refetch())}
          onReset={() => list.reset(() => void orders.refetch())}
        />
      </form>
      <PagedOrderTable
        query={orders}
        footerId="acceptance-arbitration"
        noun="个仲裁订单"
        paging={list}
        emptyText="当前没有需要客服仲裁的订单"
        renderActions={(row) => (
          <Button size="sm" onPress={() => setOpenId(row.documentId)}>
            核验并裁定
          </Button>
        )}
      />
      {openId && (
        <AcceptanceArbitrationDialog
          key={openId}
          orderId={openId}
          canAccessFiles={permissions.has('order.sensitive.read')}
          onOpenChange={(isOpen) => !isOpen && setOpenId(null)}
          onQueueRefresh={() => void orders.refetch()}
        />
      )}
    </section>
  );
}
