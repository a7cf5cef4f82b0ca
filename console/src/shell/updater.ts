// Self-update: check the release manifest, then download, verify and install.
import { listen } from './event';
import { invoke } from './invoke';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Update {
  readonly version: string;
  readonly notes?: string;
  readonly date?: string;
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
  close(): Promise<void>;
}

interface NativeUpdate {
  rid: number;
  version: string;
  notes: string | null;
  date: string | null;
}

interface ProgressPayload {
  rid: number;
  event: DownloadEvent['event'];
  data?: { contentLength?: number | null; chunkLength?: number };
}

function toDownloadEvent(payload: ProgressPayload): DownloadEvent {
  switch (payload.event) {
    case 'Started':
      return {
        event: 'Started',
        data:
          typeof payload.data?.contentLength === 'number'
            ? { contentLength: payload.data.contentLength }
            : {},
      };
    case 'Progress':
      return { event: 'Progress', data: { chunkLength: payload.data?.chunkLength ?? 0 } };
    default:
      return { event: 'Finished' };
  }
}

class ShellUpdate implements Update {
  readonly version: string;
  readonly notes?: string;
  readonly date?: string;
  private closed = false;

  constructor(private readonly native: NativeUpdate) {
    this.version = native.version;
    if (native.notes !== null) this.notes = native.notes;
    if (native.date !== null) this.date = native.date;
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    if (this.closed) throw new Error('the update handle was released');
    const rid = this.native.rid;
    const unlisten = await listen<ProgressPayload>('quvo:updater-progress', ({ payload }) => {
      if (payload.rid === rid) onEvent?.(toDownloadEvent(payload));
    });
    try {
      await invoke('plugin:updater|download_and_install', { rid });
    } finally {
      unlisten();
    }
  }

  close(): Promise<void> {
    // The native side keeps only a few recent handles; releasing is local.
    this.closed = true;
    return Promise.resolve();
  }
}

export async function check(options?: { timeout?: number }): Promise<Update | null> {
  const found = await invoke<NativeUpdate | null>('plugin:updater|check', {
    timeout: options?.timeout ?? null,
  });
  return found === null ? null : new ShellUpdate(found);
}
