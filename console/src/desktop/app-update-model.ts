// The update control's state: the phases of check, download and install, and the small rules
// its view and its scheduler share.
export type AppUpdatePhase = 'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'error';

export interface AvailableUpdate {
  version: string;
  notes: string;
  publishedAt?: string;
}

export interface AppUpdateState {
  phase: AppUpdatePhase;
  currentVersion: string | null;
  availableUpdate: AvailableUpdate | null;
  downloadedBytes: number;
  totalBytes: number | null;
}

export type AppUpdateEvent =
  | { type: 'versionLoaded'; version: string }
  | { type: 'checkStarted' }
  | { type: 'checkFailed' }
  | { type: 'checkResolved'; update: AvailableUpdate | null }
  | { type: 'downloadStarted' }
  | { type: 'downloadSizeKnown'; total: number }
  | { type: 'downloadProgressed'; chunk: number }
  | { type: 'installStarted' }
  | { type: 'installFailed' };

export const initialAppUpdateState: AppUpdateState = {
  phase: 'idle',
  currentVersion: null,
  availableUpdate: null,
  downloadedBytes: 0,
  totalBytes: null,
};

export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;
export const NO_RELEASE_NOTES = '本次更新未提供说明。';

export function isUpdateCheckDue(lastCheckAt: number, now: number): boolean {
  return !(lastCheckAt > 0) || now - lastCheckAt >= UPDATE_CHECK_INTERVAL_MS;
}

export function isUpdateBusy(phase: AppUpdatePhase): boolean {
  return phase === 'checking' || phase === 'downloading' || phase === 'installing';
}

export function canInstallUpdate(state: AppUpdateState): boolean {
  return state.availableUpdate !== null && (state.phase === 'available' || state.phase === 'error');
}

export function shouldRestartAfterInstall(platform: string): boolean {
  return platform !== 'windows';
}

export function updateProgressPercent(state: AppUpdateState): number | null {
  if (state.totalBytes === null || !(state.totalBytes > 0)) return null;
  const percent = Math.round((state.downloadedBytes / state.totalBytes) * 100);
  return Math.min(100, Math.max(0, percent));
}

export function formatDownloadedBytes(bytes: number): string {
  if (bytes < 1024) return `${Math.floor(bytes)} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function toAvailableUpdate(update: {
  version: string;
  notes?: string;
  date?: string;
}): AvailableUpdate {
  const notes = update.notes?.trim();
  const available: AvailableUpdate = { version: update.version, notes: notes ? notes : NO_RELEASE_NOTES };
  if (update.date) available.publishedAt = update.date;
  return available;
}

export function appUpdateReducer(state: AppUpdateState, event: AppUpdateEvent): AppUpdateState {
  switch (event.type) {
    case 'versionLoaded':
      return { ...state, currentVersion: event.version };
    case 'checkStarted':
      return isUpdateBusy(state.phase) ? state : { ...state, phase: 'checking' };
    case 'checkFailed':
      return state.phase === 'checking'
        ? { ...state, phase: state.availableUpdate ? 'available' : 'idle' }
        : state;
    case 'checkResolved':
      return {
        ...state,
        phase: event.update ? 'available' : 'idle',
        availableUpdate: event.update,
        downloadedBytes: 0,
        totalBytes: null,
      };
    case 'downloadStarted':
      return canInstallUpdate(state)
        ? { ...state, phase: 'downloading', downloadedBytes: 0, totalBytes: null }
        : state;
    case 'downloadSizeKnown':
      return state.phase === 'downloading'
        ? { ...state, totalBytes: event.total > 0 ? event.total : null }
        : state;
    case 'downloadProgressed':
      return state.phase === 'downloading' && event.chunk > 0
        ? { ...state, downloadedBytes: state.downloadedBytes + event.chunk }
        : state;
    case 'installStarted':
      return state.phase === 'downloading' ? { ...state, phase: 'installing' } : state;
    case 'installFailed':
      return state.phase === 'downloading' || state.phase === 'installing'
        ? { ...state, phase: 'error' }
        : state;
  }
}

/** The control button's label, which the dialog's main button repeats while busy. */
export function updateButtonLabel(state: AppUpdateState): string {
  const percent = updateProgressPercent(state);
  switch (state.phase) {
    case 'downloading':
      return percent === null ? '正在下载' : `下载 ${percent}%`;
    case 'installing':
      return '正在安装';
    case 'error':
      return '重试更新';
    default:
      return '更新应用';
  }
}
