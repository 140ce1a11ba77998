// Loads a page with pictures in headless chromium and prints as one JSON
// line how long it took to load, its slowest resource and the longest any
// of its connections took to be set up, in milliseconds.
//   node picture_page.js URL
'use strict';
const { run, withPage } = require('./browser');

async function visit(browser, url) {
  // A first visit starts the browser's own machinery; the second, with a
  // cache of its own, is measured.
  await withPage(browser, (page) => page.goto(url, { waitUntil: 'load', timeout: 120000 }));
  return withPage(browser, async (page) => {
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    const seen = await page.evaluate(() => {
      const navigation = performance.getEntriesByType('navigation')[0];
      const resources = performance.getEntriesByType('resource');
      return {
        loadMs: Math.round(navigation.loadEventEnd - navigation.startTime),
        slowestResourceMs: Math.round(Math.max(0, ...resources.map((r) => r.duration))),
        // Zero for a request that reused a connection.
        slowestConnectMs: Math.round(
          Math.max(0, ...[navigation, ...resources].map((r) => r.connectEnd - r.connectStart))),
        resources: resources.length,
        pictures: [...document.images].filter((image) => image.naturalWidth > 0).length,
      };
    });
    return seen;
  });
}

run(visit);
