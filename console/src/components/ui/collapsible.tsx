import {
  Button,
  Disclosure,
  DisclosurePanel,
  type ButtonProps,
  type DisclosurePanelProps,
  type DisclosureProps,
} from 'react-aria-components';
import { cn } from '@/lib/utils';

/** A disclosure: a `CollapsibleTrigger` (or any `Button slot="trigger"`) and its `CollapsibleContent`. */
export function Collapsible({
  className,
  ...props
}: Omit<DisclosureProps, 'className'> & { className?: string }) {
  return <Disclosure data-slot="collapsible" className={cn('group/collapsible', className)} {...props} />;
}

export function CollapsibleTrigger({
  className,
  ...props
}: Omit<ButtonProps, 'className'> & { className?: string }) {
  return (
    <Button
      slot="trigger"
      className={cn('outline-none focus-visible:ring-2 focus-visible:ring-ring/50', className)}
      {...props}
    />
  );
}

export function CollapsibleContent({
  className,
  ...props
}: Omit<DisclosurePanelProps, 'className'> & { className?: string }) {
  return <DisclosurePanel data-slot="collapsible-content" className={cn(className)} {...props} />;
}
