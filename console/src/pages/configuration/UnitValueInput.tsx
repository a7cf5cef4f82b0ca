// The unit-value input: decimal text in a chosen unit, emitting canonical values only.
import { useState } from 'react';
import { Input } from '@/components/ui/input';
import { TreeSelect } from '@/components/ui/tree-select';
import type { UnitPresentation } from './configuration-schema';
import {
  offeredUnits,
  settledText,
  startingState,
  switchedUnit,
  typeText,
  unitInputHint,
  unitOptionDescription,
} from './unit-input-model';

export interface UnitValueInputProps {
  label: string;
  value: unknown;
  presentation: UnitPresentation;
  minimum?: unknown;
  maximum?: unknown;
  isDisabled?: boolean;
  showHint?: boolean;
  error?: string | undefined;
  onValue: (value: string | number) => void;
  onEditError: (reason: string | null) => void;
}

export function UnitValueInput({
  label,
  value,
  presentation,
  minimum,
  maximum,
  isDisabled,
  showHint = true,
  error,
  onValue,
  onEditError,
}: UnitValueInputProps) {
  const allowNegative = (readNumber(minimum) ?? 0) < 0;
  const offered = offeredUnits(presentation, maximum);
  const [state, setState] = useState(() => {
    const start = startingState(presentation, value, offered, allowNegative);
    return { unitKey: start.unit.key, text: start.text, notice: null as string | null };
  });
  const unit = offered.find((u) => u.key === state.unitKey) ?? offered[0]!;

  const type = (text: string) => {
    const result = typeText(presentation, text, unit, allowNegative, state.notice !== null);
    if (result.kind === 'clear') {
      setState({ ...state, text });
      onEditError(null);
    } else if (result.kind === 'error') {
      setState({ ...state, text });
      onEditError(result.reason);
    } else {
      setState({ ...state, text, notice: null });
      onEditError(null);
      onValue(result.value);
    }
  };
  const choose = (key: string | null) => {
    const next = offered.find((u) => u.key === key);
    if (!next || next.key === unit.key) return;
    const switched = switchedUnit(presentation, value, next, allowNegative);
    setState({ unitKey: next.key, text: switched.text, notice: switched.notice });
    onEditError(null);
  };

  return (
    <div className="flex flex-col gap-1.5" data-slot="unit-value-input">
      <div className="flex items-center gap-2">
        <div className="relative flex-1">
          {presentation.kind === 'money' && (
            <span className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-sm text-muted-foreground">
              ¥
            </span>
          )}
          <Input
            aria-label={label}
            aria-invalid={error ? true : undefined}
            inputMode="decimal"
            autoComplete="off"
            spellCheck={false}
            placeholder={`请输入${unit.label}`}
            className={presentation.kind === 'money' ? 'pl-7' : undefined}
            value={state.text}
            disabled={isDisabled}
            onChange={(event) => type(event.target.value)}
            onBlur={() =>
              setState((s) => ({ ...s, text: settledText(presentation, s.text, unit, allowNegative) }))
            }
          />
        </div>
        {offered.length > 1 ? (
          <TreeSelect
            aria-label={`${label}单位`}
            className="w-28"
            value={unit.key}
            disabled={isDisabled ?? false}
            onValueChange={choose}
            options={offered.map((u) => ({
              value: u.key,
              label: u.label,
              textValue: u.label,
              description: unitOptionDescription(presentation, u, value, allowNegative),
            }))}
          />
        ) : (
          <span className="text-sm text-muted-foreground">{unit.label}</span>
        )}
      </div>
      {showHint && (
        <p className="text-xs text-muted-foreground">
          {unitInputHint(presentation, offered, minimum, maximum, value, Boolean(error))}
        </p>
      )}
      <p aria-live="polite" className="text-xs text-amber-600 dark:text-amber-400">
        {state.notice}
      </p>
    </div>
  );
}

function readNumber(v: unknown): number | undefined {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && /^-?\d+$/.test(v)) return Number(v);
  return undefined;
}
