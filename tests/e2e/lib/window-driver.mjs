// WebDriver steps inside one window of the shell, by XPath.
import assert from 'node:assert/strict';
import { eventually } from './eventually.mjs';

const element = 'element-6066-11e4-a52e-4f735466cecf';

export function windowDriver(shell, label) {
  const find = async (xpath) => {
    await shell.switchTo(label);
    const found = await shell.command('POST', '/elements', { using: 'xpath', value: xpath });
    return found[0]?.[element] ?? null;
  };
  const waitFor = (xpath, what = xpath, timeoutMs) => eventually(() => find(xpath), what, timeoutMs);
  return {
    waitFor,
    async click(xpath) {
      const id = await waitFor(xpath);
      await shell.command('POST', `/element/${id}/click`, {});
    },
    async type(xpath, text) {
      const id = await waitFor(xpath);
      await shell.command('POST', `/element/${id}/clear`, {});
      await shell.command('POST', `/element/${id}/value`, { text });
    },
    async value(xpath) {
      const id = await waitFor(xpath);
      return shell.command('GET', `/element/${id}/property/value`);
    },
    async checked(xpath) {
      const id = await waitFor(xpath);
      return shell.command('GET', `/element/${id}/property/checked`);
    },
    // A script run in the window's page, with its arguments.
    async run(script, ...args) {
      await shell.switchTo(label);
      return shell.execute(script, args);
    },
    async visible() {
      const reply = await shell.invoke('login', 'plugin:window|is_visible', { label });
      assert.equal(reply.ok, true, JSON.stringify(reply));
      return reply.value;
    },
  };
}

/** The sign-in window and the admin window of one shell: the hand-over both ways, by XPath. */
export function shellWindows(shell) {
  const login = windowDriver(shell, 'login');
  const main = windowDriver(shell, 'main');
  return {
    login,
    main,
    async signIn(account, secret) {
      await login.type("//input[@aria-label='账号']", account);
      await login.type("//input[@aria-label='登录密码']", secret);
      await login.click("//button[@type='submit' and normalize-space(.)='登录']");
      await eventually(
        async () => (await main.visible()) && !(await login.visible()),
        'the hand-over',
        60000,
      );
    },
    async signOut() {
      const item = "//*[@role='menuitem' and contains(., '退出登录')]";
      // A press while the header is still settling can go unheard: press until the menu opens.
      await eventually(async () => {
        await main.click("//button[starts-with(@aria-label, '打开账号菜单')]");
        return main.waitFor(item, 'the account menu', 3000).then(
          () => true,
          () => false,
        );
      }, 'the account menu');
      await main.click(item);
      await main.click("//*[@role='alertdialog']//button[contains(., '退出登录')]");
      await eventually(async () => (await login.visible()) && !(await main.visible()), 'the way back');
    },
    async open(hash, readyXpath) {
      await main.run('location.hash = arguments[0];', hash);
      await main.waitFor(readyXpath, hash, 30000);
    },
  };
}
