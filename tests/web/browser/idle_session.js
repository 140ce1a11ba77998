// Logs in through the start page's form in headless chromium, opens a page
// at once, waits, opens it again, and prints the two titles as one JSON line.
//   node idle_session.js URL USER PASSWORD WAIT_MS
'use strict';
const { chromium } = require('playwright-core');
const { logIn } = require('./logged_in');

async function main(url, user, password, waitMs) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  try {
    const page = await (await browser.newContext()).newPage();
    await logIn(page, url, user, password);
    const seen = {};
    await page.goto(new URL('show_SystemUSPD.html', url).href);
    seen.atOnce = await page.title();
    await page.waitForTimeout(Number(waitMs));
    await page.goto(new URL('show_SystemUSPD.html', url).href);
    seen.afterWait = await page.title();
    console.log(JSON.stringify(seen));
  } finally {
    await browser.close();
  }
}

main(process.argv[2], process.argv[3], process.argv[4], process.argv[5]).catch((error) => {
  console.error(error);
  process.exit(1);
});
