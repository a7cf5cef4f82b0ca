// Operator-typed JSON objects (dictionary extra data, announcement payloads): parsed without
// losing integers the browser would round, and measured the way the server measures them.

export const UNSAFE_INTEGER_MESSAGE = '扩展数据包含超出安全整数范围的数字';

/** True when the JSON text holds an integer literal beyond ±(2^53 − 1) outside any string. */
export function hasUnsafeIntegerLiteral(text: string): boolean {
  const limit = BigInt(Number.MAX_SAFE_INTEGER);
  let i = 0;
  while (i < text.length) {
    const c = text.charAt(i);
    if (c === '"') {
      // Skip the string, escapes included.
      i += 1;
      while (i < text.length && text[i] !== '"') i += text[i] === '\\' ? 2 : 1;
      i += 1;
      continue;
    }
    if (c === '-' || (c >= '0' && c <= '9')) {
      const match = /^-?\d+(\.\d+)?([eE][+-]?\d+)?/.exec(text.slice(i));
      if (!match) return false;
      const literal = match[0];
      if (match[1] === undefined && match[2] === undefined) {
        const value = BigInt(literal);
        if (value > limit || value < -limit) return true;
      }
      i += literal.length;
      continue;
    }
    i += 1;
  }
  return false;
}

export function utf8ByteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

export type JsonObjectResult =
  { ok: true; value: Record<string, unknown>; compact: string } | { ok: false; message: string };

export interface JsonObjectMessages {
  invalid: string;
  notObject: string;
  /** `n` is the compact size in bytes. */
  tooLarge: (n: number) => string;
  maxBytes: number;
}

/** Trimmed empty text is the empty object. */
export function parseJsonObjectText(text: string, messages: JsonObjectMessages): JsonObjectResult {
  const trimmed = text.trim();
  if (trimmed === '') return { ok: true, value: {}, compact: '{}' };
  let parsed: unknown;
  try {
    parsed = JSON.parse(trimmed);
  } catch {
    return { ok: false, message: messages.invalid };
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed))
    return { ok: false, message: messages.notObject };
  if (hasUnsafeIntegerLiteral(trimmed)) return { ok: false, message: UNSAFE_INTEGER_MESSAGE };
  const compact = JSON.stringify(parsed);
  const bytes = utf8ByteLength(compact);
  if (bytes > messages.maxBytes) return { ok: false, message: messages.tooLarge(bytes) };
  return { ok: true, value: parsed as Record<string, unknown>, compact };
}
