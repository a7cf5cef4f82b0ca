// Events between windows and from the native side, addressed by window label.
export type UnlistenFn = () => void;

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export function listen<T>(_event: string, _handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  return Promise.reject(new Error('desktop shell unavailable: listen'));
}

export function emit(_event: string, _payload?: unknown): Promise<void> {
  return Promise.reject(new Error('desktop shell unavailable: emit'));
}

export function emitTo(_label: string, _event: string, _payload?: unknown): Promise<void> {
  return Promise.reject(new Error('desktop shell unavailable: emitTo'));
}
