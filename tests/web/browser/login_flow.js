// Logs in through the start page's form in headless chromium, follows a
// link to a writer page, opens it again by its typed address, logs out, and
// prints what it saw as one JSON line.
//   node login_flow.js URL USER PASSWORD
'use strict';
const { chromium } = require('playwright-core');
const { logIn } = require('./logged_in');

async function main(url, user, password) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    const seen = {};
    page.on('request', (request) => {
      if (request.url().includes('testpass.html')) seen.login = { method: request.method(), url: request.url() };
    });
    await logIn(page, url, user, password);
    const sid = (await context.cookies()).find((cookie) => cookie.name === 'sid') || {};
    seen.sid = { value: sid.value, httpOnly: sid.httpOnly, sameSite: sid.sameSite };
    await Promise.all([page.waitForURL(/write\.html/), page.click('#write')]);
    seen.writer = await page.textContent('body');
    // Typed into the address bar: the request names no page it came from.
    await page.goto(new URL('write.html', url).href);
    seen.typedWriter = await page.textContent('body');
    await Promise.all([page.waitForURL(/exit\.html/), page.click('#exit')]);
    await page.goto(new URL('show_SystemUSPD.html', url).href);
    seen.afterLogout = await page.title();
    console.log(JSON.stringify(seen));
  } finally {
    await browser.close();
  }
}

main(process.argv[2], process.argv[3], process.argv[4]).catch((error) => {
  console.error(error);
  process.exit(1);
});
