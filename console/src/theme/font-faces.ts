// The console's "QUVO PingFang SC" faces, written at build time from the font package's own
// unicode-range slices, so that a window downloads only the slices its text uses.
// The rules are written in the build (vite.config.ts); a page takes only the family's name.

export const consoleFontFamily = 'QUVO PingFang SC';
export const fontPackage = '@fontsource/noto-sans-sc';

/** The package's style sheet per face and the weight range the face serves. */
export const consoleFontFaces = [
  { sheet: '400.css', weight: '400' },
  { sheet: '600.css', weight: '600 700' },
] as const;

/** The code points of a unicode-range ("U+4E00-4E20,U+3002,U+4??"), as [first, last] spans. */
export function unicodeRangeSpans(range: string): Array<[number, number]> {
  return range.split(',').map((part) => {
    const match = /^\s*U\+([0-9a-f?]{1,6})(?:-([0-9a-f]{1,6}))?\s*$/i.exec(part);
    if (!match) throw new Error(`not a unicode-range: ${range}`);
    const [, first = '', last] = match;
    if (last !== undefined) return [parseInt(first, 16), parseInt(last, 16)];
    return [parseInt(first.replaceAll('?', '0'), 16), parseInt(first.replaceAll('?', 'f'), 16)];
  });
}

/** Whether a slice of `range` holds any character of `text`. */
export function rangeHoldsAny(range: string, text: string): boolean {
  const spans = unicodeRangeSpans(range);
  for (const character of text) {
    const point = character.codePointAt(0) ?? 0;
    if (spans.some(([first, last]) => point >= first && point <= last)) return true;
  }
  return false;
}

/**
 * Rewrites the package's @font-face rules (one per slice) under our family name and weight,
 * keeping each slice's unicode-range and only its WOFF2 source; `keep` picks slices by their
 * range. Fails on a sheet that has no slice, so that a changed package cannot silently leave
 * the console without its font.
 */
export function fontFaceRules(
  packageCss: string,
  weight: string,
  keep: (range: string) => boolean = () => true,
): string {
  const rules: string[] = [];
  let slices = 0;
  for (const [, body = ''] of packageCss.matchAll(/@font-face\s*\{([^}]*)\}/g)) {
    const woff2 = /url\(\s*['"]?\.\/files\/([\w.-]+\.woff2)['"]?\s*\)/.exec(body)?.[1];
    const range = /unicode-range:\s*([^;]+);/.exec(body)?.[1]?.trim();
    if (!woff2 || !range)
      throw new Error(`font slice without a WOFF2 file or a unicode-range: ${body.trim()}`);
    ++slices;
    if (!keep(range)) continue;
    rules.push(
      [
        '@font-face {',
        `  font-family: '${consoleFontFamily}';`,
        '  font-style: normal;',
        `  font-weight: ${weight};`,
        '  font-display: swap;',
        `  src: url('${fontPackage}/files/${woff2}') format('woff2');`,
        `  unicode-range: ${range};`,
        '}',
      ].join('\n'),
    );
  }
  if (slices === 0) throw new Error('font package sheet has no @font-face slice');
  return rules.join('\n');
}

/**
 * Every face's rules from the package's sheets, or a part of them by what `text` needs: the
 * slices that hold one of its characters, or all the others.
 */
export function consoleFaceRules(
  readPackageSheet: (sheet: string) => string,
  part?: { text: string; slices: 'holding' | 'others' },
): string {
  const keep = part && ((range: string) => rangeHoldsAny(range, part.text) === (part.slices === 'holding'));
  return consoleFontFaces
    .map(({ sheet, weight }) => fontFaceRules(readPackageSheet(sheet), weight, keep))
    .filter((rules) => rules !== '')
    .join('\n');
}
