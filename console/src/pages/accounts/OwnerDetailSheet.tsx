// The owner's side sheet: profile, order statistics and wallet load on their own, each keeping
// its last good data with a note when a refresh fails; the action bar opens the dialogs.
import { useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Avatar, AvatarFallback, AvatarImage } from '@/components/ui/avatar';
import { Badge } from '@/components/ui/badge';
import { Button, ButtonLink } from '@/components/ui/button';
import {
  Sheet,
  SheetBody,
  SheetContent,
  SheetDescription,
  SheetHeader,
  SheetTitle,
} from '@/components/ui/sheet';
import { DictionaryLabel } from '@/dictionaries';
import { formatCents, formatDateTime } from '@/lib/format';
import { usePermissions } from '@/permissions/permission-store';
import { isSuperAdmin, useAdminSession } from '@/session/session-store';
import { OwnerAccountCommandDialog, OwnerProfileDialog, type OwnerCommandKind } from './OwnerDialogs';
import {
  ownerAccountsGet,
  ownerAccountsKeys,
  ownerAccountsOrderStats,
  ownerAccountsWallet,
} from './owner-accounts-api';
import {
  ORDER_STATUS_ORDER,
  orderStageLabel,
  registrationChannelLabel,
  temporaryPasswordLabel,
  visiblePhone,
  type OwnerAccount,
  type OwnerListRow,
} from './owner-accounts-model';

export function OwnerAvatar({
  owner,
  size,
}: {
  owner: Pick<OwnerListRow, 'avatarUrl' | 'nickname' | 'ownerNo'>;
  size: 'sm' | 'lg';
}) {
  const fallback = owner.nickname.trim().charAt(0) || owner.ownerNo.slice(-1);
  return (
    <Avatar size={size}>
      {owner.avatarUrl && <AvatarImage src={owner.avatarUrl} alt="" />}
      <AvatarFallback>{fallback}</AvatarFallback>
    </Avatar>
  );
}

function Note({ tone = 'amber', children }: { tone?: 'amber' | 'red'; children: ReactNode }) {
  return (
    <p
      role="alert"
      className={
        tone === 'red'
          ? 'rounded-md bg-destructive/10 px-3 py-2 text-xs text-destructive'
          : 'rounded-md bg-amber-500/10 px-3 py-2 text-xs text-amber-700 dark:text-amber-400'
      }
    >
      {children}
    </p>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-0.5">
      <dt className="text-xs text-muted-foreground">{label}</dt>
      <dd className="text-sm">{children}</dd>
    </div>
  );
}

function Card({ title, note, children }: { title: string; note: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-3 rounded-lg border p-4">
      <div>
        <h3 className="text-sm font-semibold">{title}</h3>
        <p className="text-xs text-muted-foreground">{note}</p>
      </div>
      {children}
    </section>
  );
}

function Tile({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="rounded-md bg-muted/50 px-3 py-2">
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="text-lg font-semibold tabular-nums">{value}</div>
    </div>
  );
}

function OrderStatsCard({ owner }: { owner: OwnerAccount }) {
  const stats = useQuery({
    queryKey: ownerAccountsKeys.stats(owner.documentId),
    queryFn: ({ signal }) => ownerAccountsOrderStats(owner.documentId, signal),
  });
  if (stats.isPending) return <p className="text-sm text-muted-foreground">加载订单统计…</p>;
  if (!stats.data)
    return (
      <p className="flex items-center gap-2 text-sm">
        订单统计加载失败：{stats.error?.message}
        <Button size="sm" variant="outline" onPress={() => void stats.refetch()}>
          重试
        </Button>
      </p>
    );
  const data = stats.data;
  return (
    <div className="flex flex-col gap-3">
      {stats.isError && <Note>刷新失败，当前展示的是订单统计缓存快照：{stats.error.message}</Note>}
      <div className="grid grid-cols-4 gap-2">
        <Tile label="全部订单" value={data.total} />
        <Tile label="活动订单" value={data.active} />
        {data.byStage.slice(0, 2).map((stage) => (
          <Tile key={stage.stage} label={orderStageLabel(stage.stage)} value={stage.count} />
        ))}
      </div>
      <div className="flex flex-wrap gap-1.5">
        {ORDER_STATUS_ORDER.map((status) => (
          <ButtonLink
            key={status}
            size="sm"
            variant="outline"
            href={`#/order-operations/orders?ownerNo=${encodeURIComponent(owner.ownerNo)}&status=${encodeURIComponent(status)}`}
          >
            <DictionaryLabel code="ORDER_STATUS" value={status} /> {data.byStatus[status] ?? 0}
          </ButtonLink>
        ))}
      </div>
      <p className="flex items-center gap-2 text-xs text-muted-foreground">
        数据时间：{formatDateTime(data.asOf)}
        <Button size="sm" variant="ghost" onPress={() => void stats.refetch()}>
          刷新统计
        </Button>
      </p>
    </div>
  );
}

function WalletCard({ owner }: { owner: OwnerAccount }) {
  const wallet = useQuery({
    queryKey: ownerAccountsKeys.wallet(owner.documentId),
    queryFn: ({ signal }) => ownerAccountsWallet(owner.documentId, signal),
  });
  if (wallet.isPending) return <p className="text-sm text-muted-foreground">加载钱包余额…</p>;
  if (!wallet.data)
    return (
      <p className="flex items-center gap-2 text-sm">
        钱包查询失败：{wallet.error?.message}
        <Button size="sm" variant="outline" onPress={() => void wallet.refetch()}>
          重试
        </Button>
      </p>
    );
  const data = wallet.data;
  if (data.walletStatus === 'NOT_PROVISIONED')
    return (
      <div className="flex flex-col gap-2">
        {wallet.isError && <Note tone="red">刷新失败，以下开户状态来自缓存快照：{wallet.error.message}</Note>}
        <Note>该老板钱包尚未开通；系统没有把缺失钱包伪装成余额 0。</Note>
        <p className="flex items-center gap-2 text-xs text-muted-foreground">
          数据时间：{formatDateTime(data.asOf)}
          <Button size="sm" variant="ghost" onPress={() => void wallet.refetch()}>
            刷新状态
          </Button>
        </p>
      </div>
    );
  if (data.walletStatus !== 'READY') return <p className="text-sm">钱包状态暂不可用，请刷新后重试。</p>;
  return (
    <div className="flex flex-col gap-2">
      {wallet.isError && <Note>刷新失败，当前展示的是上次成功获取的余额快照：{wallet.error.message}</Note>}
      <div className="grid grid-cols-3 gap-2">
        <Tile label="可用余额" value={formatCents(data.availableAmount)} />
        <Tile label="冻结余额" value={formatCents(data.frozenAmount)} />
        <Tile label="总余额" value={formatCents(data.totalAmount)} />
      </div>
      <p className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
        钱包号：{data.accountNo ?? '—'} · 数据时间：{formatDateTime(data.asOf)}
        <ButtonLink
          size="sm"
          variant="outline"
          href={`#/finance-operations/payments/ledger?accountId=${encodeURIComponent(data.accountId ?? '')}`}
        >
          查看资金流水
        </ButtonLink>
        <Button size="sm" variant="ghost" onPress={() => void wallet.refetch()}>
          刷新余额
        </Button>
      </p>
    </div>
  );
}

function ProfileCard({
  owner,
  superAdmin,
  canReadOrders,
}: {
  owner: OwnerAccount;
  superAdmin: boolean;
  canReadOrders: boolean;
}) {
  return (
    <section aria-label="基本资料" className="flex flex-col gap-4 rounded-lg border p-4">
      <div className="flex items-center gap-3">
        <OwnerAvatar owner={owner} size="lg" />
        <div className="flex flex-col gap-1">
          <div className="flex items-center gap-2">
            <span className="font-semibold">{owner.nickname}</span>
            {owner.blocked ? (
              <Badge variant="destructive">已禁用</Badge>
            ) : (
              <Badge variant="secondary">正常</Badge>
            )}
            {owner.mustChangePassword && <Badge variant="outline">待强制改密</Badge>}
          </div>
          <span className="font-mono text-xs text-muted-foreground">{owner.ownerNo}</span>
        </div>
      </div>
      <dl className="grid grid-cols-2 gap-3">
        <Field label="注册方式">{registrationChannelLabel(owner.registrationChannel, true)}</Field>
        <Field label={superAdmin ? '手机号（仅超级管理员）' : '手机号'}>
          {visiblePhone(owner, superAdmin)}
        </Field>
        <Field label="登录账号">{owner.usernameMasked ?? '—'}</Field>
        <Field label="注册时间">{formatDateTime(owner.registeredAt)}</Field>
        <Field label="最近登录">{formatDateTime(owner.lastLoginAt)}</Field>
        <Field label="密码更新时间">{formatDateTime(owner.passwordChangedAt)}</Field>
        <Field label="临时密码有效期">
          {temporaryPasswordLabel(
            {
              mustChangePassword: owner.mustChangePassword ?? false,
              temporaryPasswordExpiresAt: owner.temporaryPasswordExpiresAt ?? null,
            },
            formatDateTime,
          )}
        </Field>
        <Field label="登录锁定">
          {owner.loginLocked && owner.lockedUntil ? `锁定至 ${formatDateTime(owner.lockedUntil)}` : '未锁定'}
        </Field>
        {canReadOrders && (
          <>
            <Field label="总订单">{owner.totalOrderCount ?? '—'}</Field>
            <Field label="活动订单">{owner.activeOrderCount ?? '—'}</Field>
          </>
        )}
      </dl>
    </section>
  );
}

export function OwnerDetailSheet({ ownerId, onClose }: { ownerId: string | null; onClose: () => void }) {
  const permissions = usePermissions();
  const superAdmin = isSuperAdmin(useAdminSession()?.user);
  const [profileOpen, setProfileOpen] = useState(false);
  const [command, setCommand] = useState<OwnerCommandKind | null>(null);
  const detail = useQuery({
    queryKey: ownerAccountsKeys.detail(ownerId ?? ''),
    queryFn: ({ signal }) => ownerAccountsGet(ownerId ?? '', signal),
    enabled: ownerId !== null,
  });
  const owner = detail.data;
  const canReadOrders = permissions.has('order.read');
  const actions: { label: string; run: () => void; destructive?: boolean }[] = [];
  if (owner) {
    if (permissions.has('owner.profile.manage'))
      actions.push({ label: '修改资料', run: () => setProfileOpen(true) });
    if (permissions.has('owner.password.reset') && owner.passwordResetSupported)
      actions.push({ label: '重置密码', run: () => setCommand('password') });
    if (permissions.has('owner.account.manage')) {
      actions.push({ label: '撤销会话', run: () => setCommand('sessions') });
      actions.push(
        owner.blocked
          ? { label: '恢复账号', run: () => setCommand('status') }
          : { label: '禁用账号', run: () => setCommand('status'), destructive: true },
      );
    }
    if (superAdmin) actions.push({ label: '修改 V 号', run: () => setCommand('businessNo') });
  }

  return (
    <Sheet open={ownerId !== null} onOpenChange={(open) => !open && onClose()}>
      <SheetContent side="right" panelClassName="w-full sm:max-w-2xl" aria-label="老板账号详情">
        <SheetHeader>
          <SheetTitle>老板账号详情</SheetTitle>
          <SheetDescription>基本资料、订单、余额和账号安全按当前管理员权限独立加载。</SheetDescription>
        </SheetHeader>
        <SheetBody className="flex flex-col gap-4 overflow-y-auto">
          {detail.isPending && <p className="text-sm text-muted-foreground">正在加载老板详情…</p>}
          {!owner && detail.isError && (
            <p className="flex items-center gap-2 text-sm">
              老板详情加载失败：{detail.error.message}
              <Button size="sm" variant="outline" onPress={() => void detail.refetch()}>
                重试
              </Button>
            </p>
          )}
          {owner && (
            <>
              {detail.isError && (
                <Note>详情刷新失败，当前展示的是上次成功获取的资料：{detail.error.message}</Note>
              )}
              <ProfileCard owner={owner} superAdmin={superAdmin} canReadOrders={canReadOrders} />
              {actions.length > 0 && (
                <div className="flex flex-wrap gap-2" role="toolbar" aria-label="账号操作">
                  {actions.map((action) => (
                    <Button
                      key={action.label}
                      size="sm"
                      variant={action.destructive ? 'destructive' : 'outline'}
                      onPress={action.run}
                    >
                      {action.label}
                    </Button>
                  ))}
                </div>
              )}
              <Card title="订单状态" note="统计当前未归档订单；点击状态可进入订单管理核对明细。">
                {canReadOrders ? (
                  <OrderStatsCard owner={owner} />
                ) : (
                  <p className="text-sm text-muted-foreground">
                    当前账号没有 order.read，订单状态明细未加载。
                  </p>
                )}
              </Card>
              <Card title="账户余额" note="只读展示；余额变更必须继续通过资金中心完成。">
                {permissions.has('payment.read') ? (
                  <WalletCard owner={owner} />
                ) : (
                  <p className="text-sm text-muted-foreground">当前账号没有 payment.read，钱包信息未加载。</p>
                )}
              </Card>
              <OwnerProfileDialog owner={owner} open={profileOpen} onOpenChange={setProfileOpen} />
              <OwnerAccountCommandDialog owner={owner} kind={command} onClose={() => setCommand(null)} />
            </>
          )}
        </SheetBody>
      </SheetContent>
    </Sheet>
  );
}
