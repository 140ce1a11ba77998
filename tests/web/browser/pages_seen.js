// Logs in through the start page's form in headless chromium, opens each
// page given by its path and prints, as one JSON line, the status and title
// of each as the browser got it.
//   node pages_seen.js URL USER PASSWORD PATH...
'use strict';
const { run } = require('./browser');
const { withLoggedInPage } = require('./logged_in');

async function visit(browser, url, user, password, ...paths) {
  return withLoggedInPage(browser, url, user, password, async (page) => {
    const seen = [];
    for (const path of paths) {
      const response = await page.goto(new URL(path, url).href, { waitUntil: 'load', timeout: 120000 });
      seen.push({ path, status: response.status(), title: await page.title() });
    }
    return { seen };
  });
}

run(visit);
