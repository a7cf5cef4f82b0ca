// The admin window's own frame: sidebar, a header that is the title bar (breadcrumb and
// window controls) and the scrolling page area. The window itself has no frame.
import { Suspense, useEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { Copy, Minus, Square, X } from 'lucide-react';
import { Outlet } from 'react-router';
import { Button } from '@/components/ui/button';
import { PageLoading } from '@/components/ui/page-loading';
import { Separator } from '@/components/ui/separator';
import { SidebarInset, SidebarProvider, SidebarTrigger } from '@/components/ui/sidebar';
import { refreshCurrentUser, returnToLoginWindow, signOutAdmin } from '@/app/session-bridge';
import { clearQueryCache } from '@/app/query-client';
import { messageBus } from '@/messages/message-bus';
import { resetPermissions } from '@/permissions/permission-store';
import { getCurrentUser, subscribeSession } from '@/session/session-store';
import { getCurrentWindow } from '@/shell/window';
import { ThemeSettingsDialog } from '@/theme/ThemeSettingsDialog';
import { AdminBreadcrumb } from './AdminBreadcrumb';
import { AdminSidebar } from './AdminSidebar';
import { AppUpdateControl } from '@/desktop/AppUpdateControl';
import { HeaderActivityCenter } from './HeaderActivityCenter';
import { adminDisplayName } from './display-name';
import { CloseWindowDialog, SignOutDialog } from './ShellDialogs';
import { applyCloseChoice, runSignOut, type ShellNotices } from './shell-actions';
import { readCloseBehavior, useInterceptWindowClose } from './window-close';
import { startWindowDrag, useWindowMaximized, useWindowSurface } from './window-frame';

const notices: ShellNotices = {
  error: (text) => void messageBus.error(text),
  warning: (text) => void messageBus.warning(text),
};

export function AdminShell() {
  useWindowSurface('admin');
  const { maximized, refresh: refreshMaximized } = useWindowMaximized();
  const user = useSyncExternalStore(subscribeSession, getCurrentUser);
  const displayName = adminDisplayName(user);

  // Roles drive the super-admin pages; a hand-over without them is completed once.
  const rolesChecked = useRef(false);
  useEffect(() => {
    if (rolesChecked.current || !user || user.roles !== undefined) return;
    rolesChecked.current = true;
    refreshCurrentUser().catch(() => notices.warning('无法读取当前管理员岗位，请重新登录后重试'));
  }, [user]);

  const [closeOpen, setCloseOpen] = useState(false);
  const [closeMinimize, setCloseMinimize] = useState(false);
  const requestClose = () => {
    setCloseMinimize(readCloseBehavior() === 'minimize');
    setCloseOpen(true);
  };
  useInterceptWindowClose(requestClose);

  const [themeOpen, setThemeOpen] = useState(false);
  const [signOutOpen, setSignOutOpen] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const signOutRunning = useRef(false);
  const confirmSignOut = () => {
    if (signOutRunning.current) return;
    signOutRunning.current = true;
    setSigningOut(true);
    void runSignOut(
      {
        signOut: signOutAdmin,
        resetPermissions,
        clearRequestCache: clearQueryCache,
        returnToLogin: async () => {
          await returnToLoginWindow();
          setSignOutOpen(false);
        },
      },
      notices,
    ).finally(() => {
      signOutRunning.current = false;
      setSigningOut(false);
    });
  };

  const minimize = () => {
    getCurrentWindow()
      .minimize()
      .catch(() => notices.error('无法最小化主窗口'));
  };
  const toggleMaximize = async () => {
    try {
      await getCurrentWindow().toggleMaximize();
    } catch {
      notices.error('无法切换窗口显示模式');
    }
    await refreshMaximized();
  };

  return (
    <div className="app-window-frame admin-window-frame" data-maximized={maximized ? 'true' : 'false'}>
      <div className="app-window-surface admin-window-surface">
        <SidebarProvider className="h-full min-h-0" style={{ '--sidebar-width': '260px' } as CSSProperties}>
          <AdminSidebar
            displayName={displayName}
            email={user?.email ?? null}
            onSignOutRequest={() => setSignOutOpen(true)}
            onThemeRequest={() => setThemeOpen(true)}
            onWindowDrag={startWindowDrag}
          />
          <SidebarInset className="min-h-0 min-w-0">
            <header
              className="admin-header flex h-14 shrink-0 items-center gap-2 px-3"
              onPointerDown={startWindowDrag}
            >
              <SidebarTrigger aria-label="切换管理菜单" />
              <Separator orientation="vertical" className="h-4 self-center" />
              <AdminBreadcrumb />
              <div className="ml-auto flex items-center gap-1">
                <AppUpdateControl surface="header" />
                <HeaderActivityCenter />
                <Separator orientation="vertical" className="mx-1 h-4 self-center" />
                <Button variant="ghost" size="icon-sm" aria-label="最小化主窗口" onPress={minimize}>
                  <Minus aria-hidden="true" />
                </Button>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label={maximized ? '还原主窗口' : '最大化主窗口'}
                  onPress={() => void toggleMaximize()}
                >
                  {maximized ? <Copy aria-hidden="true" /> : <Square aria-hidden="true" />}
                </Button>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  aria-label="关闭主窗口"
                  className="admin-window-close hover:bg-destructive hover:text-white"
                  onPress={requestClose}
                >
                  <X aria-hidden="true" />
                </Button>
              </div>
            </header>
            <section aria-label="页面内容" className="admin-content min-h-0 flex-1 overflow-auto">
              <Suspense fallback={<PageLoading />}>
                <Outlet />
              </Suspense>
            </section>
          </SidebarInset>
        </SidebarProvider>
      </div>
      <CloseWindowDialog
        open={closeOpen}
        minimize={closeMinimize}
        onMinimizeChange={setCloseMinimize}
        onOpenChange={setCloseOpen}
        onConfirm={() => {
          setCloseOpen(false);
          void applyCloseChoice(closeMinimize ? 'minimize' : 'exit', notices);
        }}
      />
      <SignOutDialog
        open={signOutOpen}
        running={signingOut}
        onOpenChange={setSignOutOpen}
        onConfirm={confirmSignOut}
      />
      <ThemeSettingsDialog open={themeOpen} onOpenChange={setThemeOpen} />
    </div>
  );
}
