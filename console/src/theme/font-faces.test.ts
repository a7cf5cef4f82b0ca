import { fontFaceRules } from './font-faces';

const slice = (name: string, range: string) => `/* noto-sans-sc-[${name}]-600-normal */
@font-face {
  font-family: 'Noto Sans SC';
  font-style: normal;
  font-display: swap;
  font-weight: 600;
  src: url(./files/noto-sans-sc-${name}-600-normal.woff2) format('woff2'), url(./files/noto-sans-sc-${name}-600-normal.woff) format('woff');
  unicode-range: ${range};
}`;

describe('fontFaceRules', () => {
  it('keeps every slice with its range and WOFF2 file, under our family and weight', () => {
    const css = fontFaceRules(
      `${slice('4', 'U+1f1e9-1f1f5,U+1f21a')}\n\n${slice('latin', 'U+0000-00FF')}`,
      '600 700',
    );
    const faces = css.match(/@font-face \{[^}]*\}/g) ?? [];
    expect(faces).toHaveLength(2);
    expect(faces[0]).toContain("font-family: 'QUVO PingFang SC';");
    expect(faces[0]).toContain('font-weight: 600 700;');
    expect(faces[0]).toContain('font-display: swap;');
    expect(faces[0]).toContain('unicode-range: U+1f1e9-1f1f5,U+1f21a;');
    expect(faces[1]).toContain(
      "src: url('@fontsource/noto-sans-sc/files/noto-sans-sc-latin-600-normal.woff2') format('woff2');",
    );
    expect(css).not.toContain('.woff)');
    expect(css).not.toContain('Noto Sans SC');
  });

  it.each([
    ['no slice at all', '/* empty */'],
    ['a slice without a range', slice('4', 'X').replace(/\s*unicode-range:[^;]*;/, '')],
    ['a slice without a WOFF2 file', slice('4', 'U+20').replaceAll('.woff2', '.ttf')],
  ])('refuses %s', (_case, css) => {
    expect(() => fontFaceRules(css, '400')).toThrow();
  });
});
