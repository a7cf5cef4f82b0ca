import { createContext, useContext, type RefObject } from 'react';

/** The layer inside an open dialog into which anchored layers opened there are rendered. */
export const DialogPopoverRootContext = createContext<RefObject<HTMLDivElement | null> | null>(null);

export function useDialogPopoverRoot(): RefObject<HTMLDivElement | null> | null {
  return useContext(DialogPopoverRootContext);
}
