// Logs a page in through the start page's form, and runs work on a page so
// logged in.
'use strict';
const { withPage } = require('./browser');

// Logs in through the start page's form, choosing the interface when face is
// given ('1' full, '0' reduced), and waits for the page the login leads to.
// The login page moves on by itself a second later: a caller that went on at
// once could have its next page cut short by that move. A refused login
// stays on the login page; landing names the page to wait for then.
async function logIn(page, url, user, password, { face, landing = /show_SystemUSPD\.html/ } = {}) {
  await page.goto(url, { waitUntil: 'load', timeout: 120000 });
  await page.fill('input[name=UserName]', user);
  await page.fill('input[name=pass]', password);
  if (face !== undefined) await page.selectOption('select[name=interface]', face);
  await Promise.all([page.waitForURL(landing, { timeout: 60000 }), page.click('button[type=submit]')]);
}

// Runs work(page) on a page of a context of its own, logged in through the
// start page's form, on the page the login leads to. watch(page), when
// given, runs first, before the start page is loaded.
async function withLoggedInPage(browser, url, user, password, work, watch = () => {}) {
  return withPage(browser, async (page) => {
    watch(page);
    await logIn(page, url, user, password);
    return work(page);
  });
}

module.exports = { logIn, withLoggedInPage };
