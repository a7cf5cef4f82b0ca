// The open anchored layers, innermost last. One set of window listeners serves them all so
// that Escape and outside presses reach the innermost layer first.

export type DismissReason = 'escape' | 'outside-press' | 'outside-focus';

export interface LayerEntry {
  contains: (node: Node) => boolean;
  dismiss: (reason: DismissReason) => void;
}

const stack: LayerEntry[] = [];

function onKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || event.isComposing) return;
  const top = stack[stack.length - 1];
  if (!top) return;
  // Taken before anyone else: a dialog around the layer must not close too.
  event.preventDefault();
  event.stopImmediatePropagation();
  top.dismiss('escape');
}

function dismissOutside(target: EventTarget | null, reason: DismissReason) {
  if (!(target instanceof Node)) return;
  // From the innermost layer outwards, until one of them holds the target.
  for (let i = stack.length - 1; i >= 0; i -= 1) {
    const layer = stack[i];
    if (!layer || layer.contains(target)) return;
    layer.dismiss(reason);
  }
}

function onPointerDown(event: PointerEvent | MouseEvent) {
  dismissOutside(event.target, 'outside-press');
}

function onFocusIn(event: FocusEvent) {
  dismissOutside(event.target, 'outside-focus');
}

function listen(on: boolean) {
  const method = on ? window.addEventListener : window.removeEventListener;
  method.call(window, 'keydown', onKeyDown as EventListener, true);
  method.call(window, 'pointerdown', onPointerDown as EventListener, true);
  method.call(window, 'focusin', onFocusIn as EventListener, true);
}

export function pushLayer(entry: LayerEntry): () => void {
  if (stack.length === 0) listen(true);
  stack.push(entry);
  return () => {
    const index = stack.indexOf(entry);
    if (index >= 0) stack.splice(index, 1);
    if (stack.length === 0) listen(false);
  };
}
