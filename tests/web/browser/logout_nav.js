// Logs in through the start page's form with the chosen interface, then
// leaves through the navigation's "Выход" link, and prints as one JSON line
// what it saw.
//   node logout_nav.js URL USER PASSWORD INTERFACE
'use strict';
const { run, withPage } = require('./browser');
const { logIn } = require('./logged_in');

async function visit(browser, url, user, password, face) {
  return withPage(browser, async (page) => {
    const seen = {};
    await logIn(page, url, user, password, { face });
    const logout = page.locator('nav a', { hasText: 'Выход' });
    seen.logoutLinks = await logout.count();
    await Promise.all([page.waitForURL(/exit\.html/), logout.first().click()]);
    seen.afterClick = (await page.textContent('main')).trim();
    await page.goto(new URL('show_SystemUSPD.html', url).href);
    seen.afterLogout = await page.title();
    return seen;
  });
}

run(visit);
