import { createContext, useContext, type ReactNode } from 'react';
import { useControllableState } from '@/lib/use-controllable-state';
import { Button, type ButtonProps, type ButtonVariant } from './button';

export interface ModalState {
  open: boolean;
  setOpen: (open: boolean) => void;
}

export interface ModalRootProps {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  children?: ReactNode;
}

/**
 * The open state that one kind of modal (dialog, sheet, alert dialog) shares between its
 * root, its content and the buttons that open or close it. `owner` names the root in the
 * error thrown when a part is used outside it ("a Dialog").
 */
export function createModalState(owner: string) {
  const StateContext = createContext<ModalState | null>(null);

  function useModalState(component: string): ModalState {
    const state = useContext(StateContext);
    if (!state) throw new Error(`${component} must be used within ${owner}.`);
    return state;
  }

  function ModalRoot({ open, defaultOpen = false, onOpenChange, children }: ModalRootProps) {
    const [isOpen, setOpen] = useControllableState(open, defaultOpen, onOpenChange);
    return <StateContext.Provider value={{ open: isOpen, setOpen }}>{children}</StateContext.Provider>;
  }

  /** A button that runs its own press handler, then opens or closes the modal. */
  function modalButton(component: string, opens: boolean, slot?: string, defaultVariant?: ButtonVariant) {
    const slotProps = slot ? { 'data-slot': slot } : {};
    return function ModalButton({ onPress, variant = defaultVariant, ...props }: ButtonProps) {
      const { setOpen } = useModalState(component);
      return (
        <Button
          {...slotProps}
          variant={variant}
          onPress={(event) => {
            onPress?.(event);
            setOpen(opens);
          }}
          {...props}
        />
      );
    };
  }

  return { ModalRoot, useModalState, modalButton };
}
