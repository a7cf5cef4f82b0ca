// What a provider card shows: the level badge, the corner ribbon, the status strip, the
// figures, and the action menus with each item enabled for the operator's rights.
import type { ServiceProviderAccount } from './service-providers-model';

export const providerLevelBadges: Readonly<Record<string, string>> = {
  BRONZE: '/assets/images/service-provider-ranks/bronze.png',
  SILVER: '/assets/images/service-provider-ranks/silver.png',
  GOLD: '/assets/images/service-provider-ranks/gold.png',
  PLATINUM: '/assets/images/service-provider-ranks/platinum.png',
  DIAMOND: '/assets/images/service-provider-ranks/diamond.png',
};

/** The level label's colour pair (text on a tinted ground), light and dark. */
export const providerLevelTones: Readonly<Record<string, string>> = {
  BRONZE: 'bg-amber-100 text-amber-800 dark:bg-amber-500/15 dark:text-amber-300',
  SILVER: 'bg-slate-100 text-slate-700 dark:bg-slate-500/20 dark:text-slate-200',
  GOLD: 'bg-yellow-100 text-yellow-800 dark:bg-yellow-500/15 dark:text-yellow-300',
  PLATINUM: 'bg-cyan-100 text-cyan-800 dark:bg-cyan-500/15 dark:text-cyan-300',
  DIAMOND: 'bg-indigo-100 text-indigo-800 dark:bg-indigo-500/15 dark:text-indigo-300',
};

export type RibbonKind = 'blocked' | 'busy' | 'available' | 'stopped';

/** The corner ribbon: its kind and, except for the work status shown by label, its text. */
export function providerRibbon(
  provider: Pick<ServiceProviderAccount, 'blocked' | 'workStatus' | 'activeOrderCount'>,
): { kind: RibbonKind; text: string | null } {
  if (provider.blocked) return { kind: 'blocked', text: '已禁用' };
  if (provider.workStatus === 'AVAILABLE')
    return provider.activeOrderCount > 0
      ? { kind: 'busy', text: '接单中' }
      : { kind: 'available', text: null };
  return { kind: 'stopped', text: null };
}

export function bookingLabel(
  provider: Pick<ServiceProviderAccount, 'availableForBooking' | 'displayStatus'>,
): string {
  return provider.availableForBooking && provider.displayStatus === 'VISIBLE'
    ? '支持在线预约'
    : '暂不支持在线预约';
}

export function groupedPoints(points: number): string {
  return points.toLocaleString('zh-CN');
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** "保级有效期至 <date>" while the level protection lasts, else null. */
export function protectionLabel(
  provider: Pick<ServiceProviderAccount, 'levelProtectedUntil'>,
  now: Date = new Date(),
): string | null {
  if (!provider.levelProtectedUntil) return null;
  const until = new Date(provider.levelProtectedUntil);
  if (Number.isNaN(until.getTime()) || until.getTime() <= now.getTime()) return null;
  return `保级有效期至 ${until.getFullYear()}-${twoDigits(until.getMonth() + 1)}-${twoDigits(until.getDate())}`;
}

export interface ProviderAccess {
  manage: boolean;
  read: boolean;
  growthManage: boolean;
  superAdmin: boolean;
  commissionRead: boolean;
  commissionManage: boolean;
}

/** "只读模式": none of the rights that change anything on this page. */
export function isReadOnly(access: ProviderAccess): boolean {
  return !access.manage && !access.growthManage && !access.commissionManage;
}

export type ProviderMenuAction =
  | 'edit-profile'
  | 'reset-password'
  | 'change-business-no'
  | 'toggle-status'
  | 'showcase-assets'
  | 'featured-settings'
  | 'visibility'
  | 'performance-detail'
  | 'growth-history'
  | 'adjust-growth'
  | 'recalculate-growth';

export interface ProviderMenuItem {
  id: ProviderMenuAction;
  label: string;
  enabled: boolean;
  destructive?: boolean;
}

export interface ProviderMenuGroup {
  id: 'account' | 'showcase' | 'performance';
  title: string;
  tone: 'blue' | 'cyan' | 'emerald';
  enabled: boolean;
  items: ProviderMenuItem[];
}

export function providerMenuGroups(
  provider: Pick<ServiceProviderAccount, 'blocked'>,
  access: ProviderAccess,
): ProviderMenuGroup[] {
  const item = (id: ProviderMenuAction, label: string, allowed: boolean, destructive = false) => ({
    id,
    label,
    enabled: allowed,
    ...(destructive ? { destructive } : {}),
  });
  const growth = access.read && access.growthManage;
  return [
    {
      id: 'account',
      title: '账号管理',
      tone: 'blue',
      enabled: access.manage,
      items: [
        item('edit-profile', '编辑基础资料', access.manage),
        item('reset-password', '重置密码', access.manage),
        item('change-business-no', '修改 D 号', access.superAdmin),
        provider.blocked
          ? item('toggle-status', '恢复账号', access.manage)
          : item('toggle-status', '禁用账号', access.manage, true),
      ],
    },
    {
      id: 'showcase',
      title: '展示运营',
      tone: 'cyan',
      enabled: access.read,
      items: [
        item('showcase-assets', '展示素材管理', access.read),
        item('featured-settings', '推荐设置', access.manage),
        item('visibility', '公开状态', access.manage),
      ],
    },
    {
      id: 'performance',
      title: '绩效成长',
      tone: 'emerald',
      enabled: access.read,
      items: [
        item('performance-detail', '绩效明细', access.read),
        item('growth-history', '成长记录', access.read),
        item('adjust-growth', '调整成长值', growth),
        item('recalculate-growth', '成长值重算', growth),
      ],
    },
  ];
}
