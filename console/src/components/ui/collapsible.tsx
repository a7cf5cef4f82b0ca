import {
  Disclosure,
  DisclosurePanel,
  type DisclosurePanelProps,
  type DisclosureProps,
} from 'react-aria-components';
import { cn } from '@/lib/utils';

/** A disclosure: put a `Button slot="trigger"` and a `CollapsibleContent` inside. */
export function Collapsible({ className, ...props }: Omit<DisclosureProps, 'className'> & { className?: string }) {
  return <Disclosure data-slot="collapsible" className={cn('group/collapsible', className)} {...props} />;
}

export function CollapsibleContent({ className, ...props }: Omit<DisclosurePanelProps, 'className'> & { className?: string }) {
  return <DisclosurePanel data-slot="collapsible-content" className={cn(className)} {...props} />;
}
