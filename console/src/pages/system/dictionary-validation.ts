// The dictionary forms' rules: the first failing rule gives the message under the form.
// The server applies the same rules with the same texts.
import { parseJsonObjectText } from './json-object-text';

export interface DictionaryDraft {
  code: string;
  name: string;
  description: string;
  audiences: string[];
  status: 'ENABLED' | 'DISABLED';
  sortOrder: string;
  reason: string;
}

export interface DictionaryItemDraft {
  value: string;
  label: string;
  description: string;
  color: string;
  extra: string;
  sortOrder: string;
  reason: string;
}

export const emptyDictionaryDraft: DictionaryDraft = {
  code: '',
  name: '',
  description: '',
  audiences: ['ADMIN'],
  status: 'ENABLED',
  sortOrder: '0',
  reason: '',
};

export const emptyItemDraft: DictionaryItemDraft = {
  value: '',
  label: '',
  description: '',
  color: '',
  extra: '{}',
  sortOrder: '0',
  reason: '',
};

export const SORT_ORDER_MESSAGE = '排序值必须是大于等于 0 的整数';
export const REASON_MESSAGE = '请填写至少 5 个字的变更原因';
const MAX_SORT_ORDER = 2_147_483_647;

/** Decimal digits only; empty reads as 0; at most 2,147,483,647. */
export function readSortOrder(text: string): number | undefined {
  const trimmed = text.trim();
  if (trimmed === '') return 0;
  if (!/^\d+$/.test(trimmed)) return undefined;
  const value = Number(trimmed);
  return value <= MAX_SORT_ORDER ? value : undefined;
}

function hasChinese(text: string): boolean {
  return /[\u4e00-\u9fff]/.test(text);
}

export type ExtraResult = { ok: true; value: Record<string, unknown> } | { ok: false; message: string };

export function parseDictionaryExtra(text: string): ExtraResult {
  const parsed = parseJsonObjectText(text, {
    invalid: '扩展数据不是有效的 JSON 格式',
    notObject: '扩展数据必须是标准的 JSON 对象',
    tooLarge: (n) => `扩展数据大小为 ${n} 字节，不能超过 4096 字节`,
    maxBytes: 4096,
  });
  if (!parsed.ok) return parsed;
  // Not a defence (these texts are only ever rendered as text), but a clear refusal.
  const lower = parsed.compact.toLowerCase();
  if (lower.includes('<script') || lower.includes('javascript:'))
    return { ok: false, message: '扩展数据包含不安全脚本内容（已拦截）' };
  return { ok: true, value: parsed.value };
}

export function validateDictionaryDraft(draft: DictionaryDraft, creating: boolean): string | undefined {
  if (creating && !/^[A-Z][A-Z0-9_]{1,63}$/.test(draft.code.trim().toUpperCase()))
    return '编码需以大写字母开头，仅含大写字母、数字和下划线，长度 2-64 位';
  const name = draft.name.trim();
  if (name.length < 1 || name.length > 80) return '字典名称需填写 1-80 个字';
  if (draft.description.trim().length > 1000) return '说明最多 1000 个字';
  if (draft.audiences.length === 0) return '请至少选择一个可见调用面';
  if (readSortOrder(draft.sortOrder) === undefined) return SORT_ORDER_MESSAGE;
  if (draft.reason.trim().length < 5) return REASON_MESSAGE;
  return undefined;
}

export function normalizeColor(text: string): string {
  return text.trim().toUpperCase();
}

export function isValidColor(text: string): boolean {
  return /^#[0-9A-F]{6}$/.test(normalizeColor(text));
}

export function validateDictionaryItemDraft(
  draft: DictionaryItemDraft,
  creating: boolean,
): string | undefined {
  if (creating && !/^[A-Z][A-Z0-9_]{0,79}$/.test(draft.value.trim().toUpperCase()))
    return '字典值需以大写字母开头，仅含大写字母、数字和下划线，共 1-80 位';
  const label = draft.label.trim();
  if (label.length < 1 || label.length > 80 || !hasChinese(label))
    return '中文名称需填写 1-80 个字，并至少包含一个中文字符';
  if (draft.description.trim().length > 1000) return '字典项说明最多 1000 个字';
  if (draft.color.trim() !== '' && !isValidColor(draft.color))
    return '颜色必须使用标准的 6 位十六进制色值，例如 #3B82F6';
  if (readSortOrder(draft.sortOrder) === undefined) return SORT_ORDER_MESSAGE;
  const extra = parseDictionaryExtra(draft.extra);
  if (!extra.ok) return extra.message;
  if (draft.reason.trim().length < 5) return REASON_MESSAGE;
  return undefined;
}
