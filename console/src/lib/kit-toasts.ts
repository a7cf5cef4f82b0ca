// The kit shows a few toasts of its own (copy confirmations, list-page warnings). The
// window's message bus is wired in here at start-up so the kit does not depend on it.

export interface KitToasts {
  success: (content: string) => void;
  warning: (content: string) => void;
}

let toasts: KitToasts = { success: () => undefined, warning: () => undefined };

export function configureKitToasts(next: KitToasts): void {
  toasts = next;
}

export function kitToasts(): KitToasts {
  return toasts;
}
