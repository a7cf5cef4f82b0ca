// What the sign-in page shows when it opens, by the weight of its face, so that the typeface
// slices it needs are fetched while the page still renders (sign-in-entry), not after its first
// commit. Text beyond this, such as a remembered account's name or a failure, loads when it is
// laid out. Each slice it names costs the page's thread, so it holds no more than the opening
// shows, spaces included.
export const signInOpeningText: Record<'400' | '600', string> = {
  '400': [
    '登录后继续使用 岚岳电竞',
    '账号请输入密码记住密码忘记密码？登录',
    '已收到管理员邀请？邀请注册初始化管理员',
    'v0123456789.—',
  ].join(''),
  '600': '欢迎回来',
};

/**
 * Every character of the opening, of either weight: the build picks the sign-in window's first
 * typeface slices by these (vite.config.ts), and the gate checks shown text against them.
 */
export const signInOpeningCharacters = signInOpeningText['400'] + signInOpeningText['600'];

const openingCharacters = new Set(signInOpeningCharacters);

/** Whether the opening text holds every character of `text`, white space aside. */
export function openingTextHolds(text: string): boolean {
  for (const character of text) if (character.trim() && !openingCharacters.has(character)) return false;
  return true;
}
