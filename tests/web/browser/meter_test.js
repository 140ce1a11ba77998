// Logs in, opens the meter test page by its link, asks for one meter through
// the page's form and prints the result rows as one JSON line.
//   node meter_test.js URL USER PASSWORD METER
'use strict';
const { run } = require('./browser');
const { withLoggedInPage } = require('./logged_in');

async function visit(browser, url, user, password, meter) {
  return withLoggedInPage(browser, url, user, password, async (page) => {
    await Promise.all([page.waitForURL(/test_Schet\.html/), page.click('#meterTest')]);
    await page.fill('input[name=idSchet]', meter);
    await Promise.all([page.waitForURL(/idSchet=/, { timeout: 120000 }), page.click('button[type=submit]')]);
    const rows = await page.$$eval('#testResult tr', (all) =>
      all.map((row) => ({ text: row.textContent, red: !!row.querySelector('font[color="#CD0000"]') })));
    return { rows };
  });
}

run(visit);
