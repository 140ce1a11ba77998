// Loads a page with pictures in headless chromium and prints as one JSON
// line how long it took to load and its slowest resource, in milliseconds.
//   node picture_page.js URL
'use strict';
const { chromium } = require('playwright-core');

async function main(url) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 180000 });
  try {
    // A first visit starts the browser's own machinery; the second, with a
    // cache of its own, is measured.
    const warmUp = await browser.newContext();
    await (await warmUp.newPage()).goto(url, { waitUntil: 'load', timeout: 120000 });
    await warmUp.close();
    const page = await (await browser.newContext()).newPage();
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    const seen = await page.evaluate(() => {
      const navigation = performance.getEntriesByType('navigation')[0];
      const resources = performance.getEntriesByType('resource');
      return {
        loadMs: Math.round(navigation.loadEventEnd - navigation.startTime),
        slowestResourceMs: Math.round(Math.max(0, ...resources.map((r) => r.duration))),
        resources: resources.length,
        pictures: [...document.images].filter((image) => image.naturalWidth > 0).length,
      };
    });
    console.log(JSON.stringify(seen));
  } finally {
    await browser.close();
  }
}

main(process.argv[2]).catch((error) => {
  console.error(error);
  process.exit(1);
});
