// One dialog per account action, and the token dialog that shows an invitation once.
import { useState, type ComponentType } from 'react';
import { BanIcon, KeyRoundIcon, PowerIcon, RefreshCwIcon, SaveIcon, SendIcon, UsersIcon } from 'lucide-react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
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
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { Textarea } from '@/components/ui/textarea';
import { formatDateTime } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { validateAdminEmail, validateAdminPassword, validateOperationReason } from './admin-account-rules';
import {
  adminRolesKeys,
  createAdminInvitation,
  listAdminRoles,
  reissueAdminInvitation,
  replaceAdminUserRoles,
  resetAdminPassword,
  revokeAdminInvitation,
  updateAdminAccount,
  type AdminAccount,
  type AdminInvitationIssue,
} from './admin-roles-api';
import { RolePicker } from './RolePicker';
import type { AdminAccountAction } from './admin-account-rules';

export type AdminDialogAction = AdminAccountAction | 'create';

function texts(action: AdminDialogAction, account: AdminAccount | null): [string, string] {
  const email = account?.email ?? '';
  switch (action) {
    case 'create':
      return ['创建管理员邀请', '配置受邀请人的基本资料与初始岗位，提交后将生成一次性激活邀请令牌。'];
    case 'edit':
      return ['编辑管理员资料', `修改 ${email} 的基础资料。`];
    case 'roles':
      return ['分配管理员岗位', `为 ${email} 分配系统岗位，最终权限为所选岗位权限的去重并集。`];
    case 'invitation':
      return ['重新签发邀请', '旧令牌将立即失效，新令牌仍按当前配置的有效期计算。'];
    case 'revoke':
      return ['撤销邀请', '撤销后已复制的令牌将无法继续注册。'];
    case 'status':
      return [
        account?.isActive ? '停用管理员账号' : '启用管理员账号',
        '停用会撤销目标账号已有会话；重新启用不会修改其岗位。',
      ];
    case 'password':
      return ['重置管理员密码', '保存后目标账号的已有会话会被撤销。'];
  }
}

interface Draft {
  firstname: string;
  lastname: string;
  email: string;
  roleIds: number[];
  password: string;
  confirmation: string;
  reason: string;
}

function initialDraft(account: AdminAccount | null): Draft {
  return {
    firstname: account?.firstname ?? '',
    lastname: account?.lastname ?? '',
    email: account?.email ?? '',
    roleIds: account?.roles.map((role) => role.id) ?? [],
    password: '',
    confirmation: '',
    reason: '',
  };
}

/** The checks in their order; the first failure is the warning, or the request to send. */
function plan(
  action: AdminDialogAction,
  account: AdminAccount | null,
  draft: Draft,
): string | (() => Promise<unknown>) {
  const reasonWarning = validateOperationReason(draft.reason);
  if (reasonWarning) return reasonWarning;
  const reason = draft.reason.trim();
  const profile = () => {
    if (draft.firstname.trim() === '') return '请填写管理员姓名';
    return validateAdminEmail(draft.email);
  };
  if (action === 'create') {
    const warning = profile() ?? (draft.roleIds.length === 0 ? '请至少选择一个岗位' : null);
    if (warning) return warning;
    return () =>
      createAdminInvitation({
        email: draft.email.trim(),
        firstname: draft.firstname.trim(),
        lastname: draft.lastname.trim() || null,
        roleIds: draft.roleIds,
        reason,
      });
  }
  if (!account?.updatedAt) return '账号缺少更新时间，请刷新后重试';
  const expectedUpdatedAt = account.updatedAt;
  switch (action) {
    case 'edit': {
      const warning = profile();
      if (warning) return warning;
      return () =>
        updateAdminAccount(account.id, {
          email: draft.email.trim(),
          firstname: draft.firstname.trim(),
          lastname: draft.lastname.trim() || null,
          expectedUpdatedAt,
          reason,
        });
    }
    case 'roles':
      if (draft.roleIds.length === 0) return '请至少选择一个岗位';
      return () => replaceAdminUserRoles(account.id, { roleIds: draft.roleIds, expectedUpdatedAt, reason });
    case 'invitation':
      return () => reissueAdminInvitation(account.id, { expectedUpdatedAt, reason });
    case 'revoke':
      return () => revokeAdminInvitation(account.id, { expectedUpdatedAt, reason });
    case 'status':
      return () => updateAdminAccount(account.id, { isActive: !account.isActive, expectedUpdatedAt, reason });
    case 'password': {
      const warning = validateAdminPassword(draft.password, draft.confirmation);
      if (warning) return warning;
      return () => resetAdminPassword(account.id, { password: draft.password, expectedUpdatedAt, reason });
    }
  }
}

// The confirm button's icon by action.
const CONFIRM_ICONS: Record<AdminDialogAction, ComponentType> = {
  create: SendIcon,
  edit: SaveIcon,
  roles: UsersIcon,
  invitation: RefreshCwIcon,
  revoke: BanIcon,
  status: PowerIcon,
  password: KeyRoundIcon,
};

const SUCCESS: Record<AdminDialogAction, [string, string]> = {
  create: ['管理员邀请已创建，请复制令牌并安全交付', '创建管理员邀请失败'],
  edit: ['管理员账号已更新', '更新管理员账号失败'],
  roles: ['管理员岗位已更新', '更新管理员岗位失败'],
  invitation: ['新的邀请令牌已签发，旧令牌已失效', '重新签发邀请失败'],
  revoke: ['管理员邀请已撤销', '撤销管理员邀请失败'],
  status: ['管理员账号已更新', '更新管理员账号失败'],
  password: ['密码已重置，目标账号的已有会话已撤销', '重置管理员密码失败'],
};

export function AdminAccountDialog({
  action,
  account,
  onClose,
  onToken,
}: {
  action: AdminDialogAction;
  account: AdminAccount | null;
  onClose: () => void;
  onToken: (issue: AdminInvitationIssue) => void;
}) {
  const queryClient = useQueryClient();
  const [draft, setDraft] = useState(() => initialDraft(account));
  const roles = useQuery({ queryKey: adminRolesKeys.roles, queryFn: ({ signal }) => listAdminRoles(signal) });
  const submit = useMutation({
    mutationFn: (send: () => Promise<unknown>) => send(),
    onSuccess: (result) => {
      void queryClient.invalidateQueries({ queryKey: adminRolesKeys.accountsAll });
      if (action === 'roles') void queryClient.invalidateQueries({ queryKey: adminRolesKeys.roles });
      messageBus.success(SUCCESS[action][0]);
      onClose();
      if (action === 'create' || action === 'invitation') onToken(result as AdminInvitationIssue);
    },
    onError: (error) => messageBus.error(error.message || SUCCESS[action][1]),
  });
  const [title, description] = texts(action, account);
  const ConfirmIcon = CONFIRM_ICONS[action];
  const set = (patch: Partial<Draft>) => setDraft((current) => ({ ...current, ...patch }));
  const busy = submit.isPending || (action === 'create' && roles.isPending);
  const profileFields = (
    <>
      <FormField id="admin-firstname" label="姓名">
        <Input
          id="admin-firstname"
          maxLength={50}
          placeholder="张三"
          value={draft.firstname}
          onChange={(e) => set({ firstname: e.target.value })}
        />
      </FormField>
      <FormField id="admin-lastname" label="补充名称（可选）">
        <Input
          id="admin-lastname"
          maxLength={50}
          placeholder="部门/业务标识"
          value={draft.lastname}
          onChange={(e) => set({ lastname: e.target.value })}
        />
      </FormField>
      <FormField id="admin-email" label="登录邮箱">
        <Input
          id="admin-email"
          placeholder="zhangsan@example.com"
          value={draft.email}
          onChange={(e) => set({ email: e.target.value })}
        />
      </FormField>
    </>
  );
  const picker = (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2 text-sm font-medium">
        {action === 'create' ? '初始岗位分配（支持多选）' : '系统岗位'}
        <Badge variant="secondary">已选择 {draft.roleIds.length} 个岗位</Badge>
      </div>
      <RolePicker
        roles={roles.data ?? []}
        selected={draft.roleIds}
        onChange={(roleIds) => set({ roleIds })}
      />
    </div>
  );
  return (
    <Dialog open onOpenChange={(open) => !open && !busy && onClose()}>
      <DialogContent aria-label={title} dismissable={!busy} className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex max-h-[60vh] flex-col gap-3 overflow-y-auto">
          {action === 'roles' && <p className="text-sm">目标账号: {account?.email}</p>}
          {action === 'create' && <h3 className="text-sm font-semibold">基本信息</h3>}
          {(action === 'create' || action === 'edit') && profileFields}
          {action === 'password' && (
            <>
              <FormField id="admin-password" label="新密码">
                <Input
                  id="admin-password"
                  type="password"
                  autoComplete="new-password"
                  value={draft.password}
                  onChange={(e) => set({ password: e.target.value })}
                />
              </FormField>
              <FormField id="admin-password-confirm" label="确认新密码">
                <Input
                  id="admin-password-confirm"
                  type="password"
                  autoComplete="new-password"
                  value={draft.confirmation}
                  onChange={(e) => set({ confirmation: e.target.value })}
                />
              </FormField>
            </>
          )}
          {action === 'create' && <h3 className="text-sm font-semibold">审计说明</h3>}
          <FormField id="admin-reason" label="操作原因">
            <Textarea
              id="admin-reason"
              maxLength={3000}
              placeholder={
                action === 'create'
                  ? '至少 5 个字，说明本次邀请的业务背景或申请人'
                  : '至少 5 个字，写入操作审计'
              }
              value={draft.reason}
              onChange={(e) => set({ reason: e.target.value })}
            />
          </FormField>
          {(action === 'create' || action === 'roles') && picker}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={busy} onPress={onClose}>
            关闭
          </Button>
          <Button
            isDisabled={busy}
            onPress={() => {
              const next = plan(action, account, draft);
              if (typeof next === 'string') messageBus.warning(next);
              else submit.mutate(next);
            }}
          >
            <ConfirmIcon />
            确认
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The invitation token, shown only here; the page forgets it when this closes. */
export function InvitationTokenDialog({
  issue,
  onClose,
}: {
  issue: AdminInvitationIssue | null;
  onClose: () => void;
}) {
  return (
    <Dialog open={issue !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent aria-label="邀请令牌已生成">
        <DialogHeader>
          <DialogTitle>邀请令牌已生成</DialogTitle>
          <DialogDescription>令牌只在本次结果中展示，请立即复制并私下交付。</DialogDescription>
        </DialogHeader>
        {issue && (
          <DialogBody className="flex flex-col gap-3">
            <p className="rounded-md bg-amber-500/10 px-3 py-2 text-xs text-amber-700 dark:text-amber-400">
              邀请令牌相当于一次性注册凭证，请勿写入工单、聊天群或公开日志。
            </p>
            <FormField id="invitation-token" label="邀请令牌">
              <Input id="invitation-token" readOnly value={issue.registrationToken} className="font-mono" />
            </FormField>
            <p className="text-sm">
              {issue.account.email} · 有效至 {formatDateTime(issue.invitationExpiresAt)}
            </p>
          </DialogBody>
        )}
        <DialogFooter>
          <Button
            variant="outline"
            onPress={() => {
              if (!issue) return;
              navigator.clipboard.writeText(issue.registrationToken).then(
                () => messageBus.success('邀请令牌已复制'),
                () => messageBus.warning('复制失败，请手动选择令牌'),
              );
            }}
          >
            复制令牌
          </Button>
          <Button onPress={onClose}>关闭</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
