// Window handles: the calling window and the window with a given label.
import { listen, type UnlistenFn } from './event';
import { invoke } from './invoke';
import { reportError } from '@/messages/report-error';
import { shellInternals } from './internals';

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

// Events the shell sends to a window's own listeners.
const closeRequestedEvent = 'quvo://close-requested';
const resizedEvent = 'quvo://resized';

class LabelledWindow implements ShellWindow {
  constructor(readonly label: string) {}

  private call<T = void>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${operation}`, { label: this.label, ...args });
  }

  show() {
    return this.call('show');
  }
  hide() {
    return this.call('hide');
  }
  center() {
    return this.call('center');
  }
  setFocus() {
    return this.call('set_focus');
  }
  minimize() {
    return this.call('minimize');
  }
  unminimize() {
    return this.call('unminimize');
  }
  toggleMaximize() {
    return this.call('toggle_maximize');
  }
  isMaximized() {
    return this.call<boolean>('is_maximized');
  }
  isVisible() {
    return this.call<boolean>('is_visible');
  }
  startDragging() {
    return this.call('start_dragging');
  }
  // Asks to close: the window's close-request listeners decide, as for the close button.
  close() {
    return this.call('close');
  }

  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return listen<null>(
      closeRequestedEvent,
      () => {
        let prevented = false;
        void (async () => {
          await handler({
            preventDefault() {
              prevented = true;
            },
          });
          if (!prevented) await this.call('close', { force: true });
        })().catch((error: unknown) => reportError('window-close-request', error));
      },
      { target: this.label },
    );
  }

  onResized(handler: (size: { width: number; height: number }) => void): Promise<UnlistenFn> {
    return listen<{ width: number; height: number }>(resizedEvent, (event) => handler(event.payload), {
      target: this.label,
    });
  }
}

export function getCurrentWindow(): ShellWindow {
  const shell = shellInternals();
  if (!shell) throw new Error('desktop shell unavailable: getCurrentWindow');
  return new LabelledWindow(shell.label);
}

export async function getWindowByLabel(label: string): Promise<ShellWindow | null> {
  if (!shellInternals()) throw new Error('desktop shell unavailable: getWindowByLabel');
  const labels = await invoke<string[]>('plugin:window|get_all_windows');
  return labels.includes(label) ? new LabelledWindow(label) : null;
}
