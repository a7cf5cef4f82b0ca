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

  // The selectors of the rules that declare a matching property, split at commas.
  const selectorsWith = (match: (property: string, value: string) => boolean) =>
    new Set(
      rules
        .filter((rule) => rule.declarations.some(([property, value]) => match(property, value)))
        .flatMap((rule) => rule.selector.split(',').map((part) => part.trim())),
    );
  // What moves; path variants of a bubble only rename its animation, the bubble rule holds the rest.
  const moving = [
    ...selectorsWith(
      (property, value) => (property === 'animation' || property === 'animation-name') && value !== 'none',
    ),
  ].filter((selector) => !selector.includes('[data-path='));

  it('moves in steps (on the shared tick), not in every frame, except the loading spinner', () => {
    const stepped = selectorsWith(
      (property, value) =>
        (property === 'animation' || property === 'animation-timing-function') && value.includes('steps('),
    );
    expect(moving.filter((selector) => selector !== '.login-spinner' && !stepped.has(selector))).toEqual([]);
  });

  it('gives every moving part a compositing layer of its own', () => {
    const layered = selectorsWith((property) => property === 'will-change');
    expect(moving.filter((selector) => !layered.has(selector))).toEqual([]);
  });
});
