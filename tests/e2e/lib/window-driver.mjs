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
