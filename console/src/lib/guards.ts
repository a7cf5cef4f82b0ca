// Shape checks for values read from outside: replies, window events, local storage.

/** A plain object (not null, not an array), whose members are still unknown. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;

/** A random (version 4) UUID in its canonical text form, in either letter case. */
export function isUuidV4(text: string): boolean {
  return UUID_V4.test(text);
}
