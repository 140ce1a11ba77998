// Logs in through the start page's form in headless chromium, opens a page
// at once, puts the server's clock ahead, opens the page again, and prints
// the two titles as one JSON line. The server reads how far its clock is
// ahead from AHEAD_FILE (a test build's clock seam).
//   node idle_session.js URL USER PASSWORD AHEAD_FILE SECONDS
'use strict';
const fs = require('fs');
const { run, withPage } = require('./browser');
const { logIn } = require('./logged_in');

async function visit(browser, url, user, password, aheadFile, seconds) {
  return withPage(browser, async (page) => {
    await logIn(page, url, user, password);
    const seen = {};
    await page.goto(new URL('show_SystemUSPD.html', url).href);
    seen.atOnce = await page.title();
    fs.writeFileSync(aheadFile, `${seconds}\n`);
    await page.goto(new URL('show_SystemUSPD.html', url).href);
    seen.afterWait = await page.title();
    return seen;
  });
}

run(visit);
