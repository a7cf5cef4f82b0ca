// The update's dialog: its version, date and notes, the restart warning, and the download and
// install with progress. It cannot be closed while the update downloads or installs.
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { Progress, ProgressTrack, ProgressValue } from '@/components/ui/progress';
import {
  canInstallUpdate,
  formatDownloadedBytes,
  isUpdateBusy,
  updateButtonLabel,
  updateProgressPercent,
  type AppUpdateState,
} from './app-update-model';

export interface AppUpdateDialogProps {
  state: AppUpdateState;
  onOpenChange: (open: boolean) => void;
  onInstall: () => void;
}

export default function AppUpdateDialog({ state, onOpenChange, onInstall }: AppUpdateDialogProps) {
  const update = state.availableUpdate;
  if (!update) return null;
  const busy = isUpdateBusy(state.phase);
  const transferring = state.phase === 'downloading' || state.phase === 'installing';
  const installing = state.phase === 'installing';
  const percent = updateProgressPercent(state);
  const valueText = percent !== null ? `${percent}%` : formatDownloadedBytes(state.downloadedBytes);
  const mainLabel = state.phase === 'error' ? '重试下载' : busy ? updateButtonLabel(state) : '下载并安装';
  return (
    <AlertDialog open onOpenChange={(next) => (busy && !next ? undefined : onOpenChange(next))}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>更新到 v{update.version}</AlertDialogTitle>
          <AlertDialogDescription>
            当前 v{state.currentVersion ?? '—'}，新版本
            {update.publishedAt ? `发布于 ${update.publishedAt}` : '已经可以安装'}。
          </AlertDialogDescription>
        </AlertDialogHeader>
        <div className="max-h-[132px] overflow-auto rounded-md border bg-muted/40 p-3 text-sm whitespace-pre-wrap">
          {update.notes}
        </div>
        <p className="text-sm font-semibold text-destructive">更新会立即重启应用，未保存的内容会丢失。</p>
        {transferring && (
          <Progress
            aria-label={installing ? '正在安装更新' : '正在下载更新'}
            isIndeterminate={installing || percent === null}
            value={percent ?? 0}
            valueLabel={valueText}
          >
            {/* Shown, not labelling: the bar's name stays the short one above. */}
            <span className="text-sm font-medium">{installing ? '正在安装并准备重启' : '正在下载更新'}</span>
            <ProgressValue>{() => valueText}</ProgressValue>
            <ProgressTrack />
          </Progress>
        )}
        <AlertDialogFooter>
          {!busy && (
            <Button variant="outline" onPress={() => onOpenChange(false)}>
              稍后更新
            </Button>
          )}
          <Button isDisabled={busy || !canInstallUpdate(state)} onPress={onInstall}>
            {mainLabel}
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
