// The full-window frame shown while the admin window has no session or its resources
// are still loading, and the error frame when they failed.
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/utils';

export interface WindowLoadingFrameProps {
  error?: string | null;
  message?: string;
  onRetry?: () => void;
  onUseOtherAccount?: () => void;
  variant?: 'admin' | 'login';
}

export function WindowLoadingFrame({
  error = null,
  message = '正在恢复窗口…',
  onRetry,
  onUseOtherAccount,
  variant,
}: WindowLoadingFrameProps) {
  const failed = error !== null && error !== '';
  return (
    <div
      className={cn('window-loading-frame', variant === 'admin' && 'window-loading-frame--admin')}
      data-slot="window-loading-frame"
      role={failed ? 'alert' : 'status'}
    >
      <div className="window-loading-frame__surface">
        <div className="window-loading-frame__content">
          {failed ? null : <span className="window-loading-frame__spinner" aria-hidden="true" />}
          <p className="window-loading-frame__title">{failed ? '系统资源加载失败' : message}</p>
          {failed ? <p className="window-loading-frame__text">{error}</p> : null}
          {failed && (onRetry || onUseOtherAccount) ? (
            <div className="window-loading-frame__actions">
              {onRetry ? <Button onPress={onRetry}>重新加载</Button> : null}
              {onUseOtherAccount ? (
                <Button variant="outline" onPress={onUseOtherAccount}>
                  使用其他账号
                </Button>
              ) : null}
            </div>
          ) : null}
        </div>
      </div>
    </div>
  );
}
