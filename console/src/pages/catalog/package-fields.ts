// The order-form field manager's model: the field form, its check, the options text and
// the complete order a move sends.
import type { PackageField, PackageFieldInput, PackageFieldOption, PackageFieldType } from './catalog-api';

export const FIELD_TYPES: readonly PackageFieldType[] = ['TEXT', 'PASSWORD', 'SINGLE_SELECT', 'IMAGE'];

export interface FieldForm {
  fieldKey: string;
  label: string;
  fieldType: PackageFieldType;
  required: boolean;
  sensitive: boolean;
  placeholder: string;
  helpText: string;
  optionsText: string;
}

export const emptyFieldForm: FieldForm = {
  fieldKey: '',
  label: '',
  fieldType: 'TEXT',
  required: false,
  sensitive: false,
  placeholder: '',
  helpText: '',
  optionsText: '',
};

export function optionsToText(options: readonly PackageFieldOption[]): string {
  return options.map((option) => `${option.value}=${option.label}`).join('\n');
}

export function fieldFormFromField(field: PackageField): FieldForm {
  return {
    fieldKey: field.fieldKey,
    label: field.label,
    fieldType: field.fieldType,
    required: field.required,
    sensitive: field.sensitive,
    placeholder: field.placeholder ?? '',
    helpText: field.helpText ?? '',
    optionsText: optionsToText(field.options ?? []),
  };
}

/** Each non-blank line split at its first "=": the value before, the label after (or the value). */
export function parseOptionsText(text: string): PackageFieldOption[] {
  const out: PackageFieldOption[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    const at = line.indexOf('=');
    const value = (at < 0 ? line : line.slice(0, at)).trim();
    const label = at < 0 ? '' : line.slice(at + 1).trim();
    out.push({ value, label: label || value });
  }
  return out;
}

/** Choosing PASSWORD turns "敏感信息" on; the operator may still turn it off (and is then refused). */
export function withFieldType(form: FieldForm, fieldType: PackageFieldType): FieldForm {
  return { ...form, fieldType, sensitive: fieldType === 'PASSWORD' ? true : form.sensitive };
}

const orNull = (text: string) => {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
};

/**
 * The field input, or an Error with the first failed check. `editing` keeps that field's
 * rules and position; a new field goes after the `listed` ones.
 */
export function validateFieldForm(
  form: FieldForm,
  listed: number,
  editing?: PackageField,
): PackageFieldInput {
  const fieldKey = form.fieldKey.trim();
  const label = form.label.trim();
  if (!fieldKey || !label) throw new Error('请填写字段键和字段名称');
  const options = form.fieldType === 'SINGLE_SELECT' ? parseOptionsText(form.optionsText) : [];
  if (form.fieldType === 'PASSWORD' && !form.sensitive) throw new Error('密码字段必须标记为敏感信息');
  if (form.fieldType === 'SINGLE_SELECT') {
    if (options.length === 0) throw new Error('单选字段至少需要一个选项');
    if (new Set(options.map((option) => option.value)).size !== options.length)
      throw new Error('单选项 value 不能重复');
  }
  return {
    fieldKey,
    label,
    fieldType: form.fieldType,
    required: form.required,
    sensitive: form.sensitive,
    placeholder: orNull(form.placeholder),
    helpText: orNull(form.helpText),
    options,
    validationRules: editing?.validationRules ?? {},
    sortOrder: editing?.sortOrder ?? listed,
  };
}

export const MISSING_FIELD_ID = '后端字段响应缺少文档 ID，暂时不能排序';

/** The whole order after swapping the field at `index` with its neighbour in `direction`. */
export function moveFieldOrder(
  fields: readonly PackageField[],
  index: number,
  direction: -1 | 1,
): { fieldId: string; sortOrder: number }[] {
  const target = index + direction;
  if (index < 0 || index >= fields.length || target < 0 || target >= fields.length)
    throw new Error('字段排序失败');
  const order = [...fields];
  [order[index], order[target]] = [order[target]!, order[index]!];
  return order.map((field, sortOrder) => {
    if (!field.documentId) throw new Error(MISSING_FIELD_ID);
    return { fieldId: field.documentId, sortOrder };
  });
}
