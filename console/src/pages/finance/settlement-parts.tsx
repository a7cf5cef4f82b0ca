// Small parts the settlement dialogs and pages share: the reason field with its counter, the
// delta's colour, the export command, and the failure text of a command.
import { useMutation } from '@tanstack/react-query';
import { FormField } from '@/components/ui/form-field';
import { Textarea } from '@/components/ui/textarea';
import { saveExportFile } from '@/lib/list-page';
import { formatCents } from '@/lib/format';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { settlements, type ExportQuery } from './settlements-api';
import { MIN_REASON, signedDirection } from './settlements-model';

export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

/** A reason of 5 to `max` characters with its hint and a counter that turns amber below 5. */
export function ReasonField({
  id,
  label,
  value,
  onChange,
  max,
  placeholder = '请详细说明本次操作的原因与依据（至少 5 个字）',
  hint,
}: {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  max: number;
  placeholder?: string;
  hint?: string;
}) {
  const length = value.trim().length;
  return (
    <FormField id={id} label={label}>
      <Textarea
        id={id}
        aria-describedby={`${id}-hint`}
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      <span id={`${id}-hint`} className="flex justify-between text-xs text-muted-foreground">
        <span>{hint ?? `至少 ${MIN_REASON} 个字，最多 ${max} 个字`}</span>
        {!hint && (
          <span className={cn('tabular-nums', length < MIN_REASON && 'text-amber-600 dark:text-amber-400')}>
            {`${length}/${max}`}
          </span>
        )}
      </span>
    </FormField>
  );
}

/** A signed adjustment: green with "+" when positive, red with its minus sign when negative. */
export function SignedAmount({ minor, className }: { minor: string; className?: string }) {
  const direction = signedDirection(minor);
  return (
    <span
      className={cn(
        'tabular-nums',
        direction === 'up' && 'text-emerald-600 dark:text-emerald-400',
        direction === 'down' && 'text-red-600 dark:text-red-400',
        className,
      )}
    >
      {direction === 'up' ? `+${formatCents(minor)}` : formatCents(minor)}
    </span>
  );
}

/** Downloads one settlement spreadsheet and saves it under the given name. */
export function useSettlementExport(successText: string) {
  return useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: async ({ query, fileName }: { query: ExportQuery; fileName: string }) => {
      const blob = await settlements.exportFile(query);
      saveExportFile(blob, fileName);
    },
    onSuccess: () => messageBus.success(successText),
    onError: (error) => messageBus.error(failureText(error, '结算导出失败')),
  });
}
