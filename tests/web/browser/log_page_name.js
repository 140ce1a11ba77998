// Tries to log in under a name that is markup, logs in as a real user, opens
// the web server's log page of the day and prints as one JSON line whether
// the name ran as markup or shows as text. Keeps a screenshot.
//   node log_page_name.js URL NAME USER PASSWORD DATE SCREENSHOT
'use strict';
const { chromium } = require('playwright-core');
const { logIn } = require('./logged_in');

async function main(url, name, user, password, date, screenshot) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await logIn(page, url, name, 'wrong', { landing: /testpass\.html/ });
    await logIn(page, url, user, password);
    await page.goto(new URL(`log.html?date=${date}&idPorts=pnl&`, url).href, { waitUntil: 'load', timeout: 120000 });
    await page.screenshot({ path: screenshot, fullPage: true });
    const seen = await page.evaluate(() => ({
      ran: window.__xss === 1,
      images: document.images.length,
      rows: document.querySelectorAll('tr').length,
      text: document.body.textContent,
    }));
    seen.errors = errors;
    console.log(JSON.stringify(seen));
  } finally {
    await browser.close();
  }
}

main(...process.argv.slice(2, 8)).catch((error) => {
  console.error(error);
  process.exit(1);
});
