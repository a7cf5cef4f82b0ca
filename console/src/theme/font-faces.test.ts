import { consoleFaceRules, fontFaceRules, rangeHoldsAny, unicodeRangeSpans } from './font-faces';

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

describe('unicode ranges', () => {
  it.each<[string, Array<[number, number]>]>([
    ['U+3002', [[0x3002, 0x3002]]],
    [
      'U+4e00-4e20, U+1F1E9-1F1F5',
      [
        [0x4e00, 0x4e20],
        [0x1f1e9, 0x1f1f5],
      ],
    ],
    ['U+4??', [[0x400, 0x4ff]]],
  ])('reads %s', (range, spans) => {
    expect(unicodeRangeSpans(range)).toEqual(spans);
  });

  it.each(['', 'U+', '4E00', 'U+4E00-', 'U+4G00', 'U+20,'])('refuses %j', (range) => {
    expect(() => unicodeRangeSpans(range)).toThrow(/unicode-range/);
  });

  it('finds a character of a text in a range, astral ones included', () => {
    expect(rangeHoldsAny('U+4E00-4E10,U+1F600', 'ab一')).toBe(true);
    expect(rangeHoldsAny('U+4E00-4E10,U+1F600', 'x😀')).toBe(true);
    expect(rangeHoldsAny('U+4E00-4E10,U+1F600', '鲸 ab')).toBe(false);
  });
});

describe('consoleFaceRules', () => {
  const sheetOf = (weight: string, slices: Array<[string, string]>) =>
    slices
      .map(
        ([name, range]) =>
          `@font-face { font-family: 'Noto Sans SC'; font-weight: ${weight}; ` +
          `src: url(./files/${name}-${weight}.woff2) format('woff2'); unicode-range: ${range}; }`,
      )
      .join('\n');
  const sheets: Record<string, string> = {
    '400.css': sheetOf('400', [
      ['latin', 'U+0000-00FF'],
      ['han', 'U+4E00-4E10'],
      ['whale', 'U+9CB8'],
    ]),
    '600.css': sheetOf('600', [
      ['latin', 'U+0000-00FF'],
      ['han', 'U+4E00-4E10'],
    ]),
  };
  const read = (sheet: string) => sheets[sheet] ?? '';
  const files = (css: string) => [...css.matchAll(/files\/([\w.-]+\.woff2)/g)].map((match) => match[1]);

  it('parts the slices of every face by a text: those holding one of its characters, and the others', () => {
    const holding = files(consoleFaceRules(read, { text: '一', slices: 'holding' }));
    const others = files(consoleFaceRules(read, { text: '一', slices: 'others' }));
    expect(holding).toEqual(['han-400.woff2', 'han-600.woff2']);
    expect(others).toEqual(['latin-400.woff2', 'whale-400.woff2', 'latin-600.woff2']);
    expect([...holding, ...others].sort()).toEqual(files(consoleFaceRules(read)).sort());
  });

  it('still refuses a package sheet without slices when a part would be empty anyway', () => {
    const empty = (sheet: string) => (sheet === '600.css' ? '/* empty */' : read(sheet));
    expect(() => consoleFaceRules(empty, { text: '鲸', slices: 'holding' })).toThrow(/no @font-face slice/);
  });
});
