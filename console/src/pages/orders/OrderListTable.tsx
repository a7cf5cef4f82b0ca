// The order table every order list shares: the seven columns, reading and failure states,
// and two slots the pages fill (row actions, and lines under the status).
import type { ReactNode } from 'react';
import type { ColumnDef } from '@tanstack/react-table';
import { Eye } from 'lucide-react';
import { useNavigate } from 'react-router';
import { Avatar, AvatarFallback, AvatarImage } from '@/components/ui/avatar';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { CopyButton } from '@/components/ui/copy-button';
import { DataTable } from '@/components/ui/data-table';
import { ListQueryState } from '@/components/ui/list-page-parts';
import { Progress } from '@/components/ui/progress';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryLabel } from '@/dictionaries/DictionaryLabel';
import { formatCents, formatDateTime } from '@/lib/format';
import { cn } from '@/lib/utils';
import { orderDetailPath, showsProgressBar } from './order-statuses';
import {
  EMPTY_CELL,
  orderDeadline,
  ownerCell,
  progressLabel,
  providerArrangement,
  serviceChip,
  type OrderListRow,
  type ProviderCell,
} from './order-table-model';
import { OrderStatusBadge } from './OrderStatusBadge';
import { StartDirectConversationButton } from './StartDirectConversationButton';

export type { OrderListRow } from './order-table-model';

export interface OrderListTableProps<T extends OrderListRow = OrderListRow> {
  items: readonly T[];
  isPending: boolean;
  isError: boolean;
  error: { message?: string } | null | undefined;
  isFetching?: boolean;
  emptyText: string;
  onRetry: () => void;
  /** Shown in the last column, before the detail button. */
  renderActions?: (row: T) => ReactNode;
  /** Shown under the status badge. */
  renderStatusDetails?: (row: T) => ReactNode;
}

function ProviderIdentity({
  provider,
  numberLabel,
  row,
}: {
  provider: ProviderCell;
  numberLabel: string;
  row: OrderListRow;
}) {
  return (
    <span className="inline-flex min-w-0 flex-wrap items-center gap-1">
      <span className="truncate font-medium">{provider.name}</span>
      {provider.serviceProviderNo ? (
        <>
          <span className="font-mono text-xs text-muted-foreground">{provider.serviceProviderNo}</span>
          <CopyButton text={provider.serviceProviderNo} label={numberLabel} />
          <StartDirectConversationButton
            targetBusinessId={provider.serviceProviderNo}
            targetType="SERVICE_PROVIDER"
            targetDisplayName={provider.name}
            sourceOrderId={row.documentId}
            sourceOrderNo={row.orderNo}
          />
        </>
      ) : (
        <span className="text-xs text-muted-foreground">{EMPTY_CELL}</span>
      )}
    </span>
  );
}

function ArrangementLine({ label, children }: { label: string; children: ReactNode }) {
  return (
    <span className="flex min-w-0 items-center gap-2">
      <span className="shrink-0 text-xs text-muted-foreground">{label}</span>
      {children}
    </span>
  );
}

function ProvidersCell({ row }: { row: OrderListRow }) {
  const arrangement = providerArrangement(row);
  if (arrangement.kind === 'designated-and-accepted') {
    return (
      <ArrangementLine label="指定并接单">
        <ProviderIdentity provider={arrangement.provider} numberLabel="打手编号" row={row} />
      </ArrangementLine>
    );
  }
  return (
    <span className="flex flex-col gap-1">
      {arrangement.designated ? (
        <ArrangementLine label="老板指定">
          <ProviderIdentity provider={arrangement.designated} numberLabel="指定打手编号" row={row} />
        </ArrangementLine>
      ) : (
        <ArrangementLine label="分派方式">
          <span>自由派单</span>
        </ArrangementLine>
      )}
      <ArrangementLine label="实际接单">
        {arrangement.assigned ? (
          <ProviderIdentity provider={arrangement.assigned} numberLabel="打手编号" row={row} />
        ) : (
          <span className="text-muted-foreground">尚未分派</span>
        )}
      </ArrangementLine>
    </span>
  );
}

function OwnerColumn({ row }: { row: OrderListRow }) {
  const owner = ownerCell(row.owner);
  if (!owner) return <span className="text-muted-foreground">{EMPTY_CELL}</span>;
  return (
    <span className="flex min-w-0 items-center gap-2">
      <Avatar size="sm">
        {owner.avatarUrl && <AvatarImage src={owner.avatarUrl} alt="" />}
        <AvatarFallback>{owner.initial}</AvatarFallback>
      </Avatar>
      <span className="flex min-w-0 flex-col">
        <span className="truncate font-medium">{owner.name}</span>
        {owner.ownerNo ? (
          <span className="flex items-center gap-1 font-mono text-xs text-muted-foreground">
            {owner.ownerNo}
            <CopyButton text={owner.ownerNo} label="老板编号" />
            <StartDirectConversationButton
              targetBusinessId={owner.ownerNo}
              targetType="OWNER"
              targetDisplayName={owner.name}
              sourceOrderId={row.documentId}
              sourceOrderNo={row.orderNo}
            />
          </span>
        ) : (
          <span className="text-xs text-muted-foreground">{EMPTY_CELL}</span>
        )}
      </span>
    </span>
  );
}

function OrderColumn({ row }: { row: OrderListRow }) {
  const chip = serviceChip(row);
  return (
    <span className="flex min-w-0 flex-col gap-1">
      <span className="flex flex-wrap items-center gap-1.5">
        <span className="text-xs text-muted-foreground">{row.gameName || EMPTY_CELL}</span>
        <Badge variant="secondary" title={chip.hint}>
          {chip.label}
        </Badge>
        {row.orderType === 'CUSTOM' && (
          <Badge variant="outline">
            <DictionaryLabel code="ORDER_TYPE" value="CUSTOM" />
          </Badge>
        )}
        {row.fulfillmentMode === 'MULTI' && (
          <Badge variant="outline">
            <DictionaryLabel code="ORDER_FULFILLMENT_MODE" value="MULTI" />
          </Badge>
        )}
      </span>
      <span className="line-clamp-2 font-medium">{row.title || EMPTY_CELL}</span>
      <span className="flex items-center gap-1 font-mono text-xs text-muted-foreground">
        {row.orderNo}
        <CopyButton text={row.orderNo} label="订单号" />
      </span>
    </span>
  );
}

function StatusColumn<T extends OrderListRow>({ row, details }: { row: T; details?: (row: T) => ReactNode }) {
  const progress = row.progressPercent;
  return (
    <span className="flex flex-col gap-1.5">
      <span className="flex flex-wrap items-center gap-1">
        <OrderStatusBadge status={row.status} />
        {row.hasServiceProviderChanged === true && <Badge variant="outline">曾改派</Badge>}
      </span>
      {showsProgressBar(row.status, progress) && (
        <span className="flex items-center gap-2">
          <Progress
            aria-label={`订单 ${row.orderNo} 进度`}
            value={Math.min(100, progress as number)}
            className="w-24"
          />
          <span className="text-xs text-muted-foreground tabular-nums">
            {progressLabel(progress as number)}
          </span>
        </span>
      )}
      {details?.(row)}
    </span>
  );
}

function DetailButton({ row }: { row: OrderListRow }) {
  const navigate = useNavigate();
  return (
    <TooltipTrigger>
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label={`查看订单 ${row.orderNo} 详情`}
        onPress={() => void navigate(orderDetailPath(row.documentId))}
      >
        <Eye aria-hidden />
      </Button>
      <TooltipContent>查看详情</TooltipContent>
    </TooltipTrigger>
  );
}

function orderColumns<T extends OrderListRow>(props: OrderListTableProps<T>): ColumnDef<T>[] {
  return [
    {
      id: 'order',
      header: '订单与需求',
      meta: { headerClassName: 'min-w-[280px] w-[24%]' },
      cell: ({ row }) => <OrderColumn row={row.original} />,
    },
    {
      id: 'owner',
      header: '下单老板',
      meta: { headerClassName: 'min-w-[150px] w-[14%]' },
      cell: ({ row }) => <OwnerColumn row={row.original} />,
    },
    {
      id: 'status',
      header: '订单状态',
      meta: { headerClassName: 'min-w-[140px] w-[13%]' },
      cell: ({ row }) => <StatusColumn row={row.original} details={props.renderStatusDetails} />,
    },
    {
      id: 'providers',
      header: '打手安排',
      meta: { headerClassName: 'min-w-[220px] w-[20%]' },
      cell: ({ row }) => <ProvidersCell row={row.original} />,
    },
    {
      id: 'amount',
      header: '金额 / 截止',
      meta: { headerClassName: 'min-w-[150px] w-[15%]' },
      cell: ({ row }) => (
        <span className="flex flex-col gap-0.5">
          {/* formatCents writes the "¥" itself. */}
          <span className="font-medium tabular-nums">{formatCents(row.original.orderAmountMinor)}</span>
          <span className="text-xs text-muted-foreground">{formatDateTime(orderDeadline(row.original))}</span>
        </span>
      ),
    },
    {
      id: 'updatedAt',
      header: '更新时间',
      meta: {
        headerClassName: 'w-[140px]',
        cellClassName: 'text-xs text-muted-foreground whitespace-nowrap',
      },
      cell: ({ row }) => formatDateTime(row.original.updatedAt),
    },
    {
      id: 'actions',
      header: '操作',
      meta: { headerClassName: 'w-[136px]' },
      cell: ({ row }) => (
        <span className="flex items-center justify-end gap-1">
          {props.renderActions?.(row.original)}
          <DetailButton row={row.original} />
        </span>
      ),
    },
  ];
}

export function OrderListTable<T extends OrderListRow = OrderListRow>(props: OrderListTableProps<T>) {
  return (
    <ListQueryState
      isPending={props.isPending}
      error={props.isError ? (props.error ?? {}) : null}
      readingText="正在读取订单…"
      failureText="无法读取订单"
      onRetry={props.onRetry}
    >
      <DataTable
        ariaLabel="订单列表"
        columns={orderColumns(props)}
        data={props.items as T[]}
        emptyText={props.emptyText}
        getRowId={(row) => row.documentId}
        className={cn(props.isFetching && 'opacity-80')}
        tableClassName="min-w-[1280px]"
      />
    </ListQueryState>
  );
}
