// Screenshots of every sign-in form in headless Chromium, from the preview page.
// Usage (from console/): node src/pages/login/preview/take-screenshots.mjs <output folder>
// Playwright gives the browser a fresh profile of its own.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { createServer } from 'vite';

const out = path.resolve(process.argv[2] ?? '../build/screenshots');
await mkdir(out, { recursive: true });
const server = await createServer({
  configFile: path.resolve('vite.config.ts'),
  server: { port: 0, strictPort: false },
});
await server.listen();
const base = server.resolvedUrls.local[0];
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
});
const page = await browser.newPage({
  viewport: { width: 440, height: 616 },
  deviceScaleFactor: 2,
  reducedMotion: 'reduce',
});
// A new query per visit: a change of the hash alone would not reload the page.
let visit = 0;
const preview = (query = '', hash = '#/login') =>
  `${base}src/pages/login/preview/index.html${query || '?'}&visit=${++visit}${hash}`;
const shot = async (name) => {
  await page.waitForTimeout(400);
  const file = path.join(out, `login-${name}.png`);
  await page.screenshot({ path: file });
  console.log(file);
};

try {
  await page.goto(preview());
  await page.getByRole('textbox', { name: '账号', exact: true }).waitFor();
  await page.waitForFunction(() => document.querySelector('input[aria-label="登录密码"]')?.value !== '');
  await shot('sign-in');
  await page.getByRole('button', { name: '选择已保存的账号' }).click();
  await shot('sign-in-saved-accounts');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByText('账号或密码错误').waitFor();
  await shot('sign-in-failed');

  await page.getByRole('button', { name: '忘记密码？' }).click();
  await page.getByRole('textbox', { name: '管理员邮箱' }).fill('admin@quvo.local');
  await shot('forgot-password');
  await page.getByRole('button', { name: '发送重置邮件' }).click();
  await page.getByText('若该账号存在，重置邮件会发送到对应邮箱').waitFor();
  await shot('forgot-password-sent');

  await page.goto(preview('', '#/login?resetPasswordToken=f3c1-demo-token'));
  await page.getByRole('heading', { name: '重置密码' }).waitFor();
  await page.getByLabel('新密码', { exact: true }).fill('Passw0rd');
  await page.getByLabel('确认新密码').fill('Passw0rx');
  await page.getByRole('button', { name: '确认重置密码' }).click();
  await shot('reset-password');

  await page.goto(preview());
  await page.getByRole('button', { name: '初始化管理员' }).click();
  await page.getByRole('textbox', { name: '管理员邮箱' }).fill('root@quvo.local');
  await page.getByRole('textbox', { name: '名字' }).fill('岚');
  await shot('first-admin');

  await page.goto(preview('', '#/login?registrationToken=inv-demo-token'));
  await page.getByRole('heading', { name: '邀请注册' }).waitFor();
  await shot('invitation-token');
  await page.getByRole('button', { name: '验证邀请' }).click();
  await page.getByRole('heading', { name: '设置账号资料' }).waitFor();
  await shot('invitation-register');

  await page.goto(preview('?scenario=loading'));
  await page.getByText('系统资源加载中…').waitFor();
  await shot('loading-resources');
  await page.goto(preview('?scenario=load-error'));
  await page.getByText('登录状态校验失败').waitFor();
  await shot('load-error');

  await page.goto(preview());
  await page.getByRole('textbox', { name: '账号', exact: true }).waitFor();
  await page.getByRole('button', { name: '关闭登录窗口' }).click({ force: true });
  await page.getByRole('alertdialog').waitFor();
  await shot('close-confirmation');
} finally {
  await browser.close();
  await server.close();
}
