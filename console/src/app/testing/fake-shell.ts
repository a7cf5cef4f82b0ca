// An in-memory stand-in for the shell's windows and window events, for the console's tests.
// Listeners belong to the window that registered them, payloads travel as JSON, and every
// window operation is written to one log in the order it happened.
import type { ShellEvent, UnlistenFn } from '@/shell/event';
import type { ShellWindow } from '@/shell/window';

type Handler = (event: ShellEvent<unknown>) => void;

export interface SentEvent {
  from: string;
  to: string;
  event: string;
  payload: unknown;
}

export class FakeShell {
  currentLabel = 'login';
  readonly log: string[] = [];
  readonly sent: SentEvent[] = [];
  readonly windows = new Map<string, ShellWindow>();
  private readonly listeners = new Map<string, Map<string, Set<Handler>>>();
  private readonly visible = new Map<string, boolean>();
  private readonly closeHandlers = new Map<string, Set<(event: { preventDefault(): void }) => unknown>>();
  // Plays the other window: called for every event sent to a window label.
  onSend: (sent: SentEvent) => void = () => undefined;
  failing = new Set<string>();
  private lastEventId = 0;

  reset(labels: Record<string, boolean> = { login: true, main: false }): void {
    this.currentLabel = 'login';
    this.log.length = 0;
    this.sent.length = 0;
    this.windows.clear();
    // Listeners stay: the console installs some once per page, and the others remove themselves.
    // Close handlers belong to a page's start-up, and every case starts a new page.
    this.closeHandlers.clear();
    this.visible.clear();
    this.onSend = () => undefined;
    this.failing.clear();
    for (const [label, shown] of Object.entries(labels)) this.addWindow(label, shown);
  }

  addWindow(label: string, shown: boolean): void {
    this.visible.set(label, shown);
    const step = (name: string, effect?: () => void) => async () => {
      if (this.failing.has(`${label}.${name}`)) throw new Error(`${label}.${name} failed`);
      effect?.();
      this.log.push(`${label}.${name}`);
    };
    const never = () => Promise.reject(new Error('not used by these tests'));
    this.windows.set(label, {
      label,
      show: step('show', () => this.visible.set(label, true)),
      hide: step('hide', () => this.visible.set(label, false)),
      center: step('center'),
      setFocus: step('setFocus'),
      minimize: step('minimize'),
      unminimize: step('unminimize'),
      toggleMaximize: never,
      isMaximized: () => Promise.resolve(false),
      isVisible: () => Promise.resolve(this.visible.get(label) ?? false),
      startDragging: never,
      close: never,
      onCloseRequested: (handler) => {
        const handlers = this.closeHandlers.get(label) ?? new Set();
        this.closeHandlers.set(label, handlers);
        handlers.add(handler);
        return Promise.resolve(() => {
          handlers.delete(handler);
        });
      },
      onResized: never,
    });
  }

  isVisible(label: string): boolean {
    return this.visible.get(label) ?? false;
  }

  /** A close request from the window manager; true when a handler cancelled it. */
  requestClose(label: string): boolean {
    let cancelled = false;
    for (const handler of [...(this.closeHandlers.get(label) ?? [])])
      void handler({ preventDefault: () => (cancelled = true) });
    return cancelled;
  }

  listenersOf(label: string, event: string): number {
    return this.listeners.get(label)?.get(event)?.size ?? 0;
  }

  /** Delivers an event to the listeners of a window, as another window's emit would. */
  deliver(to: string, event: string, payload?: unknown): void {
    // The shell sends a missing payload as null.
    const wire = payload === undefined ? null : (JSON.parse(JSON.stringify(payload)) as unknown);
    const id = ++this.lastEventId;
    queueMicrotask(() => {
      for (const handler of [...(this.listeners.get(to)?.get(event) ?? [])])
        handler({ event, id, payload: wire });
    });
  }

  readonly eventModule = {
    listen: <T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> => {
      const byEvent = this.listeners.get(this.currentLabel) ?? new Map<string, Set<Handler>>();
      this.listeners.set(this.currentLabel, byEvent);
      const handlers = byEvent.get(event) ?? new Set<Handler>();
      byEvent.set(event, handlers);
      const registered = handler as Handler;
      handlers.add(registered);
      return Promise.resolve(() => {
        handlers.delete(registered);
      });
    },
    emit: (): Promise<void> => Promise.reject(new Error('broadcast emit is not used')),
    emitTo: (to: string, event: string, payload?: unknown): Promise<void> => {
      if (this.failing.has(`emit:${event}`)) return Promise.reject(new Error(`emit ${event} failed`));
      const sent = { from: this.currentLabel, to, event, payload };
      this.sent.push(sent);
      this.deliver(to, event, payload);
      this.onSend(sent);
      return Promise.resolve();
    },
  };

  readonly windowModule = {
    getCurrentWindow: (): ShellWindow => {
      const current = this.windows.get(this.currentLabel);
      if (!current) throw new Error(`no window ${this.currentLabel}`);
      return current;
    },
    getWindowByLabel: (label: string): Promise<ShellWindow | null> =>
      Promise.resolve(this.windows.get(label) ?? null),
  };
}

export const fakeShell = new FakeShell();
