// Fields the owner and provider account commands share: the new business number typed twice,
// and the operator's own password.
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { normalizeBusinessNoInput } from './owner-accounts-model';

export function NewBusinessNoFields({
  idPrefix,
  prefix,
  number,
  repeat,
  onNumberChange,
  onRepeatChange,
}: {
  idPrefix: string;
  prefix: 'V' | 'D';
  number: string;
  repeat: string;
  onNumberChange: (value: string) => void;
  onRepeatChange: (value: string) => void;
}) {
  // Both are trimmed and upper-cased while typing.
  return (
    <>
      <FormField id={`${idPrefix}-new-number`} label={`新 ${prefix} 号`}>
        <Input
          id={`${idPrefix}-new-number`}
          maxLength={32}
          placeholder={`例如 ${prefix}88888`}
          value={number}
          onChange={(event) => onNumberChange(normalizeBusinessNoInput(event.target.value))}
        />
      </FormField>
      <FormField id={`${idPrefix}-new-number-repeat`} label={`再次输入新 ${prefix} 号`}>
        <Input
          id={`${idPrefix}-new-number-repeat`}
          maxLength={32}
          value={repeat}
          onChange={(event) => onRepeatChange(normalizeBusinessNoInput(event.target.value))}
        />
      </FormField>
    </>
  );
}

export function AdminPasswordField({
  id,
  value,
  onChange,
}: {
  id: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <FormField id={id} label="当前管理员密码">
      <Input
        id={id}
        type="password"
        autoComplete="current-password"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </FormField>
  );
}
