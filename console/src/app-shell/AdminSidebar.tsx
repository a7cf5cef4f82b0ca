// The admin menu, rendered from the menu model, with the brand on top and the account
// menu at the bottom. A press on its empty parts drags the window like the header.
import { useState, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { ChevronDown, Gamepad2, UserRound, type LucideIcon } from 'lucide-react';
import { useLocation } from 'react-router';
import { Collapsible, CollapsibleContent } from '@/components/ui/collapsible';
import { DropdownMenu } from '@/components/ui/dropdown-menu';
import {
  Sidebar,
  SidebarContent,
  SidebarFooter,
  SidebarGroup,
  SidebarHeader,
  SidebarMenu,
  SidebarMenuButton,
  SidebarMenuItem,
  SidebarMenuSub,
  SidebarMenuSubButton,
  SidebarMenuSubItem,
  sidebarMenuButtonVariants,
} from '@/components/ui/sidebar';
import { buildMenuModel, type MenuParentModel } from '@/router/menu-model';
import { useAccessSnapshot } from '@/router/RequirePermission';
import { preloadRoute, type AdminRoute } from '@/router/route-table';
import { cn } from '@/lib/utils';

export interface AdminSidebarProps {
  displayName: string;
  email: string | null;
  onSignOutRequest: () => void;
  onThemeRequest: () => void;
  onWindowDrag: (event: ReactPointerEvent<HTMLElement>) => void;
}

/** Groups and parents that start open; other parents start open when they hold the active page. */
const initiallyOpen = new Set([
  'order-operations',
  'finance-operations',
  'permission-management',
  'system-management',
  'configuration-domains',
]);

/** Open state per group or parent id; an operator's toggle wins over the starting rule. */
function useOpenState() {
  const [toggled, setToggled] = useState<Record<string, boolean>>({});
  const isOpen = (id: string, opensWhenActive: boolean) =>
    toggled[id] ?? (initiallyOpen.has(id) || opensWhenActive);
  const toggle = (id: string, open: boolean) => setToggled((state) => ({ ...state, [id]: open }));
  return { isOpen, toggle };
}

function preloadHandlers(route: AdminRoute) {
  const preload = () => preloadRoute(route);
  return { onPointerEnter: preload, onFocus: preload };
}

function TopLevelLink({ route, active }: { route: AdminRoute; active: boolean }) {
  const { label, icon: Icon } = route.menu!;
  return (
    <SidebarMenuItem {...preloadHandlers(route)}>
      <SidebarMenuButton href={`#${route.path}`} isActive={active} tooltip={label}>
        <Icon aria-hidden="true" />
        <span>{label}</span>
      </SidebarMenuButton>
    </SidebarMenuItem>
  );
}

function SubLink({ route, active, size }: { route: AdminRoute; active: boolean; size: 'sm' | 'md' }) {
  const { label, icon: Icon } = route.menu!;
  return (
    <SidebarMenuSubItem {...preloadHandlers(route)}>
      <SidebarMenuSubButton href={`#${route.path}`} isActive={active} size={size}>
        <Icon aria-hidden="true" />
        <span>{label}</span>
      </SidebarMenuSubButton>
    </SidebarMenuSubItem>
  );
}

function Section({
  label,
  icon: Icon,
  active,
  open,
  onOpenChange,
  nested,
  children,
}: {
  label: string;
  icon: LucideIcon;
  active: boolean;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  nested?: boolean;
  children: ReactNode;
}) {
  const Item = nested ? SidebarMenuSubItem : SidebarMenuItem;
  return (
    <Item data-active={active || undefined}>
      <Collapsible isExpanded={open} onExpandedChange={onOpenChange}>
        <SidebarMenuButton
          slot="trigger"
          isActive={active}
          size={nested ? 'sm' : 'default'}
          tooltip={nested ? undefined : label}
        >
          <Icon aria-hidden="true" />
          <span>{label}</span>
          <ChevronDown
            aria-hidden="true"
            className={cn('ml-auto transition-transform', open && 'rotate-180')}
          />
        </SidebarMenuButton>
        <CollapsibleContent>
          <SidebarMenuSub>{children}</SidebarMenuSub>
        </CollapsibleContent>
      </Collapsible>
    </Item>
  );
}

function ParentSection({
  model,
  activePath,
  open,
  onOpenChange,
}: {
  model: MenuParentModel;
  activePath: string | null;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  return (
    <Section
      label={model.parent.label}
      icon={model.parent.icon}
      active={model.active}
      open={open}
      onOpenChange={onOpenChange}
      nested
    >
      {model.routes.map((route) => (
        <SubLink key={route.path} route={route} active={route.path === activePath} size="sm" />
      ))}
    </Section>
  );
}

export function AdminSidebar({
  displayName,
  email,
  onSignOutRequest,
  onThemeRequest,
  onWindowDrag,
}: AdminSidebarProps) {
  const { pathname } = useLocation();
  const access = useAccessSnapshot();
  const model = buildMenuModel(pathname, access);
  const { isOpen, toggle } = useOpenState();
  const accountLine = email ?? '未读取到登录账号';

  return (
    <Sidebar collapsible="icon" role="navigation" aria-label="管理菜单" onPointerDown={onWindowDrag}>
      <SidebarHeader>
        <SidebarMenu>
          <SidebarMenuItem>
            <a
              href="#/home"
              aria-label="岚岳电竞管理后台"
              title="岚岳电竞管理后台"
              data-slot="sidebar-menu-button"
              className={cn(sidebarMenuButtonVariants({ size: 'lg' }))}
            >
              <span className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-sidebar-primary text-sidebar-primary-foreground">
                <Gamepad2 aria-hidden="true" className="size-4" />
              </span>
              <span className="grid leading-tight">
                <span className="truncate font-semibold">岚岳电竞</span>
                <span className="truncate text-xs text-muted-foreground">管理后台</span>
              </span>
            </a>
          </SidebarMenuItem>
        </SidebarMenu>
      </SidebarHeader>

      <SidebarContent>
        <SidebarGroup>
          <SidebarMenu>
            {model.topLevel.map((route) => (
              <TopLevelLink key={route.path} route={route} active={route.path === model.activePath} />
            ))}
            {model.groups.map(({ group, items, active }) => (
              <Section
                key={group.id}
                label={group.label}
                icon={group.icon}
                active={active}
                open={isOpen(group.id, false)}
                onOpenChange={(next) => toggle(group.id, next)}
              >
                {items.map((item) =>
                  item.kind === 'page' ? (
                    <SubLink
                      key={item.route.path}
                      route={item.route}
                      active={item.route.path === model.activePath}
                      size="md"
                    />
                  ) : (
                    <ParentSection
                      key={item.parent.parent.id}
                      model={item.parent}
                      activePath={model.activePath}
                      open={isOpen(item.parent.parent.id, item.parent.active)}
                      onOpenChange={(next) => toggle(item.parent.parent.id, next)}
                    />
                  ),
                )}
              </Section>
            ))}
          </SidebarMenu>
        </SidebarGroup>
      </SidebarContent>

      <SidebarFooter>
        <SidebarMenu>
          <SidebarMenuItem>
            <DropdownMenu
              aria-label="账号与偏好设置"
              placement="right-end"
              items={[
                {
                  id: 'account',
                  type: 'label',
                  content: (
                    <span className="grid">
                      <span className="font-medium">{displayName}</span>
                      <span className="text-xs text-muted-foreground">{accountLine}</span>
                    </span>
                  ),
                },
                { id: 'separator-theme', type: 'separator' },
                { id: 'theme', label: '主题配置' },
                { id: 'separator-sign-out', type: 'separator' },
                { id: 'sign-out', label: '退出登录', variant: 'destructive' },
              ]}
              onAction={(id) => {
                if (id === 'theme') onThemeRequest();
                if (id === 'sign-out') onSignOutRequest();
              }}
              trigger={({ controls, expanded, onKeyDown, ref, toggle: toggleMenu }) => (
                <button
                  type="button"
                  ref={ref}
                  aria-label={`打开账号菜单，当前账号：${displayName}`}
                  aria-haspopup="menu"
                  aria-controls={controls}
                  aria-expanded={expanded}
                  onKeyDown={onKeyDown}
                  onClick={toggleMenu}
                  data-slot="sidebar-menu-button"
                  className={cn(sidebarMenuButtonVariants({ size: 'lg' }))}
                >
                  <UserRound aria-hidden="true" />
                  <span className="grid min-w-0 leading-tight">
                    <span className="truncate font-medium">{displayName}</span>
                    <span className="truncate text-xs text-muted-foreground">{accountLine}</span>
                  </span>
                </button>
              )}
            />
          </SidebarMenuItem>
        </SidebarMenu>
      </SidebarFooter>
    </Sidebar>
  );
}
