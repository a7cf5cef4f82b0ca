import { describe, expect, it } from 'vitest';
import { openingTextHolds } from './sign-in-opening-text';

describe('openingTextHolds', () => {
  it.each([
    ['the opening itself, spaced differently', '欢迎回来 登录\n账号', true],
    ['nothing but white space', ' \t\n', true],
    ['a character it lacks', '账号鲸', false],
    ['a letter it lacks', 'v1.2 x', false],
  ])('%s', (_case, text, held) => {
    expect(openingTextHolds(text)).toBe(held);
  });
});
