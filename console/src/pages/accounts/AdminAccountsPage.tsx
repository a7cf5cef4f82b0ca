// "管理员账号": the administrator list with its filters and the row menu of account actions.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { createColumnHelper } from '@tanstack/react-table';
import { EllipsisIcon, RefreshCwIcon } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
import { DropdownMenu } from '@/components/ui/dropdown-menu';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { ListQueryState, ListSearchActions } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { PaginationFooter } from '@/components/ui/pagination-footer';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { TreeSelect } from '@/components/ui/tree-select';
import { formatDateTime } from '@/lib/format';
import { useClampPage, useListPage } from '@/lib/list-page';
import { useAdminSession } from '@/session/session-store';
import { AdminAccountDialog, InvitationTokenDialog, type AdminDialogAction } from './AdminAccountDialog';
import {
  accountDisplayName,
  adminAccountActions,
  roleSummary,
  type AdminAccountAction,
} from './admin-account-rules';
import {
  adminRolesKeys,
  listAdminAccounts,
  listAdminRoles,
  type AdminAccount,
  type AdminAccountFilters,
  type AdminInvitationIssue,
} from './admin-roles-api';

const EMPTY = { search: '', status: 'ALL', roleId: 'ALL' };
const STATUS_BADGES: Record<string, [string, string]> = {
  ACTIVE: ['已启用', 'bg-emerald-600 text-white'],
  PENDING: ['待注册', 'bg-blue-600 text-white'],
  EXPIRED: ['已过期', 'bg-amber-500 text-white'],
  DISABLED: ['已停用', 'bg-muted text-muted-foreground'],
};

const column = createColumnHelper<AdminAccount>();

function invitationText(account: AdminAccount): string {
  const expiry = account.invitationExpiresAt ? `到期：${formatDateTime(account.invitationExpiresAt)}` : '';
  if (account.status === 'PENDING') return `等待完成注册 ${expiry}`;
  if (account.status === 'EXPIRED') return `需要重新签发 ${expiry}`;
  return account.registrationCompleted ? '已完成首次注册' : '暂无有效邀请';
}

export function AdminAccountsPage() {
  const me = useAdminSession()?.user;
  const { draft, setDraft, applied, page, pageSize, setPage, setPageSize, search, reset } = useListPage({
    defaultFilters: EMPTY,
  });
  const [dialog, setDialog] = useState<{ action: AdminDialogAction; account: AdminAccount | null } | null>(
    null,
  );
  const [token, setToken] = useState<AdminInvitationIssue | null>(null);
  const list = useQuery({
    // The list page normalises these fields to texts or leaves them out.
    queryKey: adminRolesKeys.accounts(applied as AdminAccountFilters, page, pageSize),
    queryFn: ({ signal }) => listAdminAccounts(applied as AdminAccountFilters, page, pageSize, signal),
    placeholderData: keepPreviousData,
  });
  const roles = useQuery({ queryKey: adminRolesKeys.roles, queryFn: ({ signal }) => listAdminRoles(signal) });
  useClampPage(list.data?.pageCount, page, setPage);

  const columns = [
    column.display({
      id: 'account',
      header: '账号',
      cell: ({ row }) => (
        <div>
          <div className="font-medium">{accountDisplayName(row.original)}</div>
          <div className="text-xs text-muted-foreground">{row.original.email}</div>
        </div>
      ),
    }),
    column.display({
      id: 'status',
      header: '状态',
      cell: ({ row }) => {
        const [label, tone] = STATUS_BADGES[row.original.status] ?? [row.original.status, ''];
        return <Badge className={tone}>{label}</Badge>;
      },
    }),
    column.display({ id: 'roles', header: '岗位', cell: ({ row }) => roleSummary(row.original.roles) }),
    column.display({ id: 'invitation', header: '邀请状态', cell: ({ row }) => invitationText(row.original) }),
    column.display({
      id: 'updatedAt',
      header: '更新时间',
      cell: ({ row }) => formatDateTime(row.original.updatedAt),
    }),
    column.display({
      id: 'actions',
      header: '操作',
      cell: ({ row }) => {
        const items = adminAccountActions(row.original, typeof me?.id === 'number' ? me.id : null).flatMap(
          (item) => [
            ...(item.separatorBefore ? [{ id: `sep-${item.action}`, type: 'separator' as const }] : []),
            { id: item.action, label: item.label, disabled: item.disabled },
          ],
        );
        return (
          <DropdownMenu
            aria-label={`管理账号 ${row.original.email}`}
            items={items}
            onAction={(id) => setDialog({ action: id as AdminAccountAction, account: row.original })}
            trigger={({ toggle, ref, expanded, controls, onKeyDown }) => (
              <Button
                ref={ref}
                variant="ghost"
                size="icon-sm"
                aria-label={`管理账号 ${row.original.email}`}
                aria-expanded={expanded}
                aria-controls={controls}
                onKeyDown={onKeyDown}
                onPress={toggle}
              >
                <EllipsisIcon />
              </Button>
            )}
          />
        );
      },
    }),
  ];

  const roleOptions = [
    { value: 'ALL', label: '全部岗位' },
    ...(roles.data ?? []).map((role) => ({ value: String(role.id), label: role.name })),
  ];
  return (
    <section aria-label="管理员账号" className="flex min-h-0 flex-1 flex-col gap-4 p-6">
      <PageHeader
        title="管理员账号"
        description="管理邀请注册、账号资料、岗位、启停状态和密码重置。所有操作仅限 Super Admin。"
        actions={
          <div className="flex items-center gap-2">
            <Button onPress={() => setDialog({ action: 'create', account: null })}>创建邀请</Button>
            <TooltipTrigger>
              <Button
                variant="outline"
                size="icon"
                aria-label="刷新管理员账号"
                isDisabled={list.isFetching}
                onPress={() => void list.refetch()}
              >
                <RefreshCwIcon
                  className={list.isFetching ? 'animate-spin motion-reduce:animate-none' : undefined}
                />
              </Button>
              <TooltipContent>刷新</TooltipContent>
            </TooltipTrigger>
          </div>
        }
      />
      <div className="flex flex-wrap items-end gap-3">
        <FormField id="admin-search" label="账号搜索" className="w-56">
          <Input
            id="admin-search"
            placeholder="姓名或邮箱"
            value={draft.search}
            onChange={(e) => setDraft({ ...draft, search: e.target.value })}
          />
        </FormField>
        <FormField id="admin-status" label="账号状态" className="w-36">
          <TreeSelect
            id="admin-status"
            aria-label="账号状态"
            options={[
              { value: 'ALL', label: '全部状态' },
              ...Object.entries(STATUS_BADGES).map(([value, [label]]) => ({ value, label })),
            ]}
            value={draft.status}
            onValueChange={(value) => setDraft({ ...draft, status: value ?? 'ALL' })}
          />
        </FormField>
        <FormField id="admin-role" label="所属岗位" className="w-44">
          <TreeSelect
            id="admin-role"
            aria-label="所属岗位"
            options={roleOptions}
            value={draft.roleId}
            onValueChange={(value) => setDraft({ ...draft, roleId: value ?? 'ALL' })}
          />
        </FormField>
        <ListSearchActions
          isFetching={list.isFetching}
          onSearch={() => search(() => void list.refetch())}
          onReset={() => reset(() => void list.refetch())}
        />
      </div>
      <div className="flex min-h-0 flex-1 flex-col rounded-lg border">
        <ListQueryState
          isPending={list.isPending}
          error={list.isError && !list.data ? list.error : null}
          readingText="正在读取管理员账号…"
          failureText="无法读取管理员账号"
          onRetry={() => void list.refetch()}
        >
          <DataTable
            ariaLabel="管理员账号列表"
            columns={columns}
            data={list.data?.items ?? []}
            emptyText="当前筛选条件下暂无管理员账号"
            getRowId={(row) => String(row.id)}
          />
        </ListQueryState>
        <PaginationFooter
          id="admin-accounts"
          noun="个账号"
          total={list.data?.total ?? 0}
          page={page}
          pageSize={pageSize}
          pageCount={list.data?.pageCount ?? 0}
          isFetching={list.isFetching}
          onPageChange={setPage}
          onPageSizeChange={setPageSize}
        />
      </div>
      {dialog && (
        <AdminAccountDialog
          key={`${dialog.action}-${dialog.account?.id ?? 'new'}`}
          action={dialog.action}
          account={dialog.account}
          onClose={() => setDialog(null)}
          onToken={setToken}
        />
      )}
      <InvitationTokenDialog issue={token} onClose={() => setToken(null)} />
    </section>
  );
}
