// "老板账号": the owner list with its filters; a row opens the owner's sheet.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { createColumnHelper } from '@tanstack/react-table';
import { KeyRound, Smartphone } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
import { DateRangePicker } from '@/components/ui/date-picker';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { PageHeader } from '@/components/ui/page-header';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { TreeSelect } from '@/components/ui/tree-select';
import { formatDateTime } from '@/lib/format';
import { DEFAULT_PAGE_SIZE, useClampPage } from '@/lib/list-page';
import { usePermissions } from '@/permissions/permission-store';
import { OwnerAvatar, OwnerDetailSheet } from './OwnerDetailSheet';
import { ownerAccountsKeys, ownerAccountsList } from './owner-accounts-api';
import {
  EMPTY_OWNER_FILTERS,
  ownerListQuery,
  registrationChannelLabel,
  type OwnerFilters,
  type OwnerListRow,
} from './owner-accounts-model';

const statusOptions = [
  { value: 'ALL', label: '全部状态' },
  { value: 'ACTIVE', label: '正常' },
  { value: 'BLOCKED', label: '已禁用' },
];
const channelOptions = [
  { value: 'ALL', label: '全部注册方式' },
  { value: 'ACCOUNT_PASSWORD', label: '账号密码' },
  { value: 'PHONE', label: '手机号' },
];

const column = createColumnHelper<OwnerListRow>();

export function OwnerAccountsPage() {
  const permissions = usePermissions();
  const canReadOrders = permissions.has('order.read');
  const [draft, setDraft] = useState<OwnerFilters>(EMPTY_OWNER_FILTERS);
  const [applied, setApplied] = useState<OwnerFilters>(EMPTY_OWNER_FILTERS);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(DEFAULT_PAGE_SIZE);
  const [openOwner, setOpenOwner] = useState<string | null>(null);
  const request = ownerListQuery(applied, page, pageSize);
  const list = useQuery({
    queryKey: ownerAccountsKeys.list(request),
    queryFn: ({ signal }) => ownerAccountsList(request, signal),
    placeholderData: keepPreviousData,
  });
  useClampPage(list.data?.pageCount, page, setPage);

  const columns = [
    column.display({
      id: 'owner',
      header: '老板',
      cell: ({ row }) => (
        <div className="flex items-center gap-2" role="rowheader">
          <OwnerAvatar owner={row.original} size="sm" />
          <div className="min-w-0">
            <div className="truncate font-medium">{row.original.nickname}</div>
            <div className="font-mono text-xs text-muted-foreground">{row.original.ownerNo}</div>
          </div>
        </div>
      ),
    }),
    column.display({
      id: 'status',
      header: '状态',
      cell: ({ row }) =>
        row.original.blocked ? (
          <Badge variant="destructive">已禁用</Badge>
        ) : (
          <Badge variant="secondary">正常</Badge>
        ),
    }),
    column.display({
      id: 'channel',
      header: '注册方式',
      cell: ({ row }) => (
        <span className="inline-flex items-center gap-1.5">
          {row.original.registrationChannel === 'PHONE' ? (
            <Smartphone className="size-3.5" aria-hidden />
          ) : (
            <KeyRound className="size-3.5" aria-hidden />
          )}
          {registrationChannelLabel(row.original.registrationChannel)}
        </span>
      ),
    }),
    column.display({
      id: 'phone',
      header: '手机号',
      cell: ({ row }) => row.original.phoneMasked ?? '未绑定',
    }),
    column.display({
      id: 'orders',
      header: '订单',
      cell: ({ row }) =>
        canReadOrders
          ? `${row.original.totalOrderCount ?? '—'} / 活动 ${row.original.activeOrderCount ?? '—'}`
          : '无权限',
    }),
    column.display({
      id: 'registeredAt',
      header: '注册时间',
      cell: ({ row }) => formatDateTime(row.original.registeredAt),
    }),
    column.display({
      id: 'actions',
      header: '操作',
      cell: ({ row }) => (
        <Button variant="outline" size="sm" onPress={() => setOpenOwner(row.original.documentId)}>
          查看
        </Button>
      ),
    }),
  ];

  const rows = list.data?.items ?? [];
  const emptyText = list.isPending
    ? '加载老板账号…'
    : list.isError
      ? `${rows.length > 0 ? '列表刷新失败，以下为缓存结果' : '老板账号加载失败'}：${list.error.message || '未知错误'}`
      : '暂无符合条件的老板账号';

  return (
    <section aria-label="老板账号" className="flex min-h-0 flex-1 flex-col gap-4 p-6">
      <PageHeader
        title="老板账号"
        description="按权限管理老板资料、账户安全、订单和资金信息；完整手机号仅超级管理员可见。"
        actions={
          <Button variant="outline" onPress={() => void list.refetch()}>
            刷新
          </Button>
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FormField id="owner-keyword" label="老板关键词" className="w-52">
          <Input
            id="owner-keyword"
            aria-label="老板关键词"
            placeholder="V 号或昵称"
            value={draft.keyword}
            onChange={(event) => setDraft({ ...draft, keyword: event.target.value })}
          />
        </FormField>
        <FormField id="owner-status" label="账号状态" className="w-36">
          <TreeSelect
            id="owner-status"
            aria-label="账号状态"
            options={statusOptions}
            value={draft.status}
            onValueChange={(value) =>
              setDraft({ ...draft, status: (value ?? 'ALL') as OwnerFilters['status'] })
            }
          />
        </FormField>
        <FormField id="owner-channel" label="注册方式" className="w-40">
          <TreeSelect
            id="owner-channel"
            aria-label="注册方式"
            options={channelOptions}
            value={draft.channel}
            onValueChange={(value) =>
              setDraft({ ...draft, channel: (value ?? 'ALL') as OwnerFilters['channel'] })
            }
          />
        </FormField>
        <FormField id="owner-registered" label="注册日期" className="w-72">
          <DateRangePicker
            id="owner-registered"
            aria-label="注册日期"
            value={{ start: draft.registeredFrom, end: draft.registeredTo }}
            onChange={({ start, end }) => setDraft({ ...draft, registeredFrom: start, registeredTo: end })}
          />
        </FormField>
        <Button
          onPress={() => {
            // Unchanged filters on page 1 fetch nothing new.
            setApplied(draft);
            setPage(1);
          }}
        >
          查询
        </Button>
        <Button
          variant="outline"
          onPress={() => {
            setDraft(EMPTY_OWNER_FILTERS);
            setApplied(EMPTY_OWNER_FILTERS);
            setPage(1);
          }}
        >
          重置
        </Button>
      </div>
      <div className="flex min-h-0 flex-1 flex-col rounded-lg border">
        <DataTable
          ariaLabel="老板账号列表"
          columns={columns}
          data={rows}
          emptyText={emptyText}
          getRowId={(row) => row.documentId}
        />
        {list.isError && rows.length > 0 && (
          <p
            role="alert"
            className="flex items-center gap-2 border-t px-4 py-2 text-sm text-amber-700 dark:text-amber-400"
          >
            列表刷新失败，以下为缓存结果：{list.error.message || '未知错误'}
            <Button size="sm" variant="outline" onPress={() => void list.refetch()}>
              重试
            </Button>
          </p>
        )}
        {list.isError && rows.length === 0 && (
          <div className="flex justify-center border-t py-2">
            <Button size="sm" variant="outline" onPress={() => void list.refetch()}>
              重试
            </Button>
          </div>
        )}
        <PaginationFooter
          id="owner-accounts"
          noun="个老板账号"
          total={list.data?.total ?? 0}
          page={page}
          pageSize={pageSize}
          pageCount={list.data?.pageCount ?? 0}
          isFetching={list.isFetching}
          onPageChange={setPage}
          onPageSizeChange={(size) => {
            setPageSize(size);
            setPage(1);
          }}
        />
      </div>
      <OwnerDetailSheet ownerId={openOwner} onClose={() => setOpenOwner(null)} />
    </section>
  );
}
