// Small parts both review pages share: the stars, the status badges, and the list states.
import { StarIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryLabel } from '@/dictionaries';
import { cn } from '@/lib/utils';

/** Five stars, those up to the rating filled: low ratings rose, five amber with a glow. */
export function RatingStars({ rating }: { rating: number }) {
  const tone = rating <= 2 ? 'text-rose-500' : 'text-amber-500';
  return (
    <TooltipTrigger>
      <span
        role="img"
        tabIndex={0}
        aria-label={`${rating} 星评价`}
        data-slot="rating-stars"
        data-rating={rating}
        className="inline-flex items-center gap-1.5 rounded-sm outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        <span className="inline-flex" aria-hidden>
          {[1, 2, 3, 4, 5].map((n) => (
            <StarIcon
              key={n}
              data-filled={n <= rating || undefined}
              className={cn(
                'size-3.5',
                n <= rating ? cn(tone, 'fill-current') : 'text-muted-foreground/40',
                n <= rating && rating === 5 && 'drop-shadow-[0_0_3px_rgba(245,158,11,0.6)]',
              )}
            />
          ))}
        </span>
        <span
          className={cn(
            'rounded-full border px-1.5 text-[11px] leading-4 font-medium tabular-nums',
            rating <= 2
              ? 'border-rose-500/30 bg-rose-500/10 text-rose-700 dark:text-rose-300'
              : 'border-amber-500/30 bg-amber-500/10 text-amber-700 dark:text-amber-300',
          )}
        >
          {`${rating}星`}
        </span>
      </span>
      <TooltipContent>{`${rating} 星评价`}</TooltipContent>
    </TooltipTrigger>
  );
}

const tones = {
  green: 'border-emerald-500/30 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300',
  amber: 'border-amber-500/30 bg-amber-500/10 text-amber-700 dark:text-amber-300',
  grey: 'border-border bg-muted text-muted-foreground',
} as const;

/** A dictionary label in a badge whose colour the page decides. */
export function ToneBadge({
  code,
  value,
  tone,
}: {
  code: string;
  value: string | null | undefined;
  tone: keyof typeof tones;
}) {
  return (
    <span
      data-slot="badge"
      data-tone={tone}
      className={cn(
        'inline-flex h-5 w-fit items-center rounded-full border px-2 text-xs font-medium whitespace-nowrap',
        tones[tone],
      )}
    >
      <DictionaryLabel code={code} value={value} />
    </span>
  );
}

/** The review's status: visible green, hidden amber, deleted grey. */
export function StatusBadge({ status }: { status: string }) {
  const tone = status === 'VISIBLE' ? 'green' : status === 'HIDDEN' ? 'amber' : 'grey';
  return <ToneBadge code="REVIEW_STATUS" value={status} tone={tone} />;
}

/** The appeal's status: upheld green, pending amber, rejected grey. */
export function AppealStatusBadge({ status }: { status: string }) {
  const tone = status === 'UPHELD' ? 'green' : status === 'PENDING' ? 'amber' : 'grey';
  return <ToneBadge code="REVIEW_APPEAL_STATUS" value={status} tone={tone} />;
}

/** A centred line in place of the table: loading, a failure, or nothing to show. */
export function ListState({ children, tone }: { children: ReactNode; tone?: 'error' }) {
  return (
    <div
      role={tone === 'error' ? 'alert' : 'status'}
      className={cn(
        'flex min-h-40 items-center justify-center rounded-lg border text-sm',
        tone === 'error' ? 'text-destructive' : 'text-muted-foreground',
      )}
    >
      {children}
    </div>
  );
}

export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
