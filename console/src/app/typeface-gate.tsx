// Keeps the sign-in page out of layout until the console's typeface slices for its text have
// arrived. Laid out earlier, every CJK character is first matched against the system's fonts,
// a long search on the engine's main thread, and the page is laid out and painted a second time
// when the slices come, shifting the form.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { consoleFontFamily } from '@/theme/font-faces';
import { firstPaintDone } from './first-paint';
import { holdStartupMarks } from './startup-trace';

/** At most this long hidden, so that a slow or lost slice never keeps the page away. */
export const TYPEFACE_WAIT_LIMIT_MS = 1000;

type Weight = '400' | '600';

/** The faces a window puts in place after its opening ones, for text beyond its opening. */
export interface LaterFaces {
  /** Whether the faces in place already serve every character of `text`. */
  cover(text: Record<Weight, string>): boolean;
  /** Puts the other faces in place; settles once their rules apply. */
  load(): Promise<unknown>;
}

/** What the page writes on screen, by the face's weight: its text and its fields' placeholders. */
export function shownText(root: Element): Record<Weight, string> {
  const text: Record<Weight, string> = { '400': '', '600': '' };
  const weightOf = (element: Element): Weight =>
    Number(getComputedStyle(element).fontWeight) >= 600 ? '600' : '400';
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement && node.textContent?.trim())
      text[weightOf(node.parentElement)] += node.textContent;
  }
  for (const field of root.querySelectorAll('[placeholder]'))
    text[weightOf(field)] += field.getAttribute('placeholder') ?? '';
  return text;
}

/**
 * Loads the slices that `text` needs, once `faces` (their rules) are in place, within `limitMs`;
 * settles either way.
 */
export function loadTypefaceFor(
  text: Record<Weight, string>,
  fonts: FontFaceSet | undefined,
  { faces, limitMs = TYPEFACE_WAIT_LIMIT_MS }: { faces?: Promise<unknown>; limitMs?: number } = {},
): Promise<void> {
  if (!fonts) return Promise.resolve();
  const loadSlices = () =>
    Promise.all(
      (Object.keys(text) as Weight[])
        .filter((weight) => text[weight] !== '')
        .map((weight) => fonts.load(`${weight} 16px '${consoleFontFamily}'`, text[weight])),
    );
  // Asked for at once when the faces are in place already: the slices' fetch starts now.
  const loads = faces ? faces.catch(() => undefined).then(loadSlices) : loadSlices();
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    // A failed slice leaves the fallback face for its characters; the page shows either way.
    void loads
      .catch(() => undefined)
      .then(() => {
        clearTimeout(timer);
        resolve();
      });
  });
}

export function TypefaceGate({
  children,
  fonts = globalThis.document?.fonts,
  laterFaces,
}: {
  children: ReactNode;
  fonts?: FontFaceSet;
  laterFaces?: LaterFaces;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(!fonts);
  useLayoutEffect(() => {
    const element = ref.current;
    if (shown || !element) return;
    let live = true;
    const text = shownText(element);
    // Text beyond the opening faces waits for the others; matched against the system's fonts
    // instead, it would shift when they came.
    const faces = laterFaces && !laterFaces.cover(text) ? laterFaces.load() : undefined;
    const loaded = loadTypefaceFor(text, fonts, { faces });
    // The page is not on screen before then.
    holdStartupMarks(loaded);
    void loaded.then(() => {
      if (live) setShown(true);
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, at the first commit
  }, []);
  // The other faces, for what the page shows later (a remembered account, a message), from the
  // frame after the page's first paint: their rules would cost its first layout, and the form is
  // the operator's by then.
  useEffect(() => {
    if (!shown || !laterFaces) return;
    let frame: number | undefined;
    let live = true;
    void firstPaintDone().then(() => {
      if (live) frame = requestAnimationFrame(() => void laterFaces.load().catch(() => undefined));
    });
    return () => {
      live = false;
      if (frame !== undefined) cancelAnimationFrame(frame);
    };
  }, [shown, laterFaces]);
  return (
    <div ref={ref} data-slot="typeface-gate" style={{ display: shown ? 'contents' : 'none' }}>
      {children}
    </div>
  );
}
