// The sign-in window stays cheap while it waits: whatever moves there is composited
// (transform, opacity), and nothing blurs what lies behind or over a moving layer.
import { readFileSync } from 'node:fs';
import path from 'node:path';

interface Block {
  selector: string;
  declarations: Array<[property: string, value: string]>;
}

// Flattens the stylesheet into its innermost blocks, each with the chain of selectors and
// at-rules around it, e.g. "@keyframes login-breathe > from".
function blocks(css: string): Block[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const found: Block[] = [];
  const stack: string[] = [];
  let buffer = '';
  for (const char of text) {
    if (char === '{') {
      stack.push(buffer.trim());
      buffer = '';
    } else if (char === '}') {
      const declarations = buffer
        .split(';')
        .map((part) => part.trim())
        .filter((part) => part.includes(':'))
        .map((part): [string, string] => {
          const colon = part.indexOf(':');
          return [part.slice(0, colon).trim(), part.slice(colon + 1).trim()];
        });
      if (declarations.length > 0) found.push({ selector: stack.join(' > '), declarations });
      stack.pop();
      buffer = '';
    } else {
      buffer += char;
    }
  }
  return found;
}

const stylesheet = readFileSync(path.join(import.meta.dirname, 'login-window.css'), 'utf8');
const rules = blocks(stylesheet);
const composited = new Set(['transform', 'opacity']);

describe('sign-in window styles', () => {
  it('reads the stylesheet into rules and keyframes', () => {
    expect(rules.some((rule) => rule.selector.startsWith('@keyframes login-breathe'))).toBe(true);
    expect(rules.some((rule) => rule.selector === '.login-hero-character-center')).toBe(true);
  });

  it('animates only transform and opacity in every keyframe', () => {
    const offending = rules
      .filter((rule) => rule.selector.startsWith('@keyframes'))
      .flatMap((rule) =>
        rule.declarations
          .filter(([property]) => !composited.has(property))
          .map(([property]) => `${rule.selector}: ${property}`),
      );
    expect(offending).toEqual([]);
  });

  it('transitions only transform and opacity', () => {
    const offending = rules.flatMap((rule) =>
      rule.declarations
        .filter(([property]) => property === 'transition' || property === 'transition-property')
        .filter(([, value]) =>
          value
            .split(',')
            .map((item) => item.trim().split(/\s+/)[0])
            .some((item) => item !== 'none' && !composited.has(item ?? '')),
        )
        .map(([, value]) => `${rule.selector}: ${value}`),
    );
    expect(offending).toEqual([]);
  });

  it('blurs nothing, neither with a filter nor behind an element', () => {
    const offending = rules.flatMap((rule) =>
      rule.declarations
        .filter(([property]) => /(^|-)filter$/.test(property))
        .filter(([, value]) => value !== 'none')
        .map(([property, value]) => `${rule.selector}: ${property}: ${value}`),
    );
    expect(offending).toEqual([]);
  });

  it('moves in steps (on the shared tick), not in every frame, except the loading spinner', () => {
    const selectorsOf = (rule: Block) => rule.selector.split(',').map((part) => part.trim());
    const stepped = new Set(
      rules
        .filter((rule) =>
          rule.declarations.some(
            ([property, value]) =>
              (property === 'animation' || property === 'animation-timing-function') &&
              value.includes('steps('),
          ),
        )
        .flatMap(selectorsOf),
    );
    const smooth = rules
      .filter((rule) =>
        rule.declarations.some(
          ([property, value]) =>
            (property === 'animation' || property === 'animation-name') && value !== 'none',
        ),
      )
      .flatMap(selectorsOf)
      .filter((selector) => !selector.includes('[data-path=') && selector !== '.login-spinner')
      .filter((selector) => !stepped.has(selector));
    expect(smooth).toEqual([]);
  });

  it('gives every moving part a compositing layer of its own', () => {
    const selectorsOf = (rule: Block) => rule.selector.split(',').map((part) => part.trim());
    const layered = new Set(
      rules
        .filter((rule) => rule.declarations.some(([property]) => property === 'will-change'))
        .flatMap(selectorsOf),
    );
    const withoutLayer = rules
      .filter((rule) =>
        rule.declarations.some(
          ([property, value]) =>
            (property === 'animation' || property === 'animation-name') && value !== 'none',
        ),
      )
      .flatMap(selectorsOf)
      // Path variants of a bubble only rename its animation; the bubble rule holds the layer.
      .filter((selector) => !selector.includes('[data-path=') && !layered.has(selector));
    expect(withoutLayer).toEqual([]);
  });
});
