// The custom role editor: name, description, templates merged into the snapshot, and the tree.
import { useState } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { Textarea } from '@/components/ui/textarea';
import { isApiError } from '@/api/api-error';
import { messageBus } from '@/messages/message-bus';
import {
  adminRolesKeys,
  createAdminRole,
  updateAdminRole,
  type AdminRole,
  type PermissionCatalogEntry,
  type RoleTemplate,
} from './admin-roles-api';
import { PermissionTree } from './PermissionTree';
import { applyTemplate, normalizeRolePermissions } from './role-permissions';

export function validateRoleDraft(name: string, description: string): string | null {
  const trimmed = name.trim();
  if (trimmed.length < 2) return '岗位名称至少 2 个字符';
  if (trimmed.length > 80) return '岗位名称最多 80 个字符';
  if (description.trim().length > 500) return '岗位说明最多 500 个字符';
  return null;
}

export function RoleEditor({
  role,
  catalog,
  templates,
  onClose,
  onSaved,
}: {
  role: AdminRole | null;
  catalog: readonly PermissionCatalogEntry[];
  templates: readonly RoleTemplate[];
  onClose: () => void;
  onSaved: (role: AdminRole) => void;
}) {
  const queryClient = useQueryClient();
  const [name, setName] = useState(role?.name ?? '');
  const [description, setDescription] = useState(role?.description ?? '');
  const [draft, setDraft] = useState({
    keys: normalizeRolePermissions(role?.permissionKeys ?? [], catalog),
    templateCodes: [] as string[],
  });
  const [search, setSearch] = useState('');
  const save = useMutation({
    mutationFn: () => {
      const input = {
        name: name.trim(),
        description: description.trim() || null,
        recommendedRoleCodes: draft.templateCodes,
        permissionKeys: draft.keys,
      };
      return role
        ? updateAdminRole(role.id, {
            ...input,
            expectedUpdatedAt: role.updatedAt ?? '',
            reason: '管理端更新自定义岗位',
          })
        : createAdminRole({ ...input, reason: '管理端创建自定义岗位' });
    },
    onSuccess: (saved) => {
      void queryClient.invalidateQueries({ queryKey: adminRolesKeys.managedRoles });
      queryClient.setQueryData(adminRolesKeys.managedRole(saved.id), saved);
      messageBus.success(role ? '岗位权限已更新' : '自定义岗位已创建');
      onSaved(saved);
    },
    onError: (error) => {
      if (isApiError(error) && error.code === 'ADMIN_ROLE_VERSION_CONFLICT' && role) {
        // The editor stays open on the reloaded role.
        void queryClient.invalidateQueries({ queryKey: adminRolesKeys.managedRole(role.id) });
        messageBus.warning('岗位已被其他管理员修改，已重新加载最新版本');
        return;
      }
      messageBus.error(error.message || '岗位保存失败');
    },
  });
  const available = catalog.filter((entry) => entry.available).length;
  return (
    <Dialog open onOpenChange={(open) => !open && !save.isPending && onClose()}>
      <DialogContent aria-label={role ? `编辑岗位：${role.name}` : '新建自定义岗位'} className="sm:max-w-3xl">
        <DialogHeader>
          <DialogTitle>{role ? `编辑岗位：${role.name}` : '新建自定义岗位'}</DialogTitle>
          <DialogDescription>
            提交的是完整权限快照。系统会自动补齐读取权限，并由后端校验职责冲突与乐观锁版本。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex max-h-[65vh] flex-col gap-4 overflow-y-auto">
          <section className="flex flex-col gap-3" aria-label="基本信息">
            <h3 className="text-sm font-semibold">基本信息</h3>
            <FormField id="role-name" label={`岗位名称 ${name.trim().length}/80`}>
              <Input
                id="role-name"
                maxLength={80}
                placeholder="例如：游戏履约主管、客服运营专员"
                value={name}
                onChange={(e) => setName(e.target.value)}
              />
            </FormField>
            <p className="text-xs text-muted-foreground">2-80 个字符，不可与已有岗位重名。</p>
            <FormField id="role-description" label={`岗位说明 ${description.trim().length}/500`}>
              <Textarea
                id="role-description"
                maxLength={500}
                placeholder="描述此岗位在业务流程中的职责范畴、工作边界与定位..."
                value={description}
                onChange={(e) => setDescription(e.target.value)}
              />
            </FormField>
          </section>
          <section className="flex flex-col gap-2" aria-label="套用系统岗位模板">
            <h3 className="flex items-center gap-2 text-sm font-semibold">
              套用系统岗位模板 <Badge variant="secondary">已套用 {draft.templateCodes.length} 个</Badge>
            </h3>
            <p className="text-xs text-muted-foreground">勾选模板可将该岗位的预设权限一键合并至当前快照。</p>
            {templates.length === 0 ? (
              <p className="text-sm text-muted-foreground">暂无可套用的系统模板</p>
            ) : (
              templates.map((template) => (
                <Checkbox
                  key={template.code}
                  isSelected={draft.templateCodes.includes(template.code)}
                  onChange={() => setDraft((current) => applyTemplate(current, template, catalog))}
                >
                  {template.name} · {template.permissions.length} 项权限
                  <span className="text-xs text-muted-foreground">{template.description}</span>
                </Checkbox>
              ))
            )}
          </section>
          <section className="flex flex-col gap-2" aria-label="权限快照配置">
            <h3 className="flex items-center gap-2 text-sm font-semibold">
              权限快照配置
              <Badge variant="secondary">
                已选 {draft.keys.length} / 可用 {available} 项
              </Badge>
            </h3>
            <p className="text-xs text-muted-foreground">
              勾选管理权限会自动联动补齐读取权限；提交时全量保存当前权限快照。
            </p>
            <Input
              aria-label="搜索可分配权限"
              placeholder="搜索权限名称、分组或 Key (例如: esports.order)..."
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <PermissionTree
              catalog={catalog}
              selected={draft.keys}
              readOnly={false}
              search={search}
              onlySelected={false}
              onChange={(keys) => setDraft((current) => ({ ...current, keys }))}
            />
          </section>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={save.isPending} onPress={onClose}>
            关闭
          </Button>
          <Button
            isDisabled={save.isPending}
            onPress={() => {
              const warning = validateRoleDraft(name, description);
              if (warning) messageBus.warning(warning);
              else save.mutate();
            }}
          >
            {role ? '保存岗位配置' : '创建岗位'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
