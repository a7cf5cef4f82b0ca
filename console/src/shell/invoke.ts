// Page side of the shell's invoke channel. The transport is filled in by the shell work;
// until then every call fails the way it fails outside the desktop shell.
export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export function isShell(): boolean {
  return false;
}

export function invoke<T>(cmd: string, _args?: InvokeArgs, _options?: InvokeOptions): Promise<T> {
  return Promise.reject(new Error(`desktop shell unavailable: ${cmd}`));
}
