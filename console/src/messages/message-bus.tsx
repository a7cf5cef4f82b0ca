// Toast messages: buses that any module can call, and the host that shows them in this window.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { CircleCheck, CircleX, Info, TriangleExclamationPoint, X } from 'lucide-react';

export type GlobalMessageType = 'success' | 'error' | 'warning' | 'info';
export type GlobalMessageStrategy = 'stack' | 'replace';

export interface GlobalMessage {
  id: number;
  type: GlobalMessageType;
  content: ReactNode;
  // Not positive: the toast stays until it is closed.
  duration: number;
  strategy: GlobalMessageStrategy;
}

export interface GlobalMessageOptions {
  duration?: number;
  strategy?: GlobalMessageStrategy;
}

export interface MessageBus {
  success(content: ReactNode, options?: GlobalMessageOptions): number;
  error(content: ReactNode, options?: GlobalMessageOptions): number;
  warning(content: ReactNode, options?: GlobalMessageOptions): number;
  info(content: ReactNode, options?: GlobalMessageOptions): number;
}

export const defaultMessageDurations: Readonly<Record<GlobalMessageType, number>> = {
  success: 3200,
  error: 4500,
  warning: 3200,
  info: 3200,
};

export const MAX_STACKED_MESSAGES = 4;

type MessageListener = (message: GlobalMessage) => void;

const messageListeners = new Set<MessageListener>();
let lastMessageId = 0;

export function subscribeMessages(listener: MessageListener): () => void {
  messageListeners.add(listener);
  return () => {
    messageListeners.delete(listener);
  };
}

export function createMessageBus(defaultStrategy: GlobalMessageStrategy = 'stack'): MessageBus {
  const publish = (type: GlobalMessageType, content: ReactNode, options?: GlobalMessageOptions): number => {
    lastMessageId += 1;
    const message: GlobalMessage = {
      id: lastMessageId,
      type,
      content,
      duration: options?.duration ?? defaultMessageDurations[type],
      strategy: options?.strategy ?? defaultStrategy,
    };
    for (const listener of [...messageListeners]) listener(message);
    return message.id;
  };
  return {
    success: (content, options) => publish('success', content, options),
    error: (content, options) => publish('error', content, options),
    warning: (content, options) => publish('warning', content, options),
    info: (content, options) => publish('info', content, options),
  };
}

export const messageBus: MessageBus = createMessageBus('stack');

const messageIcons = {
  success: CircleCheck,
  error: CircleX,
  warning: TriangleExclamationPoint,
  info: Info,
} as const;

export function GlobalMessageHost() {
  const [messages, setMessages] = useState<GlobalMessage[]>([]);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  const closeMessage = useRef<((id: number) => void) | null>(null);

  useEffect(() => {
    const pending = timers.current;
    const cancel = (id: number) => {
      const timer = pending.get(id);
      if (timer !== undefined) clearTimeout(timer);
      pending.delete(id);
    };
    const remove = (id: number) => {
      cancel(id);
      setMessages((shown) => shown.filter((message) => message.id !== id));
    };
    const unsubscribe = subscribeMessages((message) => {
      if (message.strategy === 'replace') {
        for (const id of [...pending.keys()]) cancel(id);
        setMessages([message]);
      } else {
        setMessages((shown) => {
          const next = [...shown, message];
          const dropped = next.splice(0, Math.max(0, next.length - MAX_STACKED_MESSAGES));
          for (const old of dropped) cancel(old.id);
          return next;
        });
      }
      if (message.duration > 0) {
        pending.set(
          message.id,
          setTimeout(() => remove(message.id), message.duration),
        );
      }
    });
    closeMessage.current = remove;
    return () => {
      unsubscribe();
      closeMessage.current = null;
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  return (
    <div
      data-slot="global-message-host"
      aria-live="polite"
      aria-relevant="additions"
      className="global-message-host"
    >
      {messages.map((message) => {
        const Icon = messageIcons[message.type];
        return (
          <div
            key={message.id}
            data-slot="global-message"
            data-type={message.type}
            role={message.type === 'error' ? 'alert' : 'status'}
            className={`global-message global-message--${message.type}`}
          >
            <Icon aria-hidden="true" className="global-message__icon" size={18} />
            <div className="global-message__content">{message.content}</div>
            <button
              type="button"
              aria-label="关闭消息"
              className="global-message__close"
              onClick={() => closeMessage.current?.(message.id)}
            >
              <X aria-hidden="true" size={14} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
