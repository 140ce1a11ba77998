// Logs in through the start page's form in headless chromium, follows a
// link to a writer page, opens it again by its typed address, logs out, and
// prints what it saw as one JSON line.
//   node login_flow.js URL USER PASSWORD
'use strict';
const { run, withPage } = require('./browser');
const { logIn } = require('./logged_in');

async function visit(browser, url, user, password) {
  return withPage(browser, async (page) => {
    const seen = {};
    page.on('request', (request) => {
      if (request.url().includes('testpass.html')) seen.login = { method: request.method(), url: request.url() };
    });
    await logIn(page, url, user, password);
    const sid = (await page.context().cookies()).find((cookie) => cookie.name === 'sid') || {};
    seen.sid = { value: sid.value, httpOnly: sid.httpOnly, sameSite: sid.sameSite };
    await Promise.all([page.waitForURL(/write\.html/), page.click('#write')]);
    seen.writer = await page.textContent('body');
    // Typed into the address bar: the request names no page it came from.
    await page.goto(new URL('write.html', url).href);
    seen.typedWriter = await page.textContent('body');
    await Promise.all([page.waitForURL(/exit\.html/), page.click('#exit')]);
    await page.goto(new URL('show_SystemUSPD.html', url).href);
    seen.afterLogout = await page.title();
    return seen;
  });
}

run(visit);
