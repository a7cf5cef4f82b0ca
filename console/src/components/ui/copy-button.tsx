import { CopyIcon } from 'lucide-react';
import type { MouseEvent } from 'react';
import { kitToasts } from '@/lib/kit-toasts';
import { cn } from '@/lib/utils';

export interface CopyButtonProps {
  text: string | null | undefined;
  label?: string;
  className?: string;
}

/** Copies `text`; works inside clickable rows because the click goes no further. */
export function CopyButton({ text, label = '内容', className }: CopyButtonProps) {
  if (!text) return null;
  const copy = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    // The toast does not wait for the clipboard, which may never answer in a background window.
    void navigator.clipboard?.writeText(text).catch(() => undefined);
    kitToasts().success(`${label}已复制`);
  };
  return (
    <button
      type="button"
      aria-label={`复制${label}`}
      title={`复制${label}: ${text}`}
      onClick={copy}
      className={cn(
        'inline-grid size-5 shrink-0 place-items-center rounded-sm text-muted-foreground outline-none hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring/50 [&_svg]:size-3.5',
        className,
      )}
    >
      <CopyIcon />
    </button>
  );
}
