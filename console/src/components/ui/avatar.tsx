import { useState, type HTMLAttributes, type ImgHTMLAttributes } from 'react';
import { cn } from '@/lib/utils';

export interface AvatarProps extends HTMLAttributes<HTMLSpanElement> {
  size?: 'default' | 'sm' | 'lg';
}

const sizes = { default: 'size-8', sm: 'size-6 text-xs', lg: 'size-10' };

export function Avatar({ className, size = 'default', ...props }: AvatarProps) {
  return (
    <span
      data-slot="avatar"
      data-size={size}
      className={cn(
        'group/avatar relative flex shrink-0 overflow-hidden rounded-full select-none',
        sizes[size],
        className,
      )}
      {...props}
    />
  );
}

type ImageStatus = 'loading' | 'loaded' | 'error';

export function AvatarImage({
  className,
  src,
  onLoad,
  onError,
  alt = '',
  ...props
}: ImgHTMLAttributes<HTMLImageElement>) {
  // The status belongs to one source: a new source starts loading again.
  const [result, setResult] = useState<{ src: string; status: ImageStatus } | null>(null);
  if (!src) return null;
  const status: ImageStatus = result && result.src === src ? result.status : 'loading';
  return (
    <img
      data-slot="avatar-image"
      data-status={status}
      src={src}
      alt={alt}
      className={cn(
        'aspect-square size-full object-cover',
        status !== 'loaded' && 'invisible absolute',
        className,
      )}
      onLoad={(event) => {
        setResult({ src, status: 'loaded' });
        onLoad?.(event);
      }}
      onError={(event) => {
        setResult({ src, status: 'error' });
        onError?.(event);
      }}
      {...props}
    />
  );
}

/** Shown only when there is no image or it failed to load. */
export function AvatarFallback({ className, ...props }: HTMLAttributes<HTMLSpanElement>) {
  return (
    <span
      data-slot="avatar-fallback"
      className={cn(
        'flex size-full items-center justify-center rounded-full bg-muted text-sm text-muted-foreground',
        'group-has-[[data-slot=avatar-image]:not([data-status=error])]/avatar:hidden',
        className,
      )}
      {...props}
    />
  );
}
