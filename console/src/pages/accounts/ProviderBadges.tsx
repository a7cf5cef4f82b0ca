// A provider's avatar and level badge, as the cards and the edit dialog show them.
import { useState } from 'react';
import { Avatar, AvatarFallback, AvatarImage } from '@/components/ui/avatar';
import { dictionaryLabel, useDictionary } from '@/dictionaries';
import { cn } from '@/lib/utils';
import { providerLevelBadges, providerLevelTones } from './provider-card-model';
import type { ServiceProviderAccount } from './service-providers-model';

export function ProviderAvatar({
  provider,
  fallback,
  className,
}: {
  provider: Pick<ServiceProviderAccount, 'avatarUrl' | 'displayName'>;
  /** Shown when there is neither an image nor a name. */
  fallback?: string;
  className?: string;
}) {
  const initial = provider.displayName.trim().charAt(0).toUpperCase() || fallback || '';
  return (
    <Avatar size="lg" className={className}>
      {provider.avatarUrl && <AvatarImage src={provider.avatarUrl} alt="" />}
      <AvatarFallback className="font-semibold">{initial}</AvatarFallback>
    </Avatar>
  );
}

export function useLevelLabel(level: string): string {
  return dictionaryLabel(useDictionary('SERVICE_PROVIDER_LEVEL'), level);
}

/** The tier's badge image, or a round mark with the label's first character. */
export function ProviderLevelBadge({ level, size = 'lg' }: { level: string; size?: 'sm' | 'lg' }) {
  const label = useLevelLabel(level);
  const [failed, setFailed] = useState<string | null>(null);
  const src = providerLevelBadges[level];
  const box = size === 'lg' ? 'size-14' : 'size-6';
  if (src && failed !== src) {
    return (
      <img
        src={src}
        alt={`${label}等级徽章`}
        data-level-badge={level}
        className={cn(box, 'shrink-0 object-contain')}
        onError={() => setFailed(src)}
      />
    );
  }
  return (
    <span
      role="img"
      aria-label={`${label}等级`}
      className={cn(
        box,
        'inline-grid shrink-0 place-items-center rounded-full text-sm font-semibold',
        providerLevelTones[level] ?? 'bg-muted text-muted-foreground',
      )}
    >
      {label.charAt(0)}
    </span>
  );
}

export function ProviderLevelLabel({ level }: { level: string }) {
  const label = useLevelLabel(level);
  return (
    <span
      className={cn(
        'rounded-full px-2 py-0.5 text-xs font-medium',
        providerLevelTones[level] ?? 'bg-muted text-muted-foreground',
      )}
    >
      {label}
    </span>
  );
}
