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

/**
 * Rewrites the package's @font-face rules (one per slice) under our family name and weight,
 * keeping each slice's unicode-range and only its WOFF2 source. Fails on a sheet that has no
 * slice, so that a changed package cannot silently leave the console without its font.
 */
export function fontFaceRules(packageCss: string, weight: string): string {
  const rules: string[] = [];
  for (const [, body = ''] of packageCss.matchAll(/@font-face\s*\{([^}]*)\}/g)) {
    const woff2 = /url\(\s*['"]?\.\/files\/([\w.-]+\.woff2)['"]?\s*\)/.exec(body)?.[1];
    const range = /unicode-range:\s*([^;]+);/.exec(body)?.[1]?.trim();
    if (!woff2 || !range)
      throw new Error(`font slice without a WOFF2 file or a unicode-range: ${body.trim()}`);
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
  if (rules.length === 0) throw new Error('font package sheet has no @font-face slice');
  return rules.join('\n');
}
