// One provider as a card: ribbon, header with avatar and level badge, status strip, figures,
// and the footer with the capability and commission buttons and the three action menus.
import { BarChart3, CalendarClock, Coins, ImagePlay, Layers, LoaderCircle, UserCog } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '@/components/ui/button';
import { DropdownMenu } from '@/components/ui/dropdown-menu';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryLabel } from '@/dictionaries';
import { cn } from '@/lib/utils';
import {
  bookingLabel,
  groupedPoints,
  protectionLabel,
  providerRibbon,
  type ProviderMenuAction,
  type ProviderMenuGroup,
} from './provider-card-model';
import { ProviderAvatar, ProviderLevelBadge, ProviderLevelLabel } from './ProviderBadges';
import { ratingLabel, type ServiceProviderAccount } from './service-providers-model';

const toneClasses: Record<ProviderMenuGroup['tone'], string> = {
  blue: 'text-blue-600 hover:bg-blue-500/10 dark:text-blue-400',
  cyan: 'text-cyan-600 hover:bg-cyan-500/10 dark:text-cyan-400',
  emerald: 'text-emerald-600 hover:bg-emerald-500/10 dark:text-emerald-400',
};
const groupIcons: Record<ProviderMenuGroup['id'], ReactNode> = {
  account: <UserCog />,
  showcase: <ImagePlay />,
  performance: <BarChart3 />,
};

export function ProviderActionMenu({
  group,
  provider,
  onAction,
}: {
  group: ProviderMenuGroup;
  provider: ServiceProviderAccount;
  onAction: (action: ProviderMenuAction) => void;
}) {
  const label = `${group.title} ${provider.serviceProviderNo}`;
  return (
    <DropdownMenu
      aria-label={label}
      items={group.items.map((item) => ({
        id: item.id,
        label: item.label,
        disabled: !item.enabled,
        ...(item.destructive ? { variant: 'destructive' as const } : {}),
      }))}
      onAction={(id) => onAction(id as ProviderMenuAction)}
      trigger={({ ref, toggle, expanded, controls, onKeyDown }) => (
        <TooltipTrigger>
          <Button
            ref={ref}
            size="icon-sm"
            variant="ghost"
            className={toneClasses[group.tone]}
            aria-label={label}
            aria-haspopup="menu"
            aria-expanded={expanded}
            aria-controls={controls}
            isDisabled={!group.enabled}
            onPress={toggle}
            onKeyDown={onKeyDown}
          >
            {groupIcons[group.id]}
          </Button>
          <TooltipContent>{group.title}</TooltipContent>
        </TooltipTrigger>
      )}
    />
  );
}

function Ribbon({ provider }: { provider: ServiceProviderAccount }) {
  const ribbon = providerRibbon(provider);
  const text = ribbon.text ?? (
    <DictionaryLabel code="SERVICE_PROVIDER_WORK_STATUS" value={provider.workStatus} />
  );
  return (
    <span
      data-ribbon={ribbon.kind}
      className={cn(
        'absolute top-0 right-0 flex items-center gap-1.5 rounded-bl-lg px-2.5 py-1 text-xs font-medium',
        ribbon.kind === 'blocked' && 'bg-destructive text-white',
        ribbon.kind === 'busy' && 'bg-emerald-600 text-white',
        ribbon.kind === 'available' && 'bg-emerald-500/15 text-emerald-700 dark:text-emerald-300',
        ribbon.kind === 'stopped' && 'bg-muted text-muted-foreground',
      )}
    >
      {ribbon.kind === 'busy' && (
        <LoaderCircle aria-hidden className="size-3 animate-spin motion-reduce:animate-none" />
      )}
      {ribbon.kind === 'available' && (
        <span
          aria-hidden
          className="size-1.5 animate-pulse rounded-full bg-emerald-500 motion-reduce:animate-none"
        />
      )}
      {ribbon.kind === 'stopped' && <span aria-hidden className="size-1.5 rounded-full bg-red-500" />}
      {text}
    </span>
  );
}

function Figure({ label, children, highlight }: { label: string; children: ReactNode; highlight?: boolean }) {
  return (
    <div className="flex min-w-0 flex-col gap-0.5">
      <dt className="text-xs text-muted-foreground">{label}</dt>
      <dd
        className={cn(
          'truncate text-sm font-semibold tabular-nums',
          highlight && 'text-orange-600 dark:text-orange-400',
        )}
      >
        {children}
      </dd>
    </div>
  );
}

export function ServiceProviderCard({
  provider,
  groups,
  canManage,
  canCommission,
  onAction,
  onCapabilities,
  onCommission,
}: {
  provider: ServiceProviderAccount;
  groups: ProviderMenuGroup[];
  canManage: boolean;
  canCommission: boolean;
  onAction: (action: ProviderMenuAction) => void;
  onCapabilities?: () => void;
  onCommission?: () => void;
}) {
  const protection = protectionLabel(provider);
  const available = !provider.blocked && provider.workStatus === 'AVAILABLE';
  return (
    <article
      aria-label={`${provider.displayName} ${provider.serviceProviderNo}`}
      data-provider-card={provider.serviceProviderNo}
      data-blocked={provider.blocked || undefined}
      className={cn(
        'relative flex flex-col gap-3 overflow-hidden rounded-xl border bg-card p-4 shadow-xs',
        provider.blocked && 'opacity-60 grayscale',
      )}
    >
      <Ribbon provider={provider} />
      {provider.featured && !provider.blocked && (
        <span className="absolute top-0 left-0 rounded-br-lg bg-amber-500 px-2.5 py-1 text-xs font-medium text-white">
          推荐
        </span>
      )}
      <header className="mt-4 flex items-center gap-3">
        <div className="relative">
          <ProviderAvatar provider={provider} />
          {provider.blocked && (
            <span
              role="img"
              aria-label="账号已禁用"
              className="absolute -right-0.5 -bottom-0.5 size-3 rounded-full border-2 border-card bg-red-500"
            />
          )}
          {available && (
            <span
              role="img"
              aria-label="接单中"
              className="absolute -right-0.5 -bottom-0.5 size-3 rounded-full border-2 border-card bg-emerald-500"
            />
          )}
        </div>
        <div className="min-w-0 flex-1">
          <div className="truncate font-semibold">{provider.displayName}</div>
          <div className="font-mono text-xs text-muted-foreground">{provider.serviceProviderNo}</div>
        </div>
        <div className="flex flex-col items-center gap-1">
          <ProviderLevelBadge level={provider.level} />
          <ProviderLevelLabel level={provider.level} />
        </div>
      </header>
      {provider.blocked ? (
        <p className="rounded-md bg-destructive/10 px-3 py-2 text-center text-xs text-destructive">
          该打手账户已被禁用
        </p>
      ) : (
        <ul
          aria-label="账号状态"
          className="grid grid-cols-4 gap-1 rounded-md bg-muted/60 p-1.5 text-center text-xs"
        >
          <li>正常</li>
          <li>
            <DictionaryLabel code="SERVICE_PROVIDER_WORK_STATUS" value={provider.workStatus} />
          </li>
          <li title={bookingLabel(provider)} data-booking={bookingLabel(provider)}>
            <span
              className={
                bookingLabel(provider) === '支持在线预约'
                  ? 'text-emerald-600 dark:text-emerald-400'
                  : 'text-muted-foreground line-through'
              }
            >
              预约
            </span>
          </li>
          <li>
            <DictionaryLabel code="SERVICE_PROVIDER_DISPLAY_STATUS" value={provider.displayStatus} />
          </li>
        </ul>
      )}
      <dl className="grid grid-cols-2 gap-x-3 gap-y-2">
        <Figure label="进行中订单" highlight={provider.activeOrderCount > 0}>
          {provider.activeOrderCount}
        </Figure>
        <Figure label="已完成订单">{provider.completedOrderCount}</Figure>
        <Figure label="综合评分">
          {ratingLabel(provider)}{' '}
          <span className="text-xs font-normal text-muted-foreground">({provider.reviewCount})</span>
        </Figure>
        <Figure label="成长积分">
          <span className="inline-flex items-center gap-1">
            {groupedPoints(provider.growthPoints)}
            {protection && (
              <span title={protection} aria-label={protection} role="img">
                <CalendarClock aria-hidden className="size-3.5 text-sky-600 dark:text-sky-400" />
              </span>
            )}
          </span>
        </Figure>
      </dl>
      <footer className="mt-auto flex items-center gap-1.5 border-t pt-3">
        <Button
          size="sm"
          variant="outline"
          isDisabled={!canManage || !onCapabilities}
          onPress={onCapabilities}
        >
          <Layers data-icon="inline-start" />
          服务
        </Button>
        <Button
          size="sm"
          variant="outline"
          isDisabled={!canCommission || !onCommission}
          onPress={onCommission}
        >
          <Coins data-icon="inline-start" />
          佣金
        </Button>
        <div className="ml-auto flex items-center gap-0.5">
          {groups.map((group) => (
            <ProviderActionMenu key={group.id} group={group} provider={provider} onAction={onAction} />
          ))}
        </div>
      </footer>
    </article>
  );
}
