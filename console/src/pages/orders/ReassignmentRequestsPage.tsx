// The reassignment workbench: owner reassignment requests, designated-provider change requests
// and collaboration requests, each tab with its own filters over one shared page and page size.
import { useState, type Key, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { CopyButton } from '@/components/ui/copy-button';
import { DataTable } from '@/components/ui/data-table';
import { DateTimeRangePicker } from '@/components/ui/date-picker';
import { FormField } from '@/components/ui/form-field';
import { ListQueryState, ListSearchActions } from '@/components/ui/list-page-parts';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { PageHeader } from '@/components/ui/page-header';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '@/components/ui/tabs';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionaryBadge } from '@/dictionaries/DictionaryBadge';
import { DictionarySelect } from '@/dictionaries/DictionarySelect';
import { useServerNow } from '@/hooks/use-server-now';
import { formatDateTime } from '@/lib/format';
import {
  DEFAULT_PAGE_SIZE,
  isPageSize,
  TIME_RANGE_END_BEFORE_START,
  type FilterRecord,
  type PagedResult,
} from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import { DispatchDialogHost, OwnerReassignmentDecisionDialog } from './DispatchDialogs';
import { ListRefresh, TextFilter } from './OrderListFrame';
import { OrderManagementTabList } from './OrderManagementTabList';
import { findOrderByNumber, orderOperations } from './orders-api';
import type { ProviderSummary } from './order-types';
import {
  ChangeRequestCreateDialog,
  ChangeRequestForceDialog,
  CollaborationRequestReviewDialog,
  orderByNumberKey,
} from './ReassignmentDialogs';
import {
  canDispatchChangeRequest,
  canExecuteOwnerRequest,
  canReviewOwnerRequest,
  changeStatusBadge,
  collaborationStatusVariant,
  COLLABORATION_STATUS_LABELS,
  COLLABORATION_TYPE_LABELS,
  defaultChangeDraft,
  defaultCollaborationDraft,
  defaultOwnerDraft,
  label,
  normalizeRequestDraft,
  ownerResult,
  ownerStatusVariant,
  providerName,
  rangeInvalid,
  REQUEST_TABS,
  requestListQuery,
  resolveRequestTab,
  sharesSummary,
  type RequestTab,
} from './reassignment-model';
import type {
  CollaborationRequest,
  OwnerReassignmentRequestRow,
  ServiceProviderChangeRequestRow,
} from './reassignment-types';
import { StartDirectConversationButton } from './StartDirectConversationButton';

type OpenDialog =
  | { kind: 'create' }
  | { kind: 'owner-decision'; request: OwnerReassignmentRequestRow }
  | { kind: 'owner-execute'; request: OwnerReassignmentRequestRow }
  | { kind: 'change-detail'; id: string }
  | { kind: 'change-execute'; request: ServiceProviderChangeRequestRow }
  | { kind: 'collaboration'; id: string };

const drafts = {
  owner: defaultOwnerDraft,
  change: defaultChangeDraft,
  collaboration: defaultCollaborationDraft,
};
type Drafts = { [K in RequestTab]: FilterRecord & (typeof drafts)[K] };

const queryKeys: Record<RequestTab, string> = {
  owner: 'owner-reassignment-requests',
  change: 'service-provider-change-requests',
  collaboration: 'service-provider-collaboration-requests',
};

const texts: Record<
  RequestTab,
  { table: string; reading: string; failure: string; empty: string; width: string }
> = {
  owner: {
    table: '老板改派请求列表',
    reading: '正在读取老板改派请求…',
    failure: '老板改派请求读取失败',
    empty: '当前条件下暂无老板改派请求',
    width: 'min-w-[1280px]',
  },
  change: {
    table: '指定打手更换申请列表',
    reading: '正在读取指定打手更换申请…',
    failure: '指定打手更换申请读取失败',
    empty: '当前条件下暂无指定打手更换申请',
    width: 'min-w-[1240px]',
  },
  collaboration: {
    table: '协作打手申请列表',
    reading: '正在读取协作打手申请…',
    failure: '协作打手申请读取失败',
    empty: '当前条件下暂无协作打手申请',
    width: 'min-w-[1580px]',
  },
};

function Numbered({
  value,
  copyLabel,
  version,
}: {
  value?: string | null;
  copyLabel: string;
  version?: number | null;
}) {
  return (
    <span className="flex flex-col gap-0.5">
      <span className="inline-flex items-center gap-1 font-mono text-xs">
        <span>{value || '—'}</span>
        {value && <CopyButton text={value} label={copyLabel} />}
      </span>
      <span className="text-xs text-muted-foreground">v{version ?? '—'}</span>
    </span>
  );
}

function OrderCell({
  order,
  copyLabel = '订单编号',
  fallbackTitle = '—',
}: {
  order?: { orderNo?: string; title?: string } | null;
  copyLabel?: string;
  fallbackTitle?: string;
}) {
  return (
    <span className="flex min-w-0 flex-col gap-0.5">
      <span className="inline-flex items-center gap-1 font-mono text-xs">
        <span>{order?.orderNo || '—'}</span>
        {order?.orderNo && <CopyButton text={order.orderNo} label={copyLabel} />}
      </span>
      <span className="truncate text-sm">{order?.title || fallbackTitle}</span>
    </span>
  );
}

function Shortcut({ provider }: { provider: ProviderSummary | null | undefined }) {
  if (!provider?.serviceProviderNo) return null;
  return (
    <StartDirectConversationButton
      targetBusinessId={provider.serviceProviderNo}
      targetType="SERVICE_PROVIDER"
      targetDisplayName={provider.displayName}
    />
  );
}

// Both request tables show when a request was made and when it lapses.
function requestTimesColumn<
  T extends { requestedAt?: string | null; expiresAt?: string | null },
>(): ColumnDef<T> {
  return {
    id: 'times',
    header: '时间',
    meta: {
      headerClassName: 'w-[170px]',
      cellClassName: 'text-xs text-muted-foreground whitespace-nowrap',
    },
    cell: ({ row }) => (
      <span className="flex flex-col">
        <span>申请 {formatDateTime(row.original.requestedAt)}</span>
        <span>失效 {formatDateTime(row.original.expiresAt)}</span>
      </span>
    ),
  };
}

const ALL_STATUSES = [{ value: 'ALL', label: '全部状态' }] as const;
const twoLines = 'line-clamp-2 text-sm';
const muted = 'text-xs text-muted-foreground';

export function ReassignmentRequestsPage() {
  const permissions = usePermissions();
  const now = useServerNow();
  const [wanted, setWanted] = useState<RequestTab>('owner');
  const tab = resolveRequestTab(wanted, permissions.has);
  const [draft, setDraft] = useState<Drafts>(drafts);
  const [applied, setApplied] = useState<Record<RequestTab, FilterRecord>>({
    owner: normalizeRequestDraft(defaultOwnerDraft),
    change: normalizeRequestDraft(defaultChangeDraft),
    collaboration: normalizeRequestDraft(defaultCollaborationDraft),
  });
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(DEFAULT_PAGE_SIZE);
  const [dialog, setDialog] = useState<OpenDialog | null>(null);
  const close = (open: boolean) => {
    if (!open) setDialog(null);
  };

  const tabAllowed = permissions.has(REQUEST_TABS.find((t) => t.key === tab)!.permission);
  const orderNo = typeof applied[tab].orderNo === 'string' ? applied[tab].orderNo : '';
  const resolution = useQuery({
    queryKey: orderByNumberKey(orderNo),
    queryFn: ({ signal }) => findOrderByNumber(orderNo, signal),
    enabled: orderNo !== '' && tabAllowed,
    retry: false,
  });
  const orderId = orderNo === '' ? undefined : resolution.data?.documentId;
  const listReady = tabAllowed && (orderNo === '' || orderId !== undefined);
  const listKey = [queryKeys[tab], applied[tab], orderId ?? null, page, pageSize] as const;
  const sent = requestListQuery(applied[tab], orderId, page, pageSize);
  const active = useQuery<PagedResult<unknown>>({
    queryKey: listKey,
    queryFn: ({ signal }) =>
      tab === 'owner'
        ? orderOperations.dispatchOwnerReassignmentRequests(sent, signal)
        : tab === 'change'
          ? orderOperations.dispatchServiceProviderChangeRequests(sent, signal)
          : orderOperations.dispatchCollaborationRequests(sent, signal),
    enabled: listReady,
  });
  // The key names the tab, so the items are of the active tab's kind.
  const items = active.data?.items ?? [];

  // The resolution is waited for and failed first; a retry repeats what failed.
  const resolving = orderNo !== '' && resolution.isPending;
  const failed =
    orderNo !== '' && resolution.isError ? resolution.error : active.isError ? active.error : null;
  const retry = () => void (orderNo !== '' && resolution.isError ? resolution.refetch() : active.refetch());

  const current = draft[tab];
  const invalidRange = tab !== 'owner' && rangeInvalid(current as { from?: string; to?: string });
  const setCurrent = (next: FilterRecord) => setDraft({ ...draft, [tab]: next } as Drafts);
  const search = () => {
    const next = normalizeRequestDraft(current);
    if (page === 1 && JSON.stringify(next) === JSON.stringify(applied[tab])) {
      if (orderNo !== '' && resolution.isError) void resolution.refetch();
      else void active.refetch();
    }
    setApplied({ ...applied, [tab]: next });
    setPage(1);
  };
  const reset = () => {
    setDraft({ ...draft, [tab]: drafts[tab] } as Drafts);
    setApplied({ ...applied, [tab]: normalizeRequestDraft(drafts[tab]) });
    setPage(1);
  };
  const selectTab = (key: Key) => {
    setWanted(String(key) as RequestTab);
    setPage(1);
  };

  const has = permissions.has;
  const ownerColumns: ColumnDef<OwnerReassignmentRequestRow>[] = [
    {
      id: 'request',
      header: '请求',
      meta: { headerClassName: 'w-[160px]' },
      cell: ({ row }) => (
        <Numbered value={row.original.requestNo} copyLabel="请求编号" version={row.original.version} />
      ),
    },
    {
      id: 'order',
      header: '关联订单',
      meta: { headerClassName: 'w-[170px] min-w-[170px]' },
      cell: ({ row }) => <OrderCell order={row.original.order} />,
    },
    {
      id: 'providers',
      header: '打手变更',
      meta: { headerClassName: 'w-[170px] min-w-[170px]' },
      cell: ({ row }) => {
        const r = row.original;
        return (
          <span className="flex flex-col gap-0.5 text-sm">
            <span>
              {providerName(r.currentServiceProvider)} → {providerName(r.preferredServiceProvider, '未指定')}
            </span>
            <span className={cn(muted, 'inline-flex items-center gap-1')}>
              {r.preferredServiceProvider?.serviceProviderNo ?? '由客服选择'}
              <Shortcut provider={r.currentServiceProvider} />
              <Shortcut provider={r.preferredServiceProvider} />
            </span>
          </span>
        );
      },
    },
    {
      id: 'reason',
      header: '申请原因',
      meta: { headerClassName: 'w-[200px] min-w-[200px]' },
      cell: ({ row }) => <span className={twoLines}>{row.original.reason || '—'}</span>,
    },
    {
      id: 'result',
      header: '处理结果',
      meta: { headerClassName: 'w-[220px] min-w-[220px]' },
      cell: ({ row }) => {
        const result = ownerResult(row.original);
        return (
          <span className="flex flex-col gap-0.5">
            <span className={twoLines}>{result.text}</span>
            {result.by && <span className={muted}>处理人：{result.by}</span>}
            {result.when && (
              <span className={muted}>
                {result.when.label} {formatDateTime(result.when.at)}
              </span>
            )}
          </span>
        );
      },
    },
    {
      id: 'status',
      header: '状态',
      meta: { headerClassName: 'w-[100px]' },
      cell: ({ row }) => (
        <DictionaryBadge
          code="OWNER_REASSIGNMENT_STATUS"
          value={row.original.status}
          variant={ownerStatusVariant(row.original.status)}
        />
      ),
    },
    {
      id: 'requestedAt',
      header: '申请时间',
      meta: {
        headerClassName: 'w-[150px]',
        cellClassName: 'text-xs text-muted-foreground whitespace-nowrap',
      },
      cell: ({ row }) => formatDateTime(row.original.requestedAt),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[110px]' },
      cell: ({ row }) => (
        <span className="flex gap-1">
          {canReviewOwnerRequest(row.original, has) && (
            <Button size="sm" onPress={() => setDialog({ kind: 'owner-decision', request: row.original })}>
              审核
            </Button>
          )}
          {canExecuteOwnerRequest(row.original, has) && (
            <Button size="sm" onPress={() => setDialog({ kind: 'owner-execute', request: row.original })}>
              执行
            </Button>
          )}
        </span>
      ),
    },
  ];

  const changeColumns: ColumnDef<ServiceProviderChangeRequestRow>[] = [
    {
      id: 'request',
      header: '申请',
      meta: { headerClassName: 'w-[160px]' },
      cell: ({ row }) => (
        <Numbered value={row.original.requestNo} copyLabel="申请编号" version={row.original.version} />
      ),
    },
    {
      id: 'order',
      header: '关联订单',
      meta: { headerClassName: 'w-[190px] min-w-[190px]' },
      cell: ({ row }) => <OrderCell order={row.original.order} />,
    },
    {
      id: 'providers',
      header: '指定打手变更',
      meta: { headerClassName: 'w-[220px] min-w-[220px]' },
      cell: ({ row }) => {
        const r = row.original;
        return (
          <span className="flex flex-col gap-0.5 text-sm">
            <span>
              {providerName(r.originalDesignatedServiceProvider)} → {providerName(r.proposedServiceProvider)}
            </span>
            <span className={cn(muted, 'inline-flex items-center gap-1')}>
              {r.originalDesignatedServiceProvider?.serviceProviderNo ?? '—'} →{' '}
              {r.proposedServiceProvider?.serviceProviderNo ?? '—'}
              <Shortcut provider={r.originalDesignatedServiceProvider} />
              <Shortcut provider={r.proposedServiceProvider} />
            </span>
          </span>
        );
      },
    },
    {
      id: 'reason',
      header: '申请与处理原因',
      meta: { headerClassName: 'w-[230px] min-w-[230px]' },
      cell: ({ row }) => (
        <span className="flex flex-col gap-0.5">
          <span className={twoLines}>{row.original.reason || '—'}</span>
          <span className={muted}>处理：{row.original.responseNote || row.original.forcedReason || '—'}</span>
        </span>
      ),
    },
    {
      id: 'status',
      header: '状态',
      meta: { headerClassName: 'w-[120px]' },
      cell: ({ row }) => {
        const badge = changeStatusBadge(row.original, now);
        return badge.expired ? (
          <Badge variant="destructive">批准已失效</Badge>
        ) : (
          <DictionaryBadge
            code="SERVICE_PROVIDER_CHANGE_STATUS"
            value={row.original.status}
            variant={badge.variant}
          />
        );
      },
    },
    requestTimesColumn(),
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[180px]' },
      cell: ({ row }) => (
        <span className="flex gap-1">
          <Button
            size="sm"
            variant="outline"
            onPress={() => setDialog({ kind: 'change-detail', id: row.original.documentId })}
          >
            详情
          </Button>
          {canDispatchChangeRequest(row.original, has, now) && (
            <Button size="sm" onPress={() => setDialog({ kind: 'change-execute', request: row.original })}>
              执行派单
            </Button>
          )}
        </span>
      ),
    },
  ];

  const collaborationColumns: ColumnDef<CollaborationRequest>[] = [
    {
      id: 'request',
      header: '申请',
      meta: { headerClassName: 'w-[160px]' },
      cell: ({ row }) => (
        <Numbered value={row.original.requestNo} copyLabel="申请编号" version={row.original.version} />
      ),
    },
    {
      id: 'order',
      header: '关联订单',
      meta: { headerClassName: 'w-[180px] min-w-[180px]' },
      cell: ({ row }) => (
        <OrderCell
          order={row.original.order}
          copyLabel="订单号"
          fallbackTitle={row.original.order?.status ?? '—'}
        />
      ),
    },
    {
      id: 'type',
      header: '申请类型 / 目标打手',
      meta: { headerClassName: 'w-[210px] min-w-[210px]' },
      cell: ({ row }) => {
        const target = row.original.targetServiceProvider;
        return (
          <span className="flex flex-col gap-0.5">
            <span className="text-sm">{label(COLLABORATION_TYPE_LABELS, row.original.requestType)}</span>
            <span className={cn(muted, 'inline-flex items-center gap-1')}>
              {target?.displayName || target?.serviceProviderNo || '—'} · {target?.serviceProviderNo || '—'}
              <Shortcut provider={target} />
            </span>
          </span>
        );
      },
    },
    {
      id: 'requester',
      header: '申请人',
      meta: { headerClassName: 'w-[170px] min-w-[170px]' },
      cell: ({ row }) => {
        const requester = row.original.requesterServiceProvider;
        return (
          <span className="flex flex-col gap-0.5">
            <span className="text-sm">{requester?.displayName || '—'}</span>
            <span className={cn(muted, 'inline-flex items-center gap-1')}>
              {requester?.serviceProviderNo || '—'}
              <Shortcut provider={requester} />
            </span>
          </span>
        );
      },
    },
    {
      id: 'reason',
      header: '申请原因',
      meta: { headerClassName: 'w-[220px] min-w-[220px]' },
      cell: ({ row }) => <span className={twoLines}>{row.original.reason || '—'}</span>,
    },
    {
      id: 'shares',
      header: '申请后比例',
      meta: { headerClassName: 'w-[180px] min-w-[180px]' },
      cell: ({ row }) => (
        <span className="flex flex-col text-xs">
          {sharesSummary(row.original).map((line) => (
            <span key={line}>{line}</span>
          ))}
        </span>
      ),
    },
    {
      id: 'status',
      header: '状态',
      meta: { headerClassName: 'w-[130px]' },
      cell: ({ row }) => (
        <Badge variant={collaborationStatusVariant(row.original.status)}>
          {label(COLLABORATION_STATUS_LABELS, row.original.status)}
        </Badge>
      ),
    },
    requestTimesColumn(),
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[170px]' },
      cell: ({ row }) => (
        <span className="flex gap-1">
          <Button
            size="sm"
            variant="outline"
            onPress={() => setDialog({ kind: 'collaboration', id: row.original.documentId })}
          >
            详情
          </Button>
          {row.original.status === 'PENDING_ADMIN_REVIEW' && has('assignment.manage') && (
            <Button
              size="sm"
              onPress={() => setDialog({ kind: 'collaboration', id: row.original.documentId })}
            >
              审核
            </Button>
          )}
        </span>
      ),
    },
  ];

  const table = (() => {
    const common = {
      emptyText: texts[tab].empty,
      className: cn(active.isFetching && 'opacity-80'),
      tableClassName: texts[tab].width,
    };
    if (tab === 'owner')
      return (
        <DataTable
          ariaLabel={texts.owner.table}
          columns={ownerColumns}
          data={items as OwnerReassignmentRequestRow[]}
          getRowId={(r) => r.documentId}
          {...common}
        />
      );
    if (tab === 'change')
      return (
        <DataTable
          ariaLabel={texts.change.table}
          columns={changeColumns}
          data={items as ServiceProviderChangeRequestRow[]}
          getRowId={(r) => r.documentId}
          {...common}
        />
      );
    return (
      <DataTable
        ariaLabel={texts.collaboration.table}
        columns={collaborationColumns}
        data={items as CollaborationRequest[]}
        getRowId={(r) => r.documentId}
        {...common}
      />
    );
  })();

  const filters: ReactNode = (
    <>
      <TextFilter
        id={`${tab}-order-no`}
        label="订单编号"
        placeholder="输入完整订单编号"
        value={String(current.orderNo ?? '')}
        onChange={(value) => setCurrent({ ...current, orderNo: value })}
      />
      {tab === 'collaboration' && (
        <FormField id="collaboration-type" label="申请类型">
          <TreeSelect
            id="collaboration-type"
            aria-label="申请类型"
            className="w-36"
            options={[
              { value: 'ALL', label: '全部类型' },
              ...Object.entries(COLLABORATION_TYPE_LABELS).map(([value, text]) => ({ value, label: text })),
            ]}
            value={String(current.requestType ?? 'ALL')}
            onValueChange={(value) => setCurrent({ ...current, requestType: value ?? 'ALL' })}
          />
        </FormField>
      )}
      <FormField id={`${tab}-status`} label={tab === 'owner' ? '请求状态' : '申请状态'}>
        {tab === 'collaboration' ? (
          <TreeSelect
            id={`${tab}-status`}
            aria-label="申请状态"
            className="w-36"
            options={[
              { value: 'ALL', label: '全部状态' },
              ...Object.entries(COLLABORATION_STATUS_LABELS).map(([value, text]) => ({ value, label: text })),
            ]}
            value={String(current.status ?? 'ALL')}
            onValueChange={(value) => setCurrent({ ...current, status: value ?? 'ALL' })}
          />
        ) : (
          <DictionarySelect
            id={`${tab}-status`}
            aria-label={tab === 'owner' ? '请求状态' : '申请状态'}
            className="w-36"
            code={tab === 'owner' ? 'OWNER_REASSIGNMENT_STATUS' : 'SERVICE_PROVIDER_CHANGE_STATUS'}
            prependOptions={ALL_STATUSES}
            value={String(current.status ?? 'ALL')}
            onValueChange={(value: string | null) => setCurrent({ ...current, status: value ?? 'ALL' })}
          />
        )}
      </FormField>
      {tab !== 'owner' && (
        <FormField id={`${tab}-requested`} label="申请时间">
          <DateTimeRangePicker
            id={`${tab}-requested`}
            aria-label="申请时间"
            className="w-80"
            startLabel="申请开始时间"
            endLabel="申请结束时间"
            invalid={invalidRange}
            value={{ start: String(current.from ?? ''), end: String(current.to ?? '') }}
            onChange={(range) => setCurrent({ ...current, from: range.start, to: range.end })}
          />
        </FormField>
      )}
      <ListSearchActions isFetching={active.isFetching || invalidRange} onSearch={search} onReset={reset} />
      {invalidRange && (
        <p role="alert" className="self-center text-sm text-destructive">
          {TIME_RANGE_END_BEFORE_START}
        </p>
      )}
    </>
  );

  const visibleTabs = REQUEST_TABS.filter((t) => has(t.permission));
  const dialogs = (
    <>
      {dialog?.kind === 'create' && <ChangeRequestCreateDialog onOpenChange={close} />}
      {dialog?.kind === 'owner-decision' && (
        <OwnerReassignmentDecisionDialog requestItem={dialog.request} onOpenChange={close} />
      )}
      {dialog?.kind === 'owner-execute' && (
        <DispatchDialogHost
          defaultAction="reassign"
          ownerReassignmentRequest={dialog.request}
          onOpenChange={close}
        />
      )}
      {dialog?.kind === 'change-detail' && (
        <ChangeRequestForceDialog requestId={dialog.id} onOpenChange={close} />
      )}
      {dialog?.kind === 'change-execute' && (
        <DispatchDialogHost
          defaultAction="assign"
          serviceProviderChangeRequest={dialog.request}
          onOpenChange={close}
        />
      )}
      {dialog?.kind === 'collaboration' && (
        <CollaborationRequestReviewDialog
          requestId={dialog.id}
          onOpenChange={close}
          onDecided={() => void active.refetch()}
        />
      )}
    </>
  );

  return (
    <section aria-label="改派与打手协作申请" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title="改派与打手协作申请"
        description="统一处理老板改派、指定打手更换及协作打手申请；协作申请仅在受邀人同意后进入后台审核。"
        actions={
          <>
            {has('assignment.manage') && (
              <Button onPress={() => setDialog({ kind: 'create' })}>发起指定更换</Button>
            )}
            <ListRefresh label="刷新改派请求" tooltip="刷新当前队列" query={active} />
          </>
        }
      />
      <OrderManagementTabList activeKey="reassignment-requests">
        {/* Inside the view's panel: the order views' strip would otherwise take these tabs as its own. */}
        <TabsContent id="reassignment-requests" className="flex min-h-0 flex-col gap-4">
          <Tabs selectedKey={tab} onSelectionChange={selectTab}>
            <TabsList aria-label="改派请求类型">
              {visibleTabs.map((t) => (
                <TabsTrigger key={t.key} id={t.key} className="px-3">
                  {t.label}
                </TabsTrigger>
              ))}
            </TabsList>
          </Tabs>
          <form
            className="flex flex-wrap items-end gap-2"
            onSubmit={(event) => event.preventDefault()}
            aria-label="筛选条件"
          >
            {filters}
          </form>
          <div className="flex min-h-0 flex-col rounded-lg border">
            <ListQueryState
              isPending={resolving || (listReady && active.isPending)}
              error={failed ? { message: failed.message } : null}
              readingText={texts[tab].reading}
              failureText={texts[tab].failure}
              onRetry={retry}
            >
              {table}
            </ListQueryState>
            {!resolving && !failed && !active.isPending && (
              <PaginationFooter
                id={`reassignment-${tab}`}
                noun="个请求"
                total={active.data?.total ?? 0}
                page={active.data?.page ?? page}
                pageSize={pageSize}
                pageCount={active.data?.pageCount ?? 0}
                isFetching={active.isFetching}
                requestId={active.data?.requestId}
                onPageChange={setPage}
                onPageSizeChange={(size) => {
                  if (!isPageSize(size)) return;
                  setPageSize(size);
                  setPage(1);
                }}
              />
            )}
          </div>
        </TabsContent>
      </OrderManagementTabList>
      {dialogs}
    </section>
  );
}
