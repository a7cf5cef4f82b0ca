// A coded value as a badge, tinted by its dictionary colour.
import type { CSSProperties } from 'react';
import { Badge, type BadgeProps } from '@/components/ui/badge';
import { findDictionaryItem, dictionaryLabel } from './dictionary-api';
import { useDictionary } from './business-semantics';

export interface DictionaryBadgeProps extends Omit<BadgeProps, 'children'> {
  code: string;
  value: string | null | undefined;
}

/** Only a "#RRGGBB" colour reaches a style; anything else leaves the badge untinted. */
export function dictionaryTint(color: string | undefined): CSSProperties | undefined {
  if (!color || !/^#[0-9A-Fa-f]{6}$/.test(color)) return undefined;
  return {
    backgroundColor: `color-mix(in srgb, ${color} 12%, transparent)`,
    borderColor: `color-mix(in srgb, ${color} 35%, transparent)`,
    color,
  };
}

export function DictionaryBadge({ code, value, style, ...badgeProps }: DictionaryBadgeProps) {
  const dictionary = useDictionary(code);
  const tint = dictionaryTint(findDictionaryItem(dictionary, value)?.color);
  return (
    <Badge {...badgeProps} style={tint || style ? { ...tint, ...style } : undefined}>
      {dictionaryLabel(dictionary, value)}
    </Badge>
  );
}
