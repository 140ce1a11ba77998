// Tries to log in under a name that is markup, logs in as a real user, opens
// the web server's log page of the day and prints as one JSON line whether
// the name ran as markup or shows as text. Keeps a screenshot.
//   node log_page_name.js URL NAME USER PASSWORD DATE SCREENSHOT
'use strict';
const { run, withPage } = require('./browser');
const { logIn } = require('./logged_in');

async function visit(browser, url, name, user, password, date, screenshot) {
  return withPage(browser, async (page) => {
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
    return seen;
  });
}

run(visit);
