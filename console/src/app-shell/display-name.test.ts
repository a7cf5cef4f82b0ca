import { describe, expect, it } from 'vitest';
import { adminDisplayName } from './display-name';

describe('admin display name', () => {
  it.each([
    [{ firstname: '晓', lastname: '王', username: 'wang' }, '晓 王'],
    [{ firstname: '晓', lastname: '  ', username: 'wang' }, '晓'],
    [{ firstname: null, lastname: '王' }, '王'],
    [{ firstname: '', lastname: '', username: 'ops-lead' }, 'ops-lead'],
    [{ username: '  ' }, '管理员'],
    [null, '管理员'],
  ])('%j → %s', (user, expected) => {
    expect(adminDisplayName(user)).toBe(expected);
  });
});
