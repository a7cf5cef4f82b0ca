// The owner sheet's dialogs: profile, the account commands and the one-time temporary password.
import { useRef, useState } from 'react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { Button } from '@/components/ui/button';
import { CopyButton } from '@/components/ui/copy-button';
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
import { formatDateTime } from '@/lib/format';
import { messageBus } from '@/messages/message-bus';
import { AdminPasswordField, NewBusinessNoFields } from './AccountCommandFields';
import { OneTimePasswordDialog } from './OneTimePasswordDialog';
import {
  ownerAccountsChangeBusinessNo,
  ownerAccountsKeys,
  ownerAccountsResetPassword,
  ownerAccountsRevokeSessions,
  ownerAccountsUpdate,
  ownerAccountsUpdateStatus,
  ownerProfileImageUpload,
  type TemporaryPasswordReply,
} from './owner-accounts-api';
import { avatarChange, isValidNewBusinessNo, type OwnerAccount } from './owner-accounts-model';

export type OwnerCommandKind = 'password' | 'sessions' | 'status' | 'businessNo';

function useOwnerRefresh(owner: OwnerAccount) {
  const queryClient = useQueryClient();
  return (updated?: OwnerAccount) => {
    if (updated) queryClient.setQueryData(ownerAccountsKeys.detail(owner.documentId), updated);
    void queryClient.invalidateQueries({ queryKey: ownerAccountsKeys.listAll });
    void queryClient.invalidateQueries({ queryKey: ownerAccountsKeys.detail(owner.documentId), exact: true });
  };
}

function useConflictRefetch(owner: OwnerAccount) {
  const queryClient = useQueryClient();
  return (error: unknown) => {
    if (isApiError(error) && error.status === 409)
      void queryClient.invalidateQueries({
        queryKey: ownerAccountsKeys.detail(owner.documentId),
        exact: true,
      });
  };
}

function ReasonField({
  id,
  value,
  onChange,
}: {
  id: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <FormField id={id} label="修改原因">
      <Textarea
        id={id}
        maxLength={3000}
        placeholder="至少 5 个字，将写入审计记录"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </FormField>
  );
}

export function OwnerProfileDialog({
  owner,
  open,
  onOpenChange,
}: {
  owner: OwnerAccount;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const [nickname, setNickname] = useState(owner.nickname);
  const [file, setFile] = useState<File | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const [removeAvatar, setRemoveAvatar] = useState(false);
  const [reason, setReason] = useState('');
  const refresh = useOwnerRefresh(owner);
  const onConflict = useConflictRefetch(owner);
  const save = useMutation({
    mutationFn: async () => {
      const uploaded = file ? await ownerProfileImageUpload(file) : null;
      return ownerAccountsUpdate(owner.documentId, {
        nickname: nickname.trim(),
        reason: reason.trim(),
        expectedProfileVersion: owner.profileVersion,
        ...avatarChange(uploaded?.documentId ?? null, removeAvatar),
      });
    },
    onSuccess: (updated) => {
      refresh(updated);
      onOpenChange(false);
      setReason('');
      messageBus.success('老板资料已更新');
    },
    onError: (error) => {
      onConflict(error);
      messageBus.error(error.message || '老板资料更新失败');
    },
  });
  const ready = nickname.trim() !== '' && reason.trim().length >= 5;
  return (
    <Dialog open={open} onOpenChange={(next) => !save.isPending && onOpenChange(next)}>
      <DialogContent aria-label="修改老板资料" dismissable={!save.isPending}>
        <DialogHeader>
          <DialogTitle>修改老板资料</DialogTitle>
          <DialogDescription>
            仅修改展示昵称和头像；登录账号、手机号及注册渠道不属于普通资料字段。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3">
          <FormField id="owner-nickname" label="昵称">
            <Input
              id="owner-nickname"
              maxLength={40}
              value={nickname}
              onChange={(e) => setNickname(e.target.value)}
            />
          </FormField>
          <FormField id="owner-avatar" label="新头像">
            {/* The engine's own file control speaks the system's language; ours speaks Chinese. */}
            <div className="flex items-center gap-2">
              <input
                ref={picker}
                id="owner-avatar"
                type="file"
                accept="image/*"
                className="sr-only"
                onChange={(event) => {
                  setFile(event.target.files?.[0] ?? null);
                  setRemoveAvatar(false);
                  // The same file chosen again after a removal must fire a change.
                  event.target.value = '';
                }}
              />
              <Button size="sm" variant="outline" onPress={() => picker.current?.click()}>
                选择图片
              </Button>
              <span className="min-w-0 flex-1 truncate text-sm text-muted-foreground">
                {file ? file.name : '未选择文件'}
              </span>
            </div>
          </FormField>
          {owner.avatarUrl && (
            <Button
              size="sm"
              className="self-start"
              variant={removeAvatar ? 'secondary' : 'outline'}
              onPress={() => {
                setRemoveAvatar(true);
                setFile(null);
              }}
            >
              {removeAvatar ? '已选择移除头像' : '移除当前头像'}
            </Button>
          )}
          <ReasonField id="owner-profile-reason" value={reason} onChange={setReason} />
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={save.isPending} onPress={() => onOpenChange(false)}>
            关闭
          </Button>
          <Button isDisabled={!ready || save.isPending} onPress={() => save.mutate()}>
            保存资料
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

const COMMAND_TEXT: Record<OwnerCommandKind, (owner: OwnerAccount) => [string, string]> = {
  password: () => [
    '重置老板密码',
    '系统将生成一次性临时密码、撤销全部旧会话，并要求老板首次登录后强制改密。',
  ],
  sessions: () => ['撤销老板全部会话', '老板当前所有 access/refresh 会话将立即失效，但密码和订单状态不变。'],
  status: (owner) =>
    owner.blocked
      ? ['恢复老板账号', '恢复老板登录权限，不改变既有订单。']
      : ['禁用老板账号', '立即禁止老板登录并撤销全部会话，不自动取消或修改订单。'],
  businessNo: () => [
    '修改老板 V 号',
    '只允许系统自动号池已保留的靓号；旧号永久退役，历史订单和审计快照不会改写。',
  ],
};

export function OwnerAccountCommandDialog({
  owner,
  kind,
  onClose,
}: {
  owner: OwnerAccount;
  kind: OwnerCommandKind | null;
  onClose: () => void;
}) {
  const [reason, setReason] = useState('');
  const [adminPassword, setAdminPassword] = useState('');
  const [number, setNumber] = useState('');
  const [repeat, setRepeat] = useState('');
  const [temporary, setTemporary] = useState<TemporaryPasswordReply | null>(null);
  const refresh = useOwnerRefresh(owner);
  const onConflict = useConflictRefetch(owner);
  const close = () => {
    setReason('');
    setAdminPassword('');
    setNumber('');
    setRepeat('');
    onClose();
  };
  const run = useMutation({
    mutationFn: async (): Promise<OwnerAccount | TemporaryPasswordReply | void> => {
      const base = { expectedProfileVersion: owner.profileVersion, reason: reason.trim() };
      switch (kind) {
        case 'status':
          return ownerAccountsUpdateStatus(owner.documentId, { ...base, blocked: !owner.blocked });
        case 'sessions':
          return ownerAccountsRevokeSessions(owner.documentId, base);
        case 'businessNo':
          return ownerAccountsChangeBusinessNo(owner.documentId, {
            ...base,
            businessNo: number,
            currentAdminPassword: adminPassword,
          });
        case 'password':
          return ownerAccountsResetPassword(owner.documentId, {
            ...base,
            currentAdminPassword: adminPassword,
          });
        default:
          return undefined;
      }
    },
    onSuccess: (result) => {
      if (result && 'temporaryPassword' in result) {
        setTemporary(result);
        refresh();
      } else {
        refresh(result && 'documentId' in result ? result : undefined);
      }
      close();
      messageBus.success('账号操作已完成');
    },
    onError: (error) => {
      onConflict(error);
      messageBus.error(error.message || '账号操作失败');
    },
  });
  const needsPassword = kind === 'password' || kind === 'businessNo';
  const ready =
    reason.trim().length >= 5 &&
    (!needsPassword || adminPassword !== '') &&
    (kind !== 'businessNo' || isValidNewBusinessNo(number, repeat));
  const [title, description] = kind ? COMMAND_TEXT[kind](owner) : ['', ''];
  const destructive = kind === 'status' && !owner.blocked;
  return (
    <>
      <Dialog open={kind !== null} onOpenChange={(open) => !open && !run.isPending && close()}>
        <DialogContent aria-label={title} dismissable={!run.isPending}>
          <DialogHeader>
            <DialogTitle>{title}</DialogTitle>
            <DialogDescription>{description}</DialogDescription>
          </DialogHeader>
          <DialogBody className="flex flex-col gap-3">
            {kind === 'businessNo' && (
              <>
                <p className="text-sm">当前编号：{owner.ownerNo}</p>
                <NewBusinessNoFields
                  idPrefix="owner"
                  prefix="V"
                  number={number}
                  repeat={repeat}
                  onNumberChange={setNumber}
                  onRepeatChange={setRepeat}
                />
              </>
            )}
            <FormField id="owner-command-reason" label="操作原因">
              <Textarea
                id="owner-command-reason"
                maxLength={3000}
                placeholder="至少 5 个字，将写入审计记录"
                value={reason}
                onChange={(event) => setReason(event.target.value)}
              />
            </FormField>
            {needsPassword && (
              <AdminPasswordField
                id="owner-command-password"
                value={adminPassword}
                onChange={setAdminPassword}
              />
            )}
          </DialogBody>
          <DialogFooter>
            <Button variant="outline" isDisabled={run.isPending} onPress={close}>
              关闭
            </Button>
            <Button
              variant={destructive ? 'destructive' : 'default'}
              isDisabled={!ready || run.isPending}
              onPress={() => run.mutate()}
            >
              确认执行
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <TemporaryPasswordDialog reply={temporary} onDone={() => setTemporary(null)} />
    </>
  );
}

/** Shown once; the password lives only in this state and is dropped when it closes. */
export function TemporaryPasswordDialog({
  reply,
  onDone,
}: {
  reply: TemporaryPasswordReply | null;
  onDone: () => void;
}) {
  return (
    <OneTimePasswordDialog
      reply={reply}
      description="关闭后无法再次查询，请通过安全渠道交付给老板。"
      copy={(password) => <CopyButton text={password} label="临时密码" />}
      onDone={onDone}
    >
      {reply && <p className="text-sm text-muted-foreground">有效期至：{formatDateTime(reply.expiresAt)}</p>}
    </OneTimePasswordDialog>
  );
}
