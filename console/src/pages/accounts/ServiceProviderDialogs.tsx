// The provider account dialogs: create, edit profile, reset password and block or unblock,
// the D-number change, and the one-time temporary password.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Copy } from 'lucide-react';
import { isApiError } from '@/api/api-error';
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
import { ReasonCounter } from '@/components/ui/list-page-parts';
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { isReasonLongEnough } from '@/lib/list-page';
import { messageBus } from '@/messages/message-bus';
import { AdminPasswordField, NewBusinessNoFields } from './AccountCommandFields';
import { OneTimePasswordDialog, type OneTimePassword } from './OneTimePasswordDialog';
import { serviceProvidersChangeBusinessNo } from './owner-accounts-api';
import { isValidNewBusinessNo } from './owner-accounts-model';
import { ProviderAvatar, ProviderLevelBadge } from './ProviderBadges';
import { ServiceProviderProfileForm } from './ServiceProviderProfileForm';
import {
  serviceProvidersCreate,
  serviceProvidersGet,
  serviceProvidersKeys,
  serviceProvidersResetPassword,
  serviceProvidersUpdate,
  serviceProvidersUpdateAccountStatus,
  useInvalidateProviderList,
} from './service-providers-api';
import {
  NEW_PROVIDER_PROFILE,
  activeOrdersMessage,
  toProfileInput,
  validateProviderLoginName,
  validateProviderProfile,
  type ServiceProviderAccount,
  type ServiceProviderDetail,
  type ServiceProviderProfileInput,
  LOGIN_NAME_RULE_ERROR,
} from './service-providers-model';

const quiet = { suppressGlobalError: true };

export function CreateServiceProviderDialog({
  open,
  onOpenChange,
  onCreated,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onCreated: (reply: OneTimePassword) => void;
}) {
  const [username, setUsername] = useState('');
  const [profile, setProfile] = useState<ServiceProviderProfileInput>(NEW_PROVIDER_PROFILE);
  const invalidateList = useInvalidateProviderList();
  const reset = () => {
    setUsername('');
    setProfile(NEW_PROVIDER_PROFILE);
  };
  const create = useMutation({
    mutationFn: () => serviceProvidersCreate(username, profile),
    meta: quiet,
    onSuccess: (reply) => {
      invalidateList();
      onOpenChange(false);
      reset();
      onCreated({ username: reply.username, temporaryPassword: reply.temporaryPassword });
      messageBus.success('打手账号已创建，请立即交付一次性临时密码');
    },
    onError: (error) => messageBus.error(error.message || '打手账号创建失败'),
  });
  const loginError = validateProviderLoginName(username);
  const profileError = validateProviderProfile(profile);
  const showRule = username.trim() !== '' && loginError !== null;
  return (
    <Dialog open={open} onOpenChange={(next) => !create.isPending && onOpenChange(next)}>
      <DialogContent aria-label="新建打手账号" dismissable={!create.isPending} className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>新建打手账号</DialogTitle>
          <DialogDescription>
            创建成功后将生成一次性临时密码。请通过保密渠道交付本人，首次登录将被强制要求修改密码。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <FormField id="provider-username" label="登录账号">
            <Input
              id="provider-username"
              required
              maxLength={80}
              placeholder="例如 ace.assassin"
              autoComplete="off"
              value={username}
              onChange={(event) => setUsername(event.target.value)}
            />
            <div className="flex justify-between gap-2">
              <p className={showRule ? 'text-xs text-destructive' : 'text-xs text-muted-foreground'}>
                {showRule
                  ? LOGIN_NAME_RULE_ERROR
                  : '用于打手客户端登录凭证；以英文字母开头，3-80 位字符，创建后不可更改。'}
              </p>
              <span className="text-xs text-muted-foreground tabular-nums">{username.length} / 80</span>
            </div>
          </FormField>
          <ServiceProviderProfileForm
            idPrefix="provider-create"
            value={profile}
            onChange={setProfile}
            error={profileError}
          />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={create.isPending} onPress={() => onOpenChange(false)}>
            取消
          </Button>
          <Button
            isDisabled={loginError !== null || profileError !== null || create.isPending}
            onPress={() => create.mutate()}
          >
            创建账号
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function EditServiceProviderDialog({
  providerId,
  onClose,
}: {
  providerId: string | null;
  onClose: () => void;
}) {
  const queryClient = useQueryClient();
  const invalidateList = useInvalidateProviderList();
  const detail = useQuery({
    queryKey: serviceProvidersKeys.detail(providerId ?? ''),
    queryFn: ({ signal }) => serviceProvidersGet(providerId ?? '', signal),
    enabled: providerId !== null,
  });
  // The form belongs to one loaded detail: a new one, a reload after a conflict included,
  // rebuilds the values from it.
  const [form, setForm] = useState<{
    source: ServiceProviderDetail;
    values: ServiceProviderProfileInput;
  } | null>(null);
  const values = detail.data
    ? form?.source === detail.data
      ? form.values
      : toProfileInput(detail.data)
    : null;
  const setValues = (next: ServiceProviderProfileInput) => {
    if (detail.data) setForm({ source: detail.data, values: next });
  };
  const save = useMutation({
    mutationFn: () => {
      if (!detail.data || !values) throw new Error('打手资料尚未加载');
      return serviceProvidersUpdate(detail.data.documentId, detail.data.profileVersion, values);
    },
    meta: quiet,
    onSuccess: (updated) => {
      queryClient.setQueryData(serviceProvidersKeys.detail(updated.documentId), updated);
      invalidateList();
      onClose();
      messageBus.success('打手账号资料已更新');
    },
    onError: (error) => {
      if (isApiError(error) && error.code === 'ORDER_VERSION_CONFLICT') {
        void detail.refetch();
        messageBus.warning('资料版本已变化，已重新加载最新内容');
        return;
      }
      messageBus.error(error.message || '打手资料保存失败');
    },
  });
  const provider = detail.data;
  const error = values ? validateProviderProfile(values) : null;
  return (
    <Dialog open={providerId !== null} onOpenChange={(next) => !next && !save.isPending && onClose()}>
      <DialogContent aria-label="编辑打手资料" dismissable={!save.isPending} className="sm:max-w-2xl">
        <DialogHeader>
          {provider ? (
            <div className="flex items-start gap-3">
              <ProviderAvatar provider={provider} fallback="打" />
              <div className="flex min-w-0 flex-col gap-1">
                <DialogTitle className="flex items-center gap-2">
                  {provider.displayName}
                  <ProviderLevelBadge level={provider.level} size="sm" />
                  <span className="text-muted-foreground">· 编辑打手资料</span>
                </DialogTitle>
                <DialogDescription>
                  {provider.serviceProviderNo} · 资料 v{provider.profileVersion}
                </DialogDescription>
                <div className="flex flex-wrap gap-1.5">
                  {provider.blocked ? (
                    <Badge variant="destructive">已禁用</Badge>
                  ) : (
                    <Badge variant="secondary">账号正常</Badge>
                  )}
                  <Badge variant="outline">{provider.activeOrderCount} 进行中单</Badge>
                  <Badge variant="outline">
                    {(provider.averageRating ?? 5).toFixed(1)}({provider.reviewCount}评)
                  </Badge>
                  <Badge variant="outline">{provider.growthPoints} 成长值</Badge>
                </div>
              </div>
            </div>
          ) : (
            <>
              <DialogTitle>编辑打手资料</DialogTitle>
              <DialogDescription>正在读取最新打手资料…</DialogDescription>
            </>
          )}
        </DialogHeader>
        <DialogBody>
          {provider && values ? (
            <ServiceProviderProfileForm
              idPrefix="provider-edit"
              value={values}
              onChange={setValues}
              blocked={provider.blocked}
              error={error}
            />
          ) : (
            <p className="py-8 text-center text-sm text-muted-foreground">正在加载资料详情…</p>
          )}
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={save.isPending} onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={!values || error !== null || save.isPending} onPress={() => save.mutate()}>
            保存资料
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export type ProviderAccountCommand = { kind: 'password' | 'status'; provider: ServiceProviderAccount };

function commandText(command: ProviderAccountCommand): [string, string] {
  const { provider } = command;
  const who = `${provider.displayName} (${provider.serviceProviderNo})`;
  if (command.kind === 'password')
    return [
      '重置登录密码',
      `为 ${who} 生成一次性临时密码，所有现有在线会话将立即失效。当前接口不会返回真实登录账号，请先确认已从安全台账掌握其 username。`,
    ];
  return provider.blocked
    ? ['恢复打手账号', `恢复 ${who} 的登录权限；接单状态仍保持暂停，需手动开启。`]
    : ['禁用打手账号', `禁用 ${who} 的登录权限并立即撤销全部会话。`];
}

function ReasonInput({
  id,
  value,
  onChange,
  placeholder,
}: {
  id: string;
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
}) {
  const length = value.trim().length;
  return (
    <FormField id={id} label="操作原因">
      <Textarea
        id={id}
        maxLength={3000}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      <div className="flex justify-between gap-2">
        <p className="text-xs text-destructive">
          {length > 0 && length < 5 ? '操作原因至少需填写 5 个字' : ''}
        </p>
        <ReasonCounter text={value} max={3000} />
      </div>
    </FormField>
  );
}

export function ProviderAccountActionDialog({
  command,
  onClose,
  onPassword,
}: {
  command: ProviderAccountCommand | null;
  onClose: () => void;
  onPassword: (reply: OneTimePassword) => void;
}) {
  const [reason, setReason] = useState('');
  const invalidateList = useInvalidateProviderList();
  const close = () => {
    setReason('');
    onClose();
  };
  const run = useMutation({
    mutationFn: async (target: ProviderAccountCommand) => {
      const { provider } = target;
      if (target.kind === 'password') return serviceProvidersResetPassword(provider.documentId, reason);
      await serviceProvidersUpdateAccountStatus(provider.documentId, {
        blocked: !provider.blocked,
        expectedProfileVersion: provider.profileVersion,
        reason,
      });
      return null;
    },
    meta: quiet,
    onSuccess: (reply, target) => {
      invalidateList();
      if (reply) {
        onPassword({ username: reply.username, temporaryPassword: reply.temporaryPassword });
        messageBus.success('密码已重置，账号现有会话已全部失效');
      } else {
        messageBus.success(
          target.provider.blocked ? '账号已恢复；接单状态仍保持暂停' : '账号已禁用并撤销所有会话',
        );
      }
      close();
    },
    onError: (error) => {
      if (isApiError(error) && error.code === 'SERVICE_PROVIDER_HAS_ACTIVE_ORDERS') {
        messageBus.error(activeOrdersMessage(error.details));
      } else if (isApiError(error) && error.code === 'ORDER_VERSION_CONFLICT') {
        invalidateList();
        messageBus.warning('账号资料版本已变化，已刷新列表');
      } else {
        messageBus.error(error.message || '账号操作失败');
      }
    },
  });
  const [title, description] = command ? commandText(command) : ['', ''];
  const blocking = command?.kind === 'status' && !command.provider.blocked;
  return (
    <Dialog open={command !== null} onOpenChange={(open) => !open && !run.isPending && close()}>
      <DialogContent aria-label={title} dismissable={!run.isPending}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {blocking && command && (
            <div
              role="note"
              className="rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm"
            >
              <p className="font-medium text-amber-800 dark:text-amber-300">操作风险提示</p>
              <p className="text-amber-800/90 dark:text-amber-200/90">
                当前进行中订单数：{command.provider.activeOrderCount}
                。若仍有进行中订单，后端将拒绝禁用请求，请先完成改派或结单。
              </p>
            </div>
          )}
          <ReasonInput
            id="provider-command-reason"
            value={reason}
            onChange={setReason}
            placeholder="至少填写 5 个字，说明操作背景与预期影响，将写入审计记录"
          />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={run.isPending} onPress={close}>
            取消
          </Button>
          <Button
            variant={blocking ? 'destructive' : 'default'}
            isDisabled={!isReasonLongEnough(reason) || run.isPending}
            onPress={() => command && run.mutate(command)}
          >
            确认执行
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function ChangeProviderBusinessNoDialog({
  provider,
  onClose,
}: {
  provider: ServiceProviderAccount | null;
  onClose: () => void;
}) {
  const [number, setNumber] = useState('');
  const [repeat, setRepeat] = useState('');
  const [reason, setReason] = useState('');
  const [adminPassword, setAdminPassword] = useState('');
  const invalidateList = useInvalidateProviderList();
  const close = () => {
    setNumber('');
    setRepeat('');
    setReason('');
    setAdminPassword('');
    onClose();
  };
  const change = useMutation({
    mutationFn: (target: ServiceProviderAccount) =>
      serviceProvidersChangeBusinessNo(target.documentId, {
        businessNo: number,
        expectedProfileVersion: target.profileVersion,
        reason: reason.trim(),
        currentAdminPassword: adminPassword,
      }),
    meta: quiet,
    onSuccess: () => {
      invalidateList();
      close();
      messageBus.success('打手 D 号已修改，旧号已永久退役');
    },
    onError: (error) => {
      if (isApiError(error) && error.status === 409) invalidateList();
      messageBus.error(error.message || '打手 D 号修改失败');
    },
  });
  const ready =
    isValidNewBusinessNo(number, repeat, 'D') && isReasonLongEnough(reason) && adminPassword !== '';
  return (
    <Dialog open={provider !== null} onOpenChange={(open) => !open && !change.isPending && close()}>
      <DialogContent aria-label="修改打手 D 号" dismissable={!change.isPending}>
        <DialogHeader>
          <DialogTitle>修改打手 D 号</DialogTitle>
          <DialogDescription>
            只允许系统自动号池已保留的靓号。旧号永久退役，历史订单、结算和审计快照不会改写。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          {provider && (
            <p className="text-sm">
              {provider.displayName} 当前编号：<span className="font-mono">{provider.serviceProviderNo}</span>
            </p>
          )}
          <NewBusinessNoFields
            idPrefix="provider"
            prefix="D"
            number={number}
            repeat={repeat}
            onNumberChange={setNumber}
            onRepeatChange={setRepeat}
          />
          <ReasonInput
            id="provider-number-reason"
            value={reason}
            onChange={setReason}
            placeholder="至少 5 个字，将写入审计记录"
          />
          <AdminPasswordField
            id="provider-number-password"
            value={adminPassword}
            onChange={setAdminPassword}
          />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={change.isPending} onPress={close}>
            取消
          </Button>
          <Button isDisabled={!ready || change.isPending} onPress={() => provider && change.mutate(provider)}>
            确认修改
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function CopyPasswordButton({ password }: { password: string }) {
  const copy = async () => {
    try {
      if (!navigator.clipboard) throw new Error('no clipboard');
      await navigator.clipboard.writeText(password);
      messageBus.success('临时密码已复制到剪贴板');
    } catch {
      messageBus.error('无法访问系统剪贴板，请手动复制临时密码');
    }
  };
  return (
    <TooltipTrigger>
      <Button variant="ghost" size="icon-sm" aria-label="复制临时密码" onPress={() => void copy()}>
        <Copy />
      </Button>
      <TooltipContent>复制密码</TooltipContent>
    </TooltipTrigger>
  );
}

/** Shown once; the password lives only in the page's state and is dropped on confirmation. */
export function ProviderTemporaryPasswordDialog({
  reply,
  onDone,
}: {
  reply: OneTimePassword | null;
  onDone: () => void;
}) {
  return (
    <OneTimePasswordDialog
      reply={reply}
      description="临时凭证已成功生成。账号与密码仅在此窗口中展示一次，关闭后将无法再次查询。"
      copy={(password) => <CopyPasswordButton password={password} />}
      onDone={onDone}
    >
      <p className="text-sm text-muted-foreground">
        请通过企业加密信道安全交付给打手本人，并提示其首次登录客户端后必须修改密码。
      </p>
    </OneTimePasswordDialog>
  );
}
