// What the shell injects into its own pages: the window label, the invoke key and the table
// through which native code delivers events. Absent outside the shell.
export interface RawShellEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface PostedCall {
  cmd: string;
  key: string;
  args: string;
}

export interface ShellInternals {
  readonly label: string;
  readonly invokeKey: string;
  readonly invokeUrl: string;
  // Where the chunks of a large byte body go, after the call that announced them.
  readonly bodyUrl?: string;
  // The shell's message channel for JSON calls, taken before page scripts ran; null without it.
  readonly postInvoke?: ((call: PostedCall) => Promise<unknown>) | null;
  readonly listeners: Map<number, (event: RawShellEvent) => void>;
}

declare global {
  interface Window {
    __QUVO_INTERNALS__?: ShellInternals;
  }
}

export function shellInternals(): ShellInternals | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUVO_INTERNALS__;
}
