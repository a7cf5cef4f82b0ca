// Writes JavaScript values as C++ source text.

// A narrow string literal holding the UTF-8 bytes of `text`; octal escapes never run on into the
// next character the way hexadecimal ones do.
export function cppString(text) {
  let out = '"';
  for (const byte of Buffer.from(String(text), 'utf8')) {
    const ch = String.fromCharCode(byte);
    if (byte >= 0x20 && byte < 0x7f && ch !== '"' && ch !== '\\' && ch !== '?') out += ch;
    else out += '\\' + byte.toString(8).padStart(3, '0');
  }
  return out + '"';
}

export function cppBool(value) {
  return value ? 'true' : 'false';
}

export function cppStringVector(items) {
  return `{${items.map(cppString).join(', ')}}`;
}
