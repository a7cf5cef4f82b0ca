// "角色权限": the roles on the left, the selected role's effective snapshot on the right, and
// the editor and delete dialog of custom roles.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Lock, RefreshCwIcon } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { Input } from '@/components/ui/input';
import { ListQueryState } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { isApiError } from '@/api/api-error';
import { messageBus } from '@/messages/message-bus';
import { cn } from '@/lib/utils';
import {
  adminRolesKeys,
  deleteAdminRole,
  getAdminRole,
  getPermissionCatalog,
  listAdminRoles,
  listRoleTemplates,
  type AdminRole,
} from './admin-roles-api';
import { PermissionTree } from './PermissionTree';
import { RoleEditor } from './RoleEditor';
import { roleKindLabel } from './RolePicker';

type Tab = 'all' | 'system' | 'custom';

function DeleteRoleDialog({
  role,
  onClose,
  onDeleted,
}: {
  role: AdminRole;
  onClose: () => void;
  onDeleted: () => void;
}) {
  const queryClient = useQueryClient();
  const [reason, setReason] = useState('');
  const remove = useMutation({
    mutationFn: () =>
      deleteAdminRole(role.id, { expectedUpdatedAt: role.updatedAt ?? '', reason: reason.trim() }),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: adminRolesKeys.managedRoles });
      messageBus.success('自定义岗位已删除');
      onDeleted();
    },
    onError: (error) => {
      if (isApiError(error) && error.code === 'ADMIN_ROLE_VERSION_CONFLICT')
        void queryClient.invalidateQueries({ queryKey: adminRolesKeys.managedRoles });
      messageBus.error(error.message || '岗位删除失败');
    },
  });
  const missing = Math.max(0, 5 - reason.trim().length);
  return (
    <Dialog open onOpenChange={(open) => !open && !remove.isPending && onClose()}>
      <DialogContent aria-label="删除自定义岗位">
        <DialogHeader>
          <DialogTitle>删除自定义岗位</DialogTitle>
          <DialogDescription>
            {role.usersCount > 0
              ? `当前仍关联 ${role.usersCount} 个后台账号，后端将拒绝删除。请先在用户管理中解绑这些账号。`
              : `将永久删除自定义岗位【${role.name}】及其所有权限关联。此操作不可撤销。`}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-1">
          <label htmlFor="role-delete-reason" className="text-sm font-medium">
            删除原因
          </label>
          <p className="text-xs text-muted-foreground">至少 5 个字符，将作为审计追溯记录。</p>
          <Textarea
            id="role-delete-reason"
            maxLength={3000}
            placeholder="请详细说明删除该自定义岗位的业务原因与审批依据..."
            value={reason}
            onChange={(e) => setReason(e.target.value)}
          />
          <p className="flex justify-between text-xs text-muted-foreground">
            <span>{missing > 0 ? `还需填写 ${missing} 个字` : '格式符合要求'}</span>
            <span>{reason.trim().length}/3000</span>
          </p>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={remove.isPending} onPress={onClose}>
            关闭
          </Button>
          <Button
            variant="destructive"
            isDisabled={!role.deletable || role.usersCount > 0 || missing > 0 || remove.isPending}
            onPress={() => remove.mutate()}
          >
            确认删除
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function RolePermissionsPage() {
  const queryClient = useQueryClient();
  const roles = useQuery({
    queryKey: adminRolesKeys.managedRoles,
    queryFn: ({ signal }) => listAdminRoles(signal),
  });
  const catalog = useQuery({
    queryKey: adminRolesKeys.catalog,
    queryFn: ({ signal }) => getPermissionCatalog(signal),
  });
  const templates = useQuery({
    queryKey: adminRolesKeys.templates,
    queryFn: ({ signal }) => listRoleTemplates(signal),
  });
  const [chosen, setChosen] = useState<number | null>(null);
  const [search, setSearch] = useState('');
  const [tab, setTab] = useState<Tab>('all');
  const [filter, setFilter] = useState('');
  const [onlySelected, setOnlySelected] = useState(true);
  const [editing, setEditing] = useState<'new' | 'edit' | null>(null);
  const [deleting, setDeleting] = useState(false);
  const list = roles.data ?? [];
  // The first role when none is chosen or the chosen one is gone.
  const selectedId = list.some((role) => role.id === chosen) ? chosen : (list[0]?.id ?? null);
  const detail = useQuery({
    queryKey: adminRolesKeys.managedRole(selectedId ?? 0),
    queryFn: ({ signal }) => getAdminRole(selectedId ?? 0, signal),
    enabled: selectedId !== null,
  });
  const needle = search.trim().toLowerCase();
  const shown = list.filter(
    (role) =>
      (tab === 'all' || (tab === 'custom') === (role.kind === 'CUSTOM')) &&
      (needle === '' ||
        [role.name, role.code, role.description ?? ''].some((text) => text.toLowerCase().includes(needle))),
  );
  const customCount = list.filter((role) => role.kind === 'CUSTOM').length;
  const role = detail.data;
  const loading = roles.isPending || catalog.isPending || templates.isPending;
  const error = roles.error ?? catalog.error ?? templates.error;

  return (
    <section aria-label="角色权限" className="flex min-h-0 flex-1 flex-col gap-4 p-6">
      <PageHeader
        title={
          <span className="flex items-center gap-2">
            角色权限 <Badge variant="secondary">仅超级管理员可见</Badge>
          </span>
        }
        description="维护系统岗位与自定义岗位权限范围；账号关联请前往管理员账号页面。"
        actions={
          <div className="flex gap-2">
            <Button onPress={() => setEditing('new')}>新建自定义岗位</Button>
            <TooltipTrigger>
              <Button
                variant="outline"
                size="icon"
                aria-label="刷新角色权限数据"
                onPress={() => {
                  for (const key of [
                    adminRolesKeys.managedRoles,
                    adminRolesKeys.catalog,
                    adminRolesKeys.templates,
                  ])
                    void queryClient.invalidateQueries({ queryKey: key });
                  if (selectedId !== null)
                    void queryClient.invalidateQueries({ queryKey: adminRolesKeys.managedRole(selectedId) });
                }}
              >
                <RefreshCwIcon />
              </Button>
              <TooltipContent>刷新全部数据</TooltipContent>
            </TooltipTrigger>
          </div>
        }
      />
      <ListQueryState
        isPending={loading}
        error={error}
        readingText="正在读取角色权限…"
        failureText="无法读取角色权限"
        onRetry={() => void Promise.all([roles.refetch(), catalog.refetch(), templates.refetch()])}
      >
        <div className="flex min-h-0 flex-1 gap-4">
          <aside
            className="flex w-[280px] shrink-0 flex-col gap-2 rounded-lg border p-3"
            aria-label="岗位列表"
          >
            <Input
              aria-label="搜索岗位"
              placeholder="搜索名称或编码..."
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <div className="flex gap-1 text-xs" aria-label="岗位分类">
              {(
                [
                  ['all', `全部 (${list.length})`],
                  ['system', `系统 (${list.length - customCount})`],
                  ['custom', `自定义 (${customCount})`],
                ] as const
              ).map(([value, label]) => (
                <Button
                  key={value}
                  aria-pressed={tab === value}
                  size="sm"
                  variant={tab === value ? 'secondary' : 'ghost'}
                  onPress={() => setTab(value)}
                >
                  {label}
                </Button>
              ))}
            </div>
            <ul className="flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto">
              {shown.length === 0 && (
                <li className="text-sm text-muted-foreground">没有找到符合条件的岗位</li>
              )}
              {shown.map((item) => (
                <li key={item.id}>
                  <button
                    type="button"
                    className={cn(
                      'flex w-full flex-col rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent',
                      item.id === selectedId && 'bg-accent',
                    )}
                    onClick={() => setChosen(item.id)}
                  >
                    <span className="font-medium">{item.name}</span>
                    <span className="flex items-center gap-1 text-xs text-muted-foreground">
                      {roleKindLabel(item.kind)}
                      {item.kind !== 'CUSTOM' && <Lock className="size-3" aria-label="锁定只读岗位" />}·{' '}
                      {item.permissionKeys.length} 项
                    </span>
                  </button>
                </li>
              ))}
            </ul>
            <p className="text-xs text-muted-foreground">
              共 {list.length} 个岗位 · 自定义 {customCount} / 系统 {list.length - customCount}
            </p>
          </aside>
          <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto rounded-lg border p-4">
            {!role ? (
              <div className="py-16 text-center text-sm text-muted-foreground">
                <p>请在左侧选择一个岗位</p>
                <p className="text-xs">选择后可查看岗位的生效权限明细、关联账号及配置信息</p>
              </div>
            ) : (
              <>
                <div className="flex items-start justify-between gap-3">
                  <div className="flex flex-col gap-1">
                    <h2 className="flex items-center gap-2 text-lg font-semibold">
                      {role.name} <Badge variant="outline">{roleKindLabel(role.kind)}</Badge>
                      {!role.editable && <Badge variant="secondary">系统固化·只读</Badge>}
                    </h2>
                    <p className="text-sm text-muted-foreground">
                      {role.description || '暂无岗位业务说明。'}
                    </p>
                    <p className="text-xs text-muted-foreground">
                      编码: {role.code} · ID: {role.id} ·{' '}
                      <span title="当前分配了此岗位的后台账号数量">{role.usersCount} 个账号</span>
                    </p>
                  </div>
                  {role.editable && (
                    <div className="flex gap-2">
                      <Button size="sm" variant="outline" onPress={() => setEditing('edit')}>
                        编辑岗位
                      </Button>
                      <Button
                        size="sm"
                        variant="destructive"
                        isDisabled={!role.deletable || role.usersCount > 0}
                        aria-description={
                          role.usersCount > 0
                            ? `当前关联 ${role.usersCount} 个账号，需解绑后方可删除`
                            : !role.deletable
                              ? '该岗位受系统保护不可删除'
                              : undefined
                        }
                        onPress={() => setDeleting(true)}
                      >
                        删除
                      </Button>
                    </div>
                  )}
                </div>
                <div className="flex items-center justify-between gap-2">
                  <h3 className="text-sm font-semibold">
                    生效权限快照{' '}
                    <span className="text-xs text-muted-foreground">
                      共 {role.permissionKeys.length} 项生效
                    </span>
                  </h3>
                  <Button size="sm" variant="ghost" onPress={() => setOnlySelected(!onlySelected)}>
                    {onlySelected ? '显示全部权限' : '仅看已生效'}
                  </Button>
                </div>
                <p className="text-xs text-muted-foreground">
                  {role.kind === 'SUPER_ADMIN'
                    ? '超级管理员默认拥有系统全部注册业务的读写管理权限。'
                    : '分组按模块折叠，可搜索快速定位权限项或过滤生效权限。'}
                </p>
                <Input
                  aria-label="筛选权限"
                  placeholder="筛选权限名称或 Key..."
                  value={filter}
                  onChange={(e) => setFilter(e.target.value)}
                />
                <PermissionTree
                  catalog={catalog.data ?? []}
                  selected={role.permissionKeys}
                  readOnly
                  search={filter}
                  onlySelected={onlySelected}
                />
              </>
            )}
          </div>
        </div>
      </ListQueryState>
      {editing && (
        <RoleEditor
          role={editing === 'edit' ? (role ?? null) : null}
          catalog={catalog.data ?? []}
          templates={templates.data ?? []}
          onClose={() => setEditing(null)}
          onSaved={(saved) => {
            setChosen(saved.id);
            setEditing(null);
          }}
        />
      )}
      {deleting && role && (
        <DeleteRoleDialog
          role={role}
          onClose={() => setDeleting(false)}
          onDeleted={() => {
            setDeleting(false);
            setChosen(null);
          }}
        />
      )}
    </section>
  );
}
