// Events between windows and from the native side, addressed by window label.
import { invoke } from './invoke';
import { shellInternals } from './internals';

export type UnlistenFn = () => void;

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export interface ListenOptions {
  // Whose events to hear: emitTo(target, …) reaches listeners of that target. Default: this window.
  target?: string;
}

let nextListenerId = 1;

export async function listen<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  options?: ListenOptions,
): Promise<UnlistenFn> {
  const shell = shellInternals();
  if (!shell) throw new Error('desktop shell unavailable: listen');
  const id = nextListenerId++;
  // The handler is in place before the native side knows the listener, so nothing is missed.
  shell.listeners.set(id, (raw) => handler({ event: raw.event, id, payload: raw.payload as T }));
  try {
    await invoke('plugin:event|listen', { event, target: options?.target ?? shell.label, eventId: id });
  } catch (error) {
    shell.listeners.delete(id);
    throw error;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    shell.listeners.delete(id);
    invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => undefined);
  };
}

// Reaches every listener of `event` in every window.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}

// Reaches the listeners whose target is `label`.
export async function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target: label, event, payload: payload ?? null });
}
