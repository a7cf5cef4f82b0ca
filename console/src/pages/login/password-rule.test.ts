import { isAcceptablePassword } from './password-rule';

test.each([
  ['abcdefg1', false], // no capital
  ['Abcdefg1', true],
  ['ABCDEFG1', false], // no lower case
  ['Abcdefgh', false], // no digit
  ['Abcdef1', false], // seven characters
  ['!@#$%^&*', false],
  ['A1' + 'b'.repeat(70), true], // 72 bytes
  ['A1' + 'b'.repeat(71), false], // 73 bytes
  ['Ab1' + '密'.repeat(23), true], // 3 + 69 bytes
  ['Ab1' + '密'.repeat(24), false], // 75 bytes in fewer than 72 characters
  ['Ab1😀😀', false], // 5 characters although 11 UTF-16 units
])('%s → %s', (password, acceptable) => {
  expect(isAcceptablePassword(password)).toBe(acceptable);
});
