// Serves, on another port of 127.0.0.1, a page that frames the given panel
// address, loads it in headless chromium and prints as one JSON line what the
// frame shows.
//   node framed.js PANEL_URL
'use strict';
const http = require('http');
const { run, withPage } = require('./browser');

async function visit(browser, panel) {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(`<!DOCTYPE html><html><body><iframe id="panel" src="${panel}"></iframe></body></html>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    return await withPage(browser, async (page) => {
      const answered = page.waitForResponse((response) => response.url().startsWith(panel), { timeout: 60000 });
      await page.goto(`http://127.0.0.1:${server.address().port}/`, { waitUntil: 'load', timeout: 120000 });
      const response = await answered;
      const frame = page.frames().find((f) => f !== page.mainFrame());
      let framedTitle = '';
      try {
        framedTitle = await frame.evaluate(() => document.title);
      } catch (error) {
        framedTitle = '(no access)';
      }
      return { panelStatus: response.status(), framedTitle, framedUrl: frame.url() };
    });
  } finally {
    server.close();
  }
}

run(visit);
