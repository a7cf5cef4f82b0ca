// Holds the admin pages back until the permissions and the dictionaries are loaded, and
// offers a retry or another account when loading failed.
import { useState, type ReactNode } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useBusinessSemanticsQuery } from '@/dictionaries/business-semantics';
import { loadPermissions, resetPermissions, usePermissions } from '@/permissions/permission-store';
import { returnToLoginWindow, signOutAdmin } from '@/app/session-bridge';
import { messageBus } from '@/messages/message-bus';
import { clearSession } from '@/session/session-store';
import { WindowLoadingFrame } from './WindowLoadingFrame';

const fallbackErrorText = '无法加载系统资源，请稍后重试';

export function ResourcesGate({ children }: { children: ReactNode }) {
  const permissions = usePermissions();
  const dictionaries = useBusinessSemanticsQuery();
  const queryClient = useQueryClient();
  const [reloading, setReloading] = useState(false);
  const [returning, setReturning] = useState(false);

  if (permissions.status === 'ready' && dictionaries.data !== undefined) return children;

  let errorText: string | null = null;
  if (permissions.status === 'error') {
    errorText = permissions.error ?? fallbackErrorText;
  } else if (dictionaries.data === undefined && dictionaries.isError) {
    errorText = dictionaries.error instanceof Error ? dictionaries.error.message : fallbackErrorText;
  }

  const retry = () => {
    if (reloading || returning) return;
    setReloading(true);
    void Promise.allSettled([loadPermissions(true), dictionaries.refetch()]).finally(() =>
      setReloading(false),
    );
  };

  const useOtherAccount = () => {
    if (returning) return;
    setReturning(true);
    void (async () => {
      try {
        await signOutAdmin();
      } catch {
        clearSession();
      }
      resetPermissions();
      queryClient.clear();
      try {
        await returnToLoginWindow();
      } catch {
        messageBus.error('无法返回登录窗口，请重新启动应用');
      } finally {
        setReturning(false);
      }
    })();
  };

  const shownError = reloading || returning ? null : errorText;
  const message = returning ? '正在返回登录窗口…' : reloading ? '正在重新加载系统资源…' : '系统资源加载中…';
  return (
    <WindowLoadingFrame
      variant="admin"
      error={shownError}
      message={message}
      onRetry={shownError ? retry : undefined}
      onUseOtherAccount={shownError ? useOtherAccount : undefined}
    />
  );
}
