// Logs in through the start page's form with the chosen interface, then
// leaves through the navigation's "Выход" link, and prints as one JSON line
// what it saw.
//   node logout_nav.js URL USER PASSWORD INTERFACE
'use strict';
const { chromium } = require('playwright-core');
const { logIn } = require('./logged_in');

async function main(url, user, password, face) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  try {
    const page = await browser.newPage();
    const seen = {};
    await logIn(page, url, user, password, { face });
    const logout = page.locator('nav a', { hasText: 'Выход' });
    seen.logoutLinks = await logout.count();
    await Promise.all([page.waitForURL(/exit\.html/), logout.first().click()]);
    seen.afterClick = (await page.textContent('main')).trim();
    await page.goto(new URL('show_SystemUSPD.html', url).href);
    seen.afterLogout = await page.title();
    console.log(JSON.stringify(seen));
  } finally {
    await browser.close();
  }
}

main(process.argv[2], process.argv[3], process.argv[4], process.argv[5]).catch((error) => {
  console.error(error);
  process.exit(1);
});
