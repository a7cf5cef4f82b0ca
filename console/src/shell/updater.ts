// Self-update: check the release manifest, then download, verify and install.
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

export function check(_options?: { timeout?: number }): Promise<Update | null> {
  return Promise.reject(new Error('desktop shell unavailable: check'));
}
