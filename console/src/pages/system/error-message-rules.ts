// The override rules of the error-message centre (the server applies the same ones), and the
// edit form's state with its version-conflict lock.

const TECHNICAL =
  /\b(sql|sqlstate|select|insert|update|delete|constraint|exception|stack|trace|repository|database|postgres|mysql|redis|undefined|null|nan|payload|field|status|decision|operationid|idempotency|outbox)\b/i;
// Camel case, inner capital, codes of three or more, snake case, dotted lower-case words.
const IDENTIFIER =
  /\b([a-z]+[A-Z][A-Za-z0-9]*|[A-Z][a-z]+[A-Z][A-Za-z0-9]*|[A-Z][A-Z0-9_]{2,}|[a-z][a-z0-9]*_[a-z0-9_]*|[a-z]+(\.[a-z]+)+)\b/;
const PATH = /\/(srv|app|home|users|var|etc|tmp)\//i;
const VARIABLE = /\{\{([A-Za-z][A-Za-z0-9]*)\}\}/g;

export function validateErrorMessageOverride(
  raw: string,
  allowedVariables: readonly string[],
  requiredVariables: readonly string[],
): string | undefined {
  const text = raw.trim();
  if (text.length < 2 || text.length > 300) return '覆盖文案需为 2～300 字';
  if (!/[\u3400-\u9fff]/.test(text)) return '覆盖文案必须包含自然语言中文';
  // Control characters, DEL and angle brackets.
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f<>]/.test(text)) return '覆盖文案不能包含换行、控制字符或 HTML 标签';
  const used: string[] = [];
  for (const match of text.matchAll(VARIABLE)) {
    const name = match[1] ?? '';
    if (!used.includes(name)) used.push(name);
  }
  const disallowed = used.filter((name) => !allowedVariables.includes(name));
  if (disallowed.length > 0) return `存在未允许的模板变量：${disallowed.join('、')}`;
  const missing = requiredVariables.filter((name) => !used.includes(name));
  if (missing.length > 0) return `必须保留模板变量：${missing.join('、')}`;
  const plain = text.replace(VARIABLE, '示例值');
  if (TECHNICAL.test(plain) || IDENTIFIER.test(plain) || PATH.test(plain))
    return '覆盖文案不能包含错误码、内部字段名、路径或技术词';
  return undefined;
}

export function validateChangeReason(raw: string): string | undefined {
  const length = raw.trim().length;
  return length < 5 || length > 3000 ? '变更原因需为 5～3000 字' : undefined;
}

export interface ErrorTypeSummary {
  type: string;
  name: string;
  description: string;
  total: number;
  customized: number;
}

export function filterErrorTypes(types: readonly ErrorTypeSummary[], search: string): ErrorTypeSummary[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return [...types];
  return types.filter((t) =>
    [t.name, t.type, t.description].some((text) => text.toLowerCase().includes(needle)),
  );
}

/** Over every type, not only the shown ones. */
export function errorTypeTotals(types: readonly ErrorTypeSummary[]): { total: number; customized: number } {
  return types.reduce(
    (sum, t) => ({ total: sum.total + t.total, customized: sum.customized + t.customized }),
    {
      total: 0,
      customized: 0,
    },
  );
}

export interface OverrideFormState {
  messageKey: string | null;
  text: string;
  reason: string;
  /** The version the operator's text is based on; null until the detail first arrives. */
  baseVersion: number | null;
  conflict: boolean;
}

export const closedOverrideForm: OverrideFormState = {
  messageKey: null,
  text: '',
  reason: '',
  baseVersion: null,
  conflict: false,
};

export type OverrideFormAction =
  | { type: 'open'; messageKey: string }
  | {
      type: 'detail';
      messageKey: string;
      version: number;
      customMessage: string | null;
      defaultMessage: string;
    }
  | { type: 'text'; text: string }
  | { type: 'reason'; reason: string }
  | { type: 'conflict' }
  | { type: 'adopt'; version: number };

export function overrideFormReducer(state: OverrideFormState, action: OverrideFormAction): OverrideFormState {
  switch (action.type) {
    case 'open':
      return { ...closedOverrideForm, messageKey: action.messageKey };
    case 'detail':
      // Only the first detail of this opening fills the form; later ones (after a conflict)
      // leave the operator's text alone.
      if (action.messageKey !== state.messageKey || state.baseVersion !== null) return state;
      return { ...state, text: action.customMessage ?? action.defaultMessage, baseVersion: action.version };
    case 'text':
      return { ...state, text: action.text };
    case 'reason':
      return { ...state, reason: action.reason };
    case 'conflict':
      return { ...state, conflict: true };
    case 'adopt':
      return { ...state, baseVersion: action.version, conflict: false };
  }
}

/** Saving waits until the operator adopts a newer server version. */
export function isOverrideStale(state: OverrideFormState, serverVersion: number | undefined): boolean {
  return state.conflict && serverVersion !== undefined && state.baseVersion !== serverVersion;
}
