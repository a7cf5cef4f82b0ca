// Window handles: the calling window and the window with a given label.
import type { UnlistenFn } from './event';

export interface CloseRequestedEvent {
  preventDefault(): void;
}

export interface ShellWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  center(): Promise<void>;
  setFocus(): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  startDragging(): Promise<void>;
  close(): Promise<void>;
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn>;
  onResized(handler: (size: { width: number; height: number }) => void): Promise<UnlistenFn>;
}

export function getCurrentWindow(): ShellWindow {
  throw new Error('desktop shell unavailable: getCurrentWindow');
}

export function getWindowByLabel(_label: string): Promise<ShellWindow | null> {
  return Promise.reject(new Error('desktop shell unavailable: getWindowByLabel'));
}
