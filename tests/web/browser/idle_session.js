// Logs in through the start page's form in headless chromium, opens a page
// at once, puts the server's clock ahead and opens the page again, then lets
// time pass faster for the server for a while and opens it a third time;
// prints the three titles as one JSON line. The server reads how far its
// clock is ahead from AHEAD_FILE and how much faster its time passes from
// SPEEDUP_FILE (a test build's clock seam).
//   node idle_session.js URL USER PASSWORD AHEAD_FILE SECONDS SPEEDUP_FILE SPEEDUP MS
'use strict';
const fs = require('fs');
const { run, withPage } = require('./browser');
const { logIn } = require('./logged_in');

async function visit(browser, url, user, password, aheadFile, seconds, speedupFile, speedup, ms) {
  return withPage(browser, async (page) => {
    await logIn(page, url, user, password);
    const seen = {};
    const shown = new URL('show_SystemUSPD.html', url).href;
    await page.goto(shown);
    seen.atOnce = await page.title();
    fs.writeFileSync(aheadFile, `${seconds}\n`);
    await page.goto(shown);
    seen.clockSet = await page.title();
    fs.writeFileSync(speedupFile, `${speedup}\n`);
    await new Promise((resolve) => setTimeout(resolve, Number(ms)));
    fs.writeFileSync(speedupFile, '1\n');
    await page.goto(shown);
    seen.afterWait = await page.title();
    return seen;
  });
}

run(visit);
