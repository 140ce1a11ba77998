// Runs work(page) in headless chromium on a page logged in through the start
// page's form, on the page the login leads to; the browser is closed after.
// watch(page), when given, runs first, before the start page is loaded.
'use strict';
const { chromium } = require('playwright-core');

async function withLoggedInPage(url, user, password, work, watch = () => {}) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  try {
    const page = await browser.newPage();
    watch(page);
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    await page.fill('input[name=UserName]', user);
    await page.fill('input[name=pass]', password);
    await Promise.all([page.waitForURL(/show_SystemUSPD\.html/, { timeout: 60000 }), page.click('button[type=submit]')]);
    return await work(page);
  } finally {
    await browser.close();
  }
}

module.exports = { withLoggedInPage };
